// Process-wide state of the crypto layer, set up once on first use: the
// secure heap and the digests, MAC and ciphers fetched from OpenSSL's default
// provider.
#pragma once

#include <openssl/evp.h>

#include "QELtypes.h"

namespace qel::sdk {

struct LibraryState {
    bool secureHeap = false;       // the secure heap exists
    bool secureHeapLocked = false; // ... and its pages are locked in memory
};

// Runs the one-time setup (thread-safe) and returns its result.
const LibraryState& EnsureLibraryInitialised() noexcept;

// Digest for an RFC 4880 hash id, or null when the id is not supported.
const EVP_MD* DigestForAlgorithm(u32 algorithm);
// The HMAC implementation, or null when unavailable.
EVP_MAC* HMACImplementation();
// CFB-128 cipher for an RFC 4880 cipher id, or null when not supported.
const EVP_CIPHER* CFBCipherForAlgorithm(u32 algorithm);

}  // namespace qel::sdk
