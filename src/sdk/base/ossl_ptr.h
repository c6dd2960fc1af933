// Owners for the OpenSSL objects the S/MIME code holds.
#pragma once

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <span>

#include "QELtypes.h"

namespace qel::sdk {

template <auto Free>
struct OsslDeleter {
    template <typename T>
    void operator()(T* p) const noexcept { Free(p); }
};

using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, OsslDeleter<CMS_ContentInfo_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, OsslDeleter<PKCS12_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OsslDeleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslDeleter<X509_STORE_CTX_free>>;

struct CertStackDeleter {
    void operator()(STACK_OF(X509)* s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;

// A read-only memory BIO over caller bytes (not copied); null on failure.
inline BioPtr ReadBio(std::span<const u8> bytes) noexcept
{
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return nullptr;
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// A memory BIO whose bytes are wiped when it is freed. Decrypted content
// goes here rather than to the secure heap: a message can be far larger
// than that heap, which every thread shares. The BIO grows with wiping
// reallocations, so no earlier copy is left behind.
struct WipingBioDeleter {
    void operator()(BIO* bio) const noexcept
    {
        BUF_MEM* memory = nullptr;
        if (BIO_get_mem_ptr(bio, &memory) == 1 && memory != nullptr && memory->data != nullptr)
            OPENSSL_cleanse(memory->data, memory->max);
        BIO_free_all(bio);
    }
};
using WipingBioPtr = std::unique_ptr<BIO, WipingBioDeleter>;

inline WipingBioPtr NewWipingMemoryBio() noexcept
{
    return WipingBioPtr(BIO_new(BIO_s_mem()));
}

// The bytes written to a memory BIO (borrowed view).
inline std::span<const u8> BioBytes(BIO* bio) noexcept
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr)
        return {};
    return {reinterpret_cast<const u8*>(data), static_cast<size_t>(length)};
}

}  // namespace qel::sdk
