#include "sdk/base/library_init.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <array>
#include <new>
#include <mutex>

#include "QELsdk.h"

namespace qel::sdk {
namespace {

// Secure users are small: passphrases, hex secrets, MAC and cipher keys.
constexpr size_t kSecureHeapSize = size_t{1} << 20;
constexpr size_t kSecureHeapMinimumBlock = 16;

struct DigestEntry {
    u32 algorithm;
    const char* name;
    EVP_MD* md;
};

struct CipherEntry {
    u32 algorithm;
    const char* name;
    EVP_CIPHER* cipher;
};

struct Fetched {
    LibraryState state;
    std::array<DigestEntry, 5> digests{{{kQELHashAlgorithm_SHA1, "SHA1", nullptr},
                                        {kQELHashAlgorithm_SHA256, "SHA256", nullptr},
                                        {kQELHashAlgorithm_SHA384, "SHA384", nullptr},
                                        {kQELHashAlgorithm_SHA512, "SHA512", nullptr},
                                        {kQELHashAlgorithm_SHA224, "SHA224", nullptr}}};
    // "AES-*-CFB" is full-block CFB-128; CFB1 and CFB8 have their own names.
    std::array<CipherEntry, 3> ciphers{{{kQELCipherAlgorithm_AES128, "AES-128-CFB", nullptr},
                                        {kQELCipherAlgorithm_AES192, "AES-192-CFB", nullptr},
                                        {kQELCipherAlgorithm_AES256, "AES-256-CFB", nullptr}}};
    EVP_MAC* hmac = nullptr;
};

// Lives for the whole process: contexts and blocks may outlive any caller,
// so it is never destroyed. Made in static storage, not on the heap: its
// making cannot fail, and EnsureLibraryInitialised may not throw.
Fetched& Global() noexcept
{
    alignas(Fetched) static unsigned char storage[sizeof(Fetched)];
    static Fetched* fetched = new (storage) Fetched;
    return *fetched;
}

void InitialiseOnce()
{
    Fetched& g = Global();
    const int heap = CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimumBlock);
    // 1: heap locked; 2: heap made but mlock failed; 0: no heap of ours
    // (limits, or another user of libcrypto made one first).
    g.state.secureHeap = heap == 1 || heap == 2;
    g.state.secureHeapLocked = heap == 1;

    // Load the default provider into the default library context; the
    // handle stays loaded for the life of the process.
    OSSL_PROVIDER_try_load(nullptr, "default", 1);
    for (DigestEntry& d : g.digests)
        d.md = EVP_MD_fetch(nullptr, d.name, nullptr);
    for (CipherEntry& c : g.ciphers)
        c.cipher = EVP_CIPHER_fetch(nullptr, c.name, nullptr);
    g.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ERR_clear_error();
}

}  // namespace

const LibraryState& EnsureLibraryInitialised() noexcept
{
    static std::once_flag once;
    try {
        std::call_once(once, InitialiseOnce);
    } catch (...) {
        // Nothing fetched: the algorithms report themselves unsupported and
        // secure data takes the fallback pages.
    }
    return Global().state;
}

const EVP_MD* DigestForAlgorithm(u32 algorithm)
{
    EnsureLibraryInitialised();
    for (const DigestEntry& d : Global().digests)
        if (d.algorithm == algorithm)
            return d.md;
    return nullptr;
}

EVP_MAC* HMACImplementation()
{
    EnsureLibraryInitialised();
    return Global().hmac;
}

const EVP_CIPHER* CFBCipherForAlgorithm(u32 algorithm)
{
    EnsureLibraryInitialised();
    for (const CipherEntry& c : Global().ciphers)
        if (c.algorithm == algorithm)
            return c.cipher;
    return nullptr;
}

}  // namespace qel::sdk
