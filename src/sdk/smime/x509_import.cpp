#include "sdk/smime/x509_import.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <string_view>

#include "sdk/keys/x509_cert.h"

namespace qel::sdk {
namespace {

struct Found {
    std::vector<X509Ptr> certs;
    std::vector<PKeyPtr> keys;
};

using Passphrases = std::vector<const SecretBytes*>;

const char* Text(const SecretBytes* passphrase)
{
    return reinterpret_cast<const char*>(passphrase->data());  // NUL follows the bytes
}

void TakeStack(STACK_OF(X509)* stack, Found& found)
{
    CertStackPtr owner(stack);
    while (sk_X509_num(stack) > 0)
        found.certs.emplace_back(sk_X509_shift(stack));
}

PKeyPtr DecodeKey(std::span<const u8> bytes, const SecretBytes* passphrase)
{
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* raw = OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, nullptr,
                                                          EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (raw == nullptr)
        return nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, OsslDeleter<OSSL_DECODER_CTX_free>> ctx(raw);
    if (passphrase != nullptr &&
        OSSL_DECODER_CTX_set_passphrase(raw, passphrase->data(), passphrase->size()) != 1)
        return nullptr;
    const unsigned char* data = bytes.data();
    size_t length = bytes.size();
    if (OSSL_DECODER_from_data(raw, &data, &length) != 1 || length != 0) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PKeyPtr(key);
}

// A private key, opened with no passphrase or one of those given.
PKeyPtr DecodeKeyTrying(std::span<const u8> bytes, const Passphrases& passphrases)
{
    if (PKeyPtr key = DecodeKey(bytes, nullptr))
        return key;
    for (const SecretBytes* passphrase : passphrases)
        if (PKeyPtr key = DecodeKey(bytes, passphrase))
            return key;
    return nullptr;
}

bool ReadPKCS12(std::span<const u8> bytes, const Passphrases& passphrases, Found& found)
{
    BioPtr bio = ReadBio(bytes);
    PKCS12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!p12)
        return false;
    std::vector<const char*> tries{nullptr, ""};
    for (const SecretBytes* passphrase : passphrases)
        tries.push_back(Text(passphrase));
    for (const char* password : tries) {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (PKCS12_parse(p12.get(), password, &key, &cert, &chain) != 1)
            continue;
        if (cert != nullptr)
            found.certs.emplace_back(cert);
        if (key != nullptr)
            found.keys.emplace_back(key);
        TakeStack(chain, found);
        return true;
    }
    return true;  // a bundle we cannot open holds nothing usable
}

bool ReadCertsOnly(std::span<const u8> bytes, Found& found, bool pem)
{
    BioPtr bio = ReadBio(bytes);
    CMSPtr cms(!bio ? nullptr
                    : pem ? PEM_read_bio_CMS(bio.get(), nullptr, nullptr, nullptr)
                          : d2i_CMS_bio(bio.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return false;
    if (STACK_OF(X509)* certs = CMS_get1_certs(cms.get()))
        TakeStack(certs, found);
    return true;
}

// One DER certificate after another.
bool ReadDERCertificates(std::span<const u8> bytes, Found& found)
{
    const unsigned char* at = bytes.data();
    const unsigned char* end = bytes.data() + bytes.size();
    std::vector<X509Ptr> certs;
    while (at < end) {
        X509* cert = d2i_X509(nullptr, &at, end - at);
        if (cert == nullptr)
            return false;
        certs.emplace_back(cert);
    }
    for (auto& cert : certs)
        found.certs.push_back(std::move(cert));
    return !certs.empty();
}

void ReadDER(std::span<const u8> bytes, const Passphrases& passphrases, bool keepSecret, Found& found)
{
    if (ReadDERCertificates(bytes, found) || ReadPKCS12(bytes, passphrases, found) ||
        ReadCertsOnly(bytes, found, false))
        return;
    if (keepSecret)
        if (PKeyPtr key = DecodeKeyTrying(bytes, passphrases))
            found.keys.push_back(std::move(key));
}

// Every PEM block in turn; blocks of other kinds are skipped.
void ReadPEM(std::span<const u8> bytes, const Passphrases& passphrases, bool keepSecret, Found& found)
{
    BioPtr bio = ReadBio(bytes);
    if (!bio)
        return;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
            break;
        const std::string_view kind = name;
        const std::span<const u8> der(data, static_cast<size_t>(length));
        if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE") {
            ReadDERCertificates(der, found);
        } else if (kind == "PKCS7" || kind == "CMS") {
            ReadCertsOnly(der, found, false);
        } else if (keepSecret && kind.ends_with("PRIVATE KEY")) {
            // Legacy key blocks keep their encryption headers: decode the block as PEM.
            BioPtr block(BIO_new(BIO_s_secmem()));
            if (block && PEM_write_bio(block.get(), name, header, data, length) > 0)
                if (PKeyPtr key = DecodeKeyTrying(BioBytes(block.get()), passphrases))
                    found.keys.push_back(std::move(key));
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<size_t>(length));
    }
}

bool LooksLikePEM(std::span<const u8> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find("-----BEGIN ") != std::string_view::npos;
}

}  // namespace

QELError ImportX509Data(QELKeyDB* db, std::span<const u8> data, bool keepSecret,
                        const std::vector<const SecretBytes*>& passphrases)
{
    if (data.empty())
        return kQELError_CorruptData;
    Found found;
    if (LooksLikePEM(data))
        ReadPEM(data, passphrases, keepSecret, found);
    else
        ReadDER(data, passphrases, keepSecret, found);
    ERR_clear_error();
    bool any = false;
    for (X509Ptr& cert : found.certs) {
        std::shared_ptr<X509Material> material = MakeX509Material(cert.get());
        if (!material)
            continue;
        for (PKeyPtr& key : found.keys) {
            if (keepSecret && key && X509_check_private_key(material->cert.get(), key.get()) == 1) {
                material->privateKey = std::move(key);
                break;
            }
        }
        if (AddX509Key(db, std::move(material)) == nullptr)
            return kQELError_OutOfMemory;
        any = true;
    }
    ERR_clear_error();
    return any ? kQELError_NoErr : kQELError_CorruptData;
}

}  // namespace qel::sdk
