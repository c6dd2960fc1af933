#include "sdk/smime_legacy.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace qel::sdk {
namespace {

OSSL_LIB_CTX* MakeLegacyContext()
{
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr)
        return nullptr;
    // Both providers stay loaded for the life of the process.
    if (OSSL_PROVIDER_load(context, "legacy") == nullptr ||
        OSSL_PROVIDER_load(context, "default") == nullptr) {
        OSSL_LIB_CTX_free(context);
        ERR_clear_error();
        return nullptr;
    }
    return context;
}

}  // namespace

OSSL_LIB_CTX* LegacyLibraryContext() noexcept
{
    static OSSL_LIB_CTX* context = nullptr;
    static std::once_flag once;
    try {
        std::call_once(once, [] { context = MakeLegacyContext(); });
    } catch (...) {
        return nullptr;
    }
    return context;
}

}  // namespace qel::sdk
