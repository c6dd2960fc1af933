#include "sdk/keys/x509_cert.h"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "sdk/keys/key_mirror.h"

namespace qel::sdk {
namespace {

constexpr size_t kMaxSerialBytes = 20;
constexpr size_t kIssuerDigestBytes = 12;

std::string NameText(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        throw std::bad_alloc();
    // RFC 2253 order, commas, UTF-8 left unescaped.
    if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    const auto bytes = BioBytes(bio.get());
    return std::string(bytes.begin(), bytes.end());
}

std::string CommonNameOf(const X509_NAME* name)
{
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool IsPrintableAddress(std::string_view address)
{
    return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
        return c > ' ' && c < 127;
    });
}

void AddEmail(std::vector<std::string>& emails, const ASN1_STRING* value)
{
    if (value == nullptr || ASN1_STRING_type(value) != V_ASN1_IA5STRING)
        return;
    const std::string address(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              static_cast<size_t>(ASN1_STRING_length(value)));
    if (!IsPrintableAddress(address))
        return;
    const bool seen = std::any_of(emails.begin(), emails.end(), [&](const std::string& e) {
        return strcasecmp(e.c_str(), address.c_str()) == 0;
    });
    if (!seen)
        emails.push_back(address);
}

// The subject's emailAddress values, then the subjectAltName rfc822Names,
// in certificate order (what X509_get1_email reads, without its sorting).
std::vector<std::string> EmailsOf(X509* cert)
{
    std::vector<std::string> emails;
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, at)) >= 0;)
        AddEmail(emails, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL)
            AddEmail(emails, name->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    return emails;
}

u32 AlgorithmOf(const EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return 1;
    case EVP_PKEY_EC: return 19;
    case EVP_PKEY_ED25519: return 22;
    default: return 0;
    }
}

bool KeyUsageAllows(X509* cert, u32 keyUsageBits)
{
    const u32 usage = X509_get_key_usage(cert);  // UINT32_MAX when absent
    const u32 extended = X509_get_extended_key_usage(cert);
    const bool extendedOK = extended == UINT32_MAX || (extended & (XKU_SMIME | XKU_ANYEKU)) != 0;
    return (usage & keyUsageBits) != 0 && extendedOK;
}

void FillKeyObject(QELKeyDBObj* key, const X509Material& m)
{
    key->algorithm = m.algorithm;
    key->version = static_cast<u32>(X509_get_version(m.cert.get()) + 1);
    key->valid = true;
    key->hasSecret = m.privateKey != nullptr;
    const u32 encryptBits = m.algorithm == 19 ? KU_KEY_AGREEMENT : KU_KEY_ENCIPHERMENT;
    key->canEncrypt = m.algorithm != 22 && KeyUsageAllows(m.cert.get(), encryptBits);
    key->canSign = KeyUsageAllows(m.cert.get(), KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
    key->expired = X509_cmp_current_time(X509_get0_notAfter(m.cert.get())) < 0;
}

}  // namespace

QELKeyID IssuerSerialKeyID(const X509_NAME* issuer, const ASN1_INTEGER* serial) noexcept
{
    QELKeyID id{};
    const unsigned char* der = nullptr;
    size_t derLength = 0;
    if (issuer == nullptr || serial == nullptr ||
        X509_NAME_get0_der(const_cast<X509_NAME*>(issuer), &der, &derLength) != 1)
        return id;
    const int serialLength = ASN1_STRING_length(serial);
    if (serialLength <= 0 || static_cast<size_t>(serialLength) > kMaxSerialBytes)
        return id;
    u8 digest[SHA256_DIGEST_LENGTH];
    if (SHA256(der, derLength, digest) == nullptr)
        return id;
    id.kind = kQELKeyIDKind_X509IssuerSerial;
    id.length = static_cast<u8>(serialLength);
    std::memcpy(id.data, ASN1_STRING_get0_data(serial), static_cast<size_t>(serialLength));
    std::memcpy(id.data + kMaxSerialBytes, digest, kIssuerDigestBytes);
    return id;
}

QELKeyID SubjectKeyIdentifierID(const ASN1_OCTET_STRING* ski) noexcept
{
    QELKeyID id{};
    if (ski == nullptr)
        return id;
    const int length = ASN1_STRING_length(ski);
    if (length <= 0 || static_cast<size_t>(length) > sizeof id.data)
        return id;
    id.kind = kQELKeyIDKind_X509SubjectKeyID;
    id.length = static_cast<u8>(length);
    std::memcpy(id.data, ASN1_STRING_get0_data(ski), static_cast<size_t>(length));
    return id;
}

std::shared_ptr<X509Material> MakeX509Material(X509* cert) noexcept
{
    try {
        auto m = std::make_shared<X509Material>();
        X509_up_ref(cert);
        m->cert.reset(cert);
        m->issuerSerial = IssuerSerialKeyID(X509_get_issuer_name(cert), X509_get0_serialNumber(cert));
        const EVP_PKEY* publicKey = X509_get0_pubkey(cert);
        if (m->issuerSerial.kind == kQELKeyIDKind_None || publicKey == nullptr)
            return nullptr;
        m->subjectKeyID = SubjectKeyIdentifierID(X509_get0_subject_key_id(cert));
        m->subject = NameText(X509_get_subject_name(cert));
        m->issuer = NameText(X509_get_issuer_name(cert));
        m->commonName = CommonNameOf(X509_get_subject_name(cert));
        m->emails = EmailsOf(cert);
        m->algorithm = AlgorithmOf(publicKey);
        return m;
    } catch (...) {
        return nullptr;
    }
}

const X509Material* X509Of(const QELKeyDBObj* object) noexcept
{
    return object == nullptr ? nullptr : object->primary->x509.get();
}

bool X509MatchesID(const X509Material& m, const QELKeyID& id, u32 criterion) noexcept
{
    if (id.kind == kQELKeyIDKind_X509IssuerSerial && (criterion & kMatchIssuerSerial))
        return QELCompareKeyIDs(&m.issuerSerial, &id) == 0;
    if (id.kind == kQELKeyIDKind_X509SubjectKeyID && (criterion & kMatchSubjectKeyID))
        return m.subjectKeyID.kind == id.kind && QELCompareKeyIDs(&m.subjectKeyID, &id) == 0;
    return false;
}

QELKeyDBObj* AddX509Key(QELKeyDB* db, std::shared_ptr<const X509Material> material) noexcept
{
    try {
        for (QELKeyDBObj* key : db->keys) {
            const X509Material* held = key->x509.get();
            if (held == nullptr || X509_cmp(held->cert.get(), material->cert.get()) != 0)
                continue;
            if (held->privateKey == nullptr && material->privateKey != nullptr) {
                key->x509 = std::move(material);
                FillKeyObject(key, *key->x509);
            }
            return key;
        }
        QELKeyDBObj* key = NewKeyDBObj(db, kQELKeyDBObjType_Key, nullptr);
        QELKeyDBObj* userID = NewKeyDBObj(db, kQELKeyDBObjType_UserID, key);
        QELKeyDBObj* signature = NewKeyDBObj(db, kQELKeyDBObjType_Signature, key);
        userID->text = material->subject;
        userID->signatures.push_back(signature);
        key->userIDs.push_back(userID);
        key->x509 = std::move(material);
        FillKeyObject(key, *key->x509);
        db->keys.push_back(key);
        return key;
    } catch (...) {
        return nullptr;
    }
}

QELKeyDBObj* FindX509Key(QELKeyDB* db, const QELKeyID& id, u32 criterion, bool needSecret)
{
    for (QELKeyDBObj* key : db->keys) {
        const X509Material* m = key->x509.get();
        if (m != nullptr && (!needSecret || m->privateKey) && X509MatchesID(*m, id, criterion))
            return key;
    }
    return nullptr;
}

bool TimeOfASN1(const ASN1_TIME* time, time_t& out) noexcept
{
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return false;
    out = timegm(&parts);
    return true;
}

}  // namespace qel::sdk
