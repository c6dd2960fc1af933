// A library context of its own for old S/MIME mail: RC2 and single DES exist
// in OpenSSL 3 only in the legacy provider. The context is used to decrypt
// enveloped data with those ciphers and for nothing else; the default
// library context never gets the legacy provider.
#pragma once

#include <openssl/crypto.h>

namespace qel::sdk {

// The context (legacy and default providers), made once; null when the
// legacy provider cannot be loaded.
OSSL_LIB_CTX* LegacyLibraryContext() noexcept;

}  // namespace qel::sdk
