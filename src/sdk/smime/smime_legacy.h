// Library contexts of their own for old S/MIME mail: RC2 and single DES exist
// in OpenSSL 3 only in the legacy provider. Such a context is made for one
// decrypt of enveloped data with those ciphers and freed on the same thread
// right after, so its providers and random generators go with it; the
// default library context never gets the legacy provider.
#pragma once

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace qel::sdk {

class LegacyContext {
public:
    // Loads the legacy and default providers; get() is null when that fails.
    LegacyContext() noexcept;
    ~LegacyContext();
    LegacyContext(const LegacyContext&) = delete;
    LegacyContext& operator=(const LegacyContext&) = delete;
    OSSL_LIB_CTX* get() const noexcept { return ready_ ? context_ : nullptr; }

private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    bool ready_ = false;
};

}  // namespace qel::sdk
