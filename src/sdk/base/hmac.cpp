// HMAC by RFC 4880 hash id. The key is kept in secure memory so that a reset
// can restart with it; finalize does not reset.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <new>

#include "QELsdk.h"
#include "sdk/base/context.h"
#include "sdk/base/library_init.h"
#include "sdk/base/entry_guard.h"

using namespace qel::sdk;

struct QELHMACContext {
    QELContext* context = nullptr;  // holds a reference
    const EVP_MD* md = nullptr;
    EVP_MAC_CTX* state = nullptr;
    void* key = nullptr;  // secure block
    size_t keyLength = 0;
    bool finalized = false;
};

namespace {

void Destroy(QELHMACContext* hmac)
{
    EVP_MAC_CTX_free(hmac->state);
    QELFreeData(hmac->key);
    ReleaseContext(hmac->context);
    delete hmac;
}

QELError Failed(QELError code)
{
    ERR_clear_error();
    return code;
}

bool Start(QELHMACContext* hmac)
{
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(EVP_MD_get0_name(hmac->md)), 0),
        OSSL_PARAM_construct_end()};
    hmac->finalized = false;
    return EVP_MAC_init(hmac->state, static_cast<const unsigned char*>(hmac->key), hmac->keyLength,
                        params) == 1;
}

}  // namespace

static QELError sNewHMACContext(QELContext* context, u32 hashAlgorithm, const void* key, size_t keyLength,
                                QELHMACContext** out)
{
    if (context == nullptr || out == nullptr || (key == nullptr && keyLength != 0))
        return kQELError_BadParameters;
    const EVP_MD* md = DigestForAlgorithm(hashAlgorithm);
    if (md == nullptr)
        return kQELError_UnsupportedAlgorithm;
    EVP_MAC* implementation = HMACImplementation();
    if (implementation == nullptr)
        return kQELError_NotAvailable;
    auto* hmac = new (std::nothrow) QELHMACContext;
    if (hmac == nullptr)
        return kQELError_OutOfMemory;
    RetainContext(context);
    hmac->context = context;
    hmac->md = md;
    hmac->keyLength = keyLength;
    hmac->key = QELNewSecureData(context->manager, keyLength, 0);
    hmac->state = EVP_MAC_CTX_new(implementation);
    if (hmac->key == nullptr || hmac->state == nullptr) {
        Destroy(hmac);
        return Failed(kQELError_OutOfMemory);
    }
    if (keyLength != 0)
        std::memcpy(hmac->key, key, keyLength);
    if (!Start(hmac)) {
        Destroy(hmac);
        return Failed(kQELError_BadParameters);
    }
    *out = hmac;
    return kQELError_NoErr;
}

QELError QELNewHMACContext(QELContext* context, u32 hashAlgorithm, const void* key,
                           size_t keyLength, QELHMACContext** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sNewHMACContext(context, hashAlgorithm, key, keyLength, out); });
}

static QELError sContinueHMAC(QELHMACContext* hmac, const void* data, size_t length)
{
    if (hmac == nullptr || hmac->finalized || (data == nullptr && length != 0))
        return kQELError_BadParameters;
    if (length != 0 && EVP_MAC_update(hmac->state, static_cast<const unsigned char*>(data), length) != 1)
        return Failed(kQELError_InternalError);
    return kQELError_NoErr;
}

QELError QELContinueHMAC(QELHMACContext* hmac, const void* data, size_t length)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sContinueHMAC(hmac, data, length); });
}

static QELError sGetHMACSize(QELHMACContext* hmac, u32* size)
{
    if (hmac == nullptr || size == nullptr)
        return kQELError_BadParameters;
    *size = static_cast<u32>(EVP_MD_get_size(hmac->md));
    return kQELError_NoErr;
}

QELError QELGetHMACSize(QELHMACContext* hmac, u32* size)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sGetHMACSize(hmac, size); });
}

static QELError sFinalizeHMAC(QELHMACContext* hmac, void* out)
{
    if (hmac == nullptr || out == nullptr || hmac->finalized)
        return kQELError_BadParameters;
    hmac->finalized = true;
    size_t written = 0;
    const auto size = static_cast<size_t>(EVP_MD_get_size(hmac->md));
    if (EVP_MAC_final(hmac->state, static_cast<unsigned char*>(out), &written, size) != 1 ||
        written != size)
        return Failed(kQELError_InternalError);
    return kQELError_NoErr;
}

QELError QELFinalizeHMAC(QELHMACContext* hmac, void* out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFinalizeHMAC(hmac, out); });
}

static QELError sResetHMAC(QELHMACContext* hmac)
{
    if (hmac == nullptr)
        return kQELError_BadParameters;
    return Start(hmac) ? kQELError_NoErr : Failed(kQELError_InternalError);
}

QELError QELResetHMAC(QELHMACContext* hmac)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sResetHMAC(hmac); });
}

static QELError sFreeHMACContext(QELHMACContext* hmac)
{
    if (hmac != nullptr)
        Destroy(hmac);
    return kQELError_NoErr;
}

QELError QELFreeHMACContext(QELHMACContext* hmac)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeHMACContext(hmac); });
}
