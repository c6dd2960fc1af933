// Message digests by RFC 4880 hash id.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <new>

#include "QELsdk.h"
#include "sdk/base/context.h"
#include "sdk/base/library_init.h"
#include "sdk/base/entry_guard.h"

using namespace qel::sdk;

struct QELHashContext {
    QELContext* context = nullptr;  // holds a reference
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* state = nullptr;
};

namespace {

void Destroy(QELHashContext* hash)
{
    EVP_MD_CTX_free(hash->state);
    ReleaseContext(hash->context);
    delete hash;
}

QELError Failed(QELError code)
{
    ERR_clear_error();
    return code;
}

}  // namespace

static QELError sNewHashContext(QELContext* context, u32 algorithm, QELHashContext** out)
{
    if (context == nullptr || out == nullptr)
        return kQELError_BadParameters;
    const EVP_MD* md = DigestForAlgorithm(algorithm);
    if (md == nullptr)
        return kQELError_UnsupportedAlgorithm;
    auto* hash = new (std::nothrow) QELHashContext;
    if (hash == nullptr)
        return kQELError_OutOfMemory;
    RetainContext(context);
    hash->context = context;
    hash->md = md;
    hash->state = EVP_MD_CTX_new();
    if (hash->state == nullptr || EVP_DigestInit_ex(hash->state, md, nullptr) != 1) {
        Destroy(hash);
        return Failed(kQELError_OutOfMemory);
    }
    *out = hash;
    return kQELError_NoErr;
}

QELError QELNewHashContext(QELContext* context, u32 algorithm, QELHashContext** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sNewHashContext(context, algorithm, out); });
}

static QELError sContinueHash(QELHashContext* hash, const void* data, size_t length)
{
    if (hash == nullptr || (data == nullptr && length != 0))
        return kQELError_BadParameters;
    if (length != 0 && EVP_DigestUpdate(hash->state, data, length) != 1)
        return Failed(kQELError_InternalError);
    return kQELError_NoErr;
}

QELError QELContinueHash(QELHashContext* hash, const void* data, size_t length)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sContinueHash(hash, data, length); });
}

static QELError sGetHashSize(QELHashContext* hash, u32* size)
{
    if (hash == nullptr || size == nullptr)
        return kQELError_BadParameters;
    *size = static_cast<u32>(EVP_MD_get_size(hash->md));
    return kQELError_NoErr;
}

QELError QELGetHashSize(QELHashContext* hash, u32* size)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sGetHashSize(hash, size); });
}

static QELError sFinalizeHash(QELHashContext* hash, void* out)
{
    if (hash == nullptr || out == nullptr)
        return kQELError_BadParameters;
    const bool ok = EVP_DigestFinal_ex(hash->state, static_cast<unsigned char*>(out), nullptr) == 1;
    // Ready for the next use whatever happened.
    const bool reset = EVP_DigestInit_ex(hash->state, hash->md, nullptr) == 1;
    return ok && reset ? kQELError_NoErr : Failed(kQELError_InternalError);
}

QELError QELFinalizeHash(QELHashContext* hash, void* out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFinalizeHash(hash, out); });
}

static QELError sFreeHashContext(QELHashContext* hash)
{
    if (hash != nullptr)
        Destroy(hash);
    return kQELError_NoErr;
}

QELError QELFreeHashContext(QELHashContext* hash)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeHashContext(hash); });
}
