// The cache's record formats: the writer and reader with their field codecs,
// the crypto helpers that name, check and encrypt records, and the magic
// both records start with. Offsets and sizes are size_t and every sum is
// checked, so no field can reach past the buffer a record came in.
#pragma once

#include <cstddef>
#include <string>

#include "QELsdk.h"
#include "imap/cache/cache_io.h"
#include "imap/cache/imap_cache.h"

namespace QELProxy {

// "QEL Tesserand IMAP Cache File v1" and its NUL.
extern const char kIMAPCacheMagic[];
constexpr size_t kIMAPCacheMagicSize = 33;
// The check value closing a mailbox record's plain form.
constexpr size_t kIMAPCacheCheckSize = 20;
// The secrets: 64 lowercase hexadecimal digits each.
constexpr size_t kIMAPCacheSecretSize = 64;
// Magic, two secrets and their NULs.
constexpr size_t kIMAPCacheUserRecordSize = kIMAPCacheMagicSize + 2 * (kIMAPCacheSecretSize + 1);

using IMAPCacheFree = void (*)(void*);

class IMAPCacheReader : public IMAPCacheIO {
public:
    IMAPCacheReader(QELProxyContext* context, IMAPCacheMailbox* mailbox);
    IMAPCacheReader(QELProxyContext* context, IMAPCacheUser* user);
    ~IMAPCacheReader();
    IMAPCacheReader(const IMAPCacheReader&) = delete;
    IMAPCacheReader& operator=(const IMAPCacheReader&) = delete;

    // Takes over a block (released with `release`), frees the previous one
    // and starts reading at its first byte.
    void Adopt(unsigned char* data, size_t size, IMAPCacheFree release) noexcept;
    // Reading stops at this size from now on (no larger than the current).
    void Limit(size_t size) noexcept;

    void ReadDec32(unsigned int* value, unsigned char* unknown);
    void ReadDec64(unsigned long long* value, unsigned char* unknown);
    void ReadHex32(unsigned int* value);
    void ReadBool(bool* value);
    void ReadString(std::string& out);
    void ReadString(Buffer<unsigned char, MallocAllocator>& out);
    void ReadSecureString(Buffer<unsigned char, QELSecureAllocator>& out);
    void ReadBytes(unsigned char* out, size_t count);
    void SkipBytes(size_t count);
    void SetOffset(size_t offset);

    const unsigned char* Data() const noexcept { return buffer_; }
    size_t Offset() const noexcept { return offset_; }
    size_t Size() const noexcept { return size_; }

private:
    // The field from the offset up to the next `end` byte (-11444 without
    // one); the offset moves past it.
    std::string_view Token(unsigned char end);

    unsigned char* buffer_ = nullptr;
    size_t offset_ = 0;
    size_t size_ = 0;
    IMAPCacheFree free_;
};

class IMAPCacheWriter : public IMAPCacheIO {
public:
    IMAPCacheWriter(QELProxyContext* context, IMAPCacheMailbox* mailbox);
    IMAPCacheWriter(QELProxyContext* context, IMAPCacheUser* user, unsigned char secure);
    virtual ~IMAPCacheWriter();
    IMAPCacheWriter(const IMAPCacheWriter&) = delete;
    IMAPCacheWriter& operator=(const IMAPCacheWriter&) = delete;

    void WriteBytes(const unsigned char* data, size_t length);
    void WriteDec32(unsigned int value);
    void WriteDec64(unsigned long long value);
    void WriteHex32(unsigned int value);
    void WriteBool(bool value);
    void WriteUnknown();
    void WriteString(const std::string& text);
    void WriteString(const Buffer<unsigned char, MallocAllocator>& bytes);
    void WriteSecureString(const Buffer<unsigned char, QELSecureAllocator>& bytes);
    void WriteSecureString(const unsigned char* data, size_t length);
    void SetOffset(size_t offset);

    const unsigned char* Data() const noexcept { return buffer_; }
    size_t Offset() const noexcept { return offset_; }
    size_t Used() const noexcept { return used_; }
    size_t Capacity() const noexcept { return capacity_; }
    bool Secure() const noexcept { return secure_; }

private:
    void Grow(size_t needed);

    unsigned char* buffer_ = nullptr;
    size_t offset_ = 0;
    size_t used_ = 0;
    size_t capacity_ = 0;
    bool secure_ = false;
};

// Each input byte as two lowercase hexadecimal digits; no NUL.
void sWriteHex(unsigned char* out, const unsigned char* in, unsigned long length);
// SHA-256 of the data, then of the key's bytes.
void sHashBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                const Buffer<unsigned char, QELSecureAllocator>& key,
                Buffer<unsigned char, MallocAllocator>& digest);
// The first 20 bytes of the data's SHA-256 (the allocation keeps the whole
// digest).
void sCRCBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
               Buffer<unsigned char, MallocAllocator>& check);
// Passphrase-based encryption; *out is freed with QELFreeData.
void sEncryptBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                   const Buffer<unsigned char, QELSecureAllocator>& passphrase,
                   unsigned char** out, unsigned long* outLength);
// Only integrity-protected encryption under the passphrase decrypts; any
// other input is a damaged record (-11444). *out is freed with QELFreeData.
void sDecryptBytes(QELContext* sdk, const unsigned char* data, unsigned long length,
                   const Buffer<unsigned char, QELSecureAllocator>& passphrase,
                   unsigned char** out, unsigned long* outLength);

} // namespace QELProxy
