#include "sdk/smime/smime_legacy.h"

#include <openssl/err.h>

namespace qel::sdk {

LegacyContext::LegacyContext() noexcept : context_(OSSL_LIB_CTX_new())
{
    if (context_ == nullptr)
        return;
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    default_ = OSSL_PROVIDER_load(context_, "default");
    ready_ = legacy_ != nullptr && default_ != nullptr;
    if (!ready_)
        ERR_clear_error();
}

LegacyContext::~LegacyContext()
{
    if (legacy_ != nullptr)
        OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr)
        OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(context_);
}

}  // namespace qel::sdk
