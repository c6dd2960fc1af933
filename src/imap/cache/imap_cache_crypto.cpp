// Hashing and encryption of the cache's records through the crypto layer.
#include <cstdint>
#include <cstring>

#include "imap/cache/imap_cache_io.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

// Frees the hash context on every path.
class HashContext {
public:
    explicit HashContext(QELContext* sdk)
    {
        QEL_THROW_IF_ERROR("sHashBytes", QELNewHashContext(sdk, kQELHashAlgorithm_SHA256, &hash_));
    }
    ~HashContext()
    {
        if (hash_ != nullptr)
            QELFreeHashContext(hash_);
    }
    HashContext(const HashContext&) = delete;
    HashContext& operator=(const HashContext&) = delete;

    void Add(const unsigned char* data, size_t length)
    {
        QEL_THROW_IF_ERROR("sHashBytes", QELContinueHash(hash_, data, length));
    }
    void Finish(Buffer<unsigned char, MallocAllocator>& digest)
    {
        u32 size = 0;
        QEL_THROW_IF_ERROR("sHashBytes", QELGetHashSize(hash_, &size));
        Buffer<unsigned char, MallocAllocator> out(size);
        QEL_THROW_IF_ERROR("sHashBytes", QELFinalizeHash(hash_, out.data()));
        digest = std::move(out);
    }

private:
    QELHashContext* hash_ = nullptr;
};

void sCheckCryptoArguments(const char* where, QELContext* sdk, const unsigned char* data,
                           unsigned long length,
                           const Buffer<unsigned char, QELSecureAllocator>& passphrase,
                           unsigned char** out, unsigned long* outLength)
{
    if (sdk == nullptr || data == nullptr || length == 0 || out == nullptr ||
        outLength == nullptr)
        QEL_THROW(where, kQELError_BadParameters);
    if (passphrase.empty())
        QEL_THROW(where, kQELError_SecretMissing);
    // The layer counts bytes in 32 bits.
    if (length > UINT32_MAX || passphrase.size() > UINT32_MAX)
        QEL_THROW(where, kQELError_BufferTooSmall);
}

} // namespace

void sWriteHex(unsigned char* out, const unsigned char* in, unsigned long length)
{
    if (out == nullptr || in == nullptr)
        QEL_THROW("sWriteHex", kQELError_BadParameters);
    static const char digits[] = "0123456789abcdef";
    for (unsigned long i = 0; i < length; ++i) {
        out[2 * i] = static_cast<unsigned char>(digits[in[i] >> 4]);
        out[2 * i + 1] = static_cast<unsigned char>(digits[in[i] & 15]);
    }
}

void sHashBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                const Buffer<unsigned char, QELSecureAllocator>& key,
                Buffer<unsigned char, MallocAllocator>& digest)
{
    if (data == nullptr || length == 0 || key.empty() || !digest.empty())
        QEL_THROW("sHashBytes", kQELError_BadParameters);
    HashContext hash(sdk);
    hash.Add(data, length);
    hash.Add(key.data(), key.size());
    hash.Finish(digest);
}

void sCRCBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
               Buffer<unsigned char, MallocAllocator>& check)
{
    if (data == nullptr || length == 0 || !check.empty())
        QEL_THROW("sCRCBytes", kQELError_BadParameters);
    HashContext hash(sdk);
    hash.Add(data, length);
    Buffer<unsigned char, MallocAllocator> digest;
    hash.Finish(digest);
    if (digest.size() < kIMAPCacheCheckSize)
        QEL_THROW("sCRCBytes", kQELError_BufferTooSmall);
    check = Buffer<unsigned char, MallocAllocator>(digest.release(), kIMAPCacheCheckSize);
}

void sEncryptBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                   const Buffer<unsigned char, QELSecureAllocator>& passphrase,
                   unsigned char** out, unsigned long* outLength)
{
    sCheckCryptoArguments("sEncryptBytes", sdk, data, length, passphrase, out, outLength);
    void* result = nullptr;
    u32 resultLength = 0;
    const QELError error = QELEncode(
        sdk, QELOCipherAlgorithm(9),
        QELOConventionalEncrypt(QELOPassphraseBuffer(passphrase.data(), u32(passphrase.size())),
                                QELOLastOption),
        QELOCompression(1), QELOInputBuffer(data, u32(length)),
        QELOAllocatedOutputBuffer(&result, 0xFFFFFFFFu, &resultLength), QELOLastOption);
    if (error != 0) {
        if (result != nullptr)
            QELFreeData(result);
        QEL_THROW_IF_ERROR("sEncryptBytes", error);
    }
    *out = static_cast<unsigned char*>(result);
    *outLength = resultLength;
}

void sDecryptBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                   const Buffer<unsigned char, QELSecureAllocator>& passphrase,
                   unsigned char** out, unsigned long* outLength)
{
    sCheckCryptoArguments("sDecryptBytes", sdk, data, length, passphrase, out, outLength);
    void* result = nullptr;
    u32 resultLength = 0;
    // Anyone who can write the host's store could plant unencrypted or
    // unprotected data; only encryption with integrity protection counts.
    const QELError error = QELDecode(
        sdk, QELOPassphraseBuffer(passphrase.data(), u32(passphrase.size())),
        QELORequireEncryption(1), QELOInputBuffer(data, u32(length)),
        QELOAllocatedOutputBuffer(&result, 0xFFFFFFFFu, &resultLength), QELOLastOption);
    if (error != 0) {
        // Output handed out beside an error is never read.
        if (result != nullptr)
            QELFreeData(result);
        switch (error) {
        case kQELError_NotEncrypted:
        case kQELError_NotIntegrityProtected:
        case kQELError_IntegrityCheckFailed:
        case kQELError_AttachmentUnchanged:
        case kQELError_BadMagic:
            QEL_THROW("sDecryptBytes", kQELError_CorruptRecord);
        default:
            QEL_THROW_IF_ERROR("sDecryptBytes", error);
        }
    }
    *out = static_cast<unsigned char*>(result);
    *outLength = resultLength;
}

} // namespace QELProxy
