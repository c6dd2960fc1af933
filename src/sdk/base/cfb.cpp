// AES in full-block CFB-128 mode. The CFB context owns its cipher context and
// keeps the key and IV in secure memory; the direction is fixed by the first
// update after QELInitCFB, since OpenSSL sets it when the cipher starts.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "QELsdk.h"
#include "sdk/base/context.h"
#include "sdk/base/library_init.h"
#include "sdk/base/entry_guard.h"

using namespace qel::sdk;

namespace {

constexpr size_t kIVLength = 16;

enum class Direction { None, Encrypt, Decrypt };

}  // namespace

struct QELSymmetricCipherContext {
    QELContext* context = nullptr;  // holds a reference
    u32 algorithm = 0;
    const EVP_CIPHER* cfb = nullptr;
    size_t keyLength = 0;
    QELCFBContext* owner = nullptr;  // the CFB context that owns this one
};

struct QELCFBContext {
    QELSymmetricCipherContext* cipher = nullptr;  // owned
    EVP_CIPHER_CTX* state = nullptr;
    u8* secrets = nullptr;  // secure block: key, then IV
    bool keyed = false;
    Direction direction = Direction::None;
};

namespace {

QELError Failed(QELError code)
{
    ERR_clear_error();
    return code;
}

void DestroyCipher(QELSymmetricCipherContext* cipher)
{
    ReleaseContext(cipher->context);
    delete cipher;
}

QELError Update(QELCFBContext* cfb, Direction direction, const void* in, size_t length, void* out)
{
    if (cfb == nullptr || !cfb->keyed || (length != 0 && (in == nullptr || out == nullptr)))
        return kQELError_BadParameters;
    if (cfb->direction == Direction::None) {
        const u8* key = cfb->secrets;
        const u8* iv = cfb->secrets + cfb->cipher->keyLength;
        if (EVP_CipherInit_ex2(cfb->state, cfb->cipher->cfb, key, iv,
                               direction == Direction::Encrypt ? 1 : 0, nullptr) != 1)
            return Failed(kQELError_InternalError);
        cfb->direction = direction;
    } else if (cfb->direction != direction) {
        return kQELError_BadParameters;
    }
    auto* source = static_cast<const unsigned char*>(in);
    auto* target = static_cast<unsigned char*>(out);
    for (size_t done = 0; done < length;) {
        const int step = static_cast<int>(std::min<size_t>(length - done, INT_MAX / 2));
        int written = 0;
        // Fails for partly overlapping buffers; in == out is fine.
        if (EVP_CipherUpdate(cfb->state, target + done, &written, source + done, step) != 1 ||
            written != step)
            return Failed(kQELError_BadParameters);
        done += static_cast<size_t>(step);
    }
    return kQELError_NoErr;
}

}  // namespace

static QELError sNewSymmetricCipherContext(QELContext* context, u32 algorithm,
                                           QELSymmetricCipherContext** out)
{
    if (context == nullptr || out == nullptr)
        return kQELError_BadParameters;
    const EVP_CIPHER* cfb = CFBCipherForAlgorithm(algorithm);
    if (cfb == nullptr)
        return kQELError_UnsupportedAlgorithm;
    auto* cipher = new (std::nothrow) QELSymmetricCipherContext;
    if (cipher == nullptr)
        return kQELError_OutOfMemory;
    RetainContext(context);
    cipher->context = context;
    cipher->algorithm = algorithm;
    cipher->cfb = cfb;
    cipher->keyLength = static_cast<size_t>(EVP_CIPHER_get_key_length(cfb));
    *out = cipher;
    return kQELError_NoErr;
}

QELError QELNewSymmetricCipherContext(QELContext* context, u32 algorithm,
                                      QELSymmetricCipherContext** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sNewSymmetricCipherContext(context, algorithm, out); });
}

static QELError sNewCFBContext(QELSymmetricCipherContext* cipher, u32 interleave, QELCFBContext** out)
{
    if (cipher == nullptr || out == nullptr || interleave != 1 || cipher->owner != nullptr)
        return kQELError_BadParameters;
    auto* cfb = new (std::nothrow) QELCFBContext;
    if (cfb == nullptr)
        return kQELError_OutOfMemory;
    cfb->state = EVP_CIPHER_CTX_new();
    cfb->secrets = static_cast<u8*>(
        QELNewSecureData(cipher->context->manager, cipher->keyLength + kIVLength, 0));
    if (cfb->state == nullptr || cfb->secrets == nullptr) {
        EVP_CIPHER_CTX_free(cfb->state);
        QELFreeData(cfb->secrets);
        delete cfb;
        return Failed(kQELError_OutOfMemory);
    }
    cfb->cipher = cipher;
    cipher->owner = cfb;
    *out = cfb;
    return kQELError_NoErr;
}

QELError QELNewCFBContext(QELSymmetricCipherContext* cipher, u32 interleave, QELCFBContext** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sNewCFBContext(cipher, interleave, out); });
}

static QELError sInitCFB(QELCFBContext* cfb, const void* key, const void* iv)
{
    if (cfb == nullptr || key == nullptr || iv == nullptr)
        return kQELError_BadParameters;
    // Forget the running state; the direction is chosen by the next update.
    if (EVP_CIPHER_CTX_reset(cfb->state) != 1)
        return Failed(kQELError_InternalError);
    const size_t keyLength = cfb->cipher->keyLength;
    std::memcpy(cfb->secrets, key, keyLength);
    std::memcpy(cfb->secrets + keyLength, iv, kIVLength);
    cfb->keyed = true;
    cfb->direction = Direction::None;
    return kQELError_NoErr;
}

QELError QELInitCFB(QELCFBContext* cfb, const void* key, const void* iv)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sInitCFB(cfb, key, iv); });
}

QELError QELCFBEncrypt(QELCFBContext* cfb, const void* in, size_t length, void* out)
{
    return Update(cfb, Direction::Encrypt, in, length, out);
}

QELError QELCFBDecrypt(QELCFBContext* cfb, const void* in, size_t length, void* out)
{
    return Update(cfb, Direction::Decrypt, in, length, out);
}

static QELError sFreeCFBContext(QELCFBContext* cfb)
{
    if (cfb == nullptr)
        return kQELError_NoErr;
    EVP_CIPHER_CTX_free(cfb->state);  // wipes the expanded key
    QELFreeData(cfb->secrets);
    DestroyCipher(cfb->cipher);
    delete cfb;
    return kQELError_NoErr;
}

QELError QELFreeCFBContext(QELCFBContext* cfb)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeCFBContext(cfb); });
}

static QELError sFreeSymmetricCipherContext(QELSymmetricCipherContext* cipher)
{
    if (cipher == nullptr)
        return kQELError_NoErr;
    // One owned by a CFB context goes with it.
    if (cipher->owner != nullptr)
        return kQELError_BadParameters;
    DestroyCipher(cipher);
    return kQELError_NoErr;
}

QELError QELFreeSymmetricCipherContext(QELSymmetricCipherContext* cipher)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sFreeSymmetricCipherContext(cipher); });
}
