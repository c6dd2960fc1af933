#include "sdk/smime/smime_decode.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "sdk/base/cleanse.h"
#include "sdk/keys/key_set.h"
#include "sdk/base/ossl_ptr.h"
#include "sdk/smime/smime_cms_info.h"
#include "sdk/smime/smime_legacy.h"
#include "sdk/keys/x509_cert.h"
#include "sdk/keys/x509_properties.h"

namespace qel::sdk {
namespace {

struct Section {
    std::span<const u8> input;
    const SMIMEDecodeSettings& settings;
    SMIMEDecodeJob& job;
    SMIMESectionResult result;

    // Raises an event; false when the answer ends the job.
    bool Raise(u32 type, QELEvent& event)
    {
        const QELError answer = job.Raise(type, event);
        if (answer == kQELError_NoErr)
            return true;
        result.error = answer;
        result.endedByHandler = true;
        return false;
    }
    void Fail(QELError error) { result.error = error; }
};

bool LooksLikePEM(std::span<const u8> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t at = text.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && text.substr(at).starts_with("-----BEGIN ");
}

// Parses DER, BER or PEM into a structure bound to the library context.
CMSPtr Parse(std::span<const u8> input, OSSL_LIB_CTX* libctx)
{
    BioPtr bio = ReadBio(input);
    CMS_ContentInfo* cms = bio ? CMS_ContentInfo_new_ex(libctx, nullptr) : nullptr;
    if (cms == nullptr)
        return nullptr;
    CMS_ContentInfo* parsed = LooksLikePEM(input) ? PEM_read_bio_CMS(bio.get(), &cms, nullptr, nullptr)
                                                  : d2i_CMS_bio(bio.get(), &cms);
    if (parsed == nullptr) {
        CMS_ContentInfo_free(cms);  // null when the parser freed it already
        return nullptr;
    }
    return CMSPtr(parsed);
}

std::vector<u8> DEROf(CMS_ContentInfo* cms)
{
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    if (length <= 0)
        return {};
    std::vector<u8> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

bool Analyze(Section& s, u32 sectionType)
{
    QELEvent event{};
    event.data.analyzeData.sectionType = sectionType;
    const QELError answer = s.job.Raise(kQELEvent_Analyze, event);
    if (answer == kQELError_SkipSection) {
        s.result.skipped = true;
        return false;
    }
    if (answer != kQELError_NoErr) {
        s.result.error = answer;
        s.result.endedByHandler = true;
        return false;
    }
    return true;
}

bool Output(Section& s, std::span<const u8> content)
{
    bool ended = false;
    const QELError error = s.job.Output(content, ended);
    s.result.error = error;
    s.result.endedByHandler = ended;
    return error == kQELError_NoErr;
}

// ---- Enveloped data ------------------------------------------------------

struct RecipientMatch {
    KeySetRef set;                 // matching certificates; none when none match
    std::optional<size_t> decrypting;  // index of the first ID whose key we hold
    std::shared_ptr<const X509Material> material;
};

RecipientMatch MatchRecipients(const std::vector<QELKeyID>& ids, const SMIMEDecodeSettings& settings)
{
    RecipientMatch match;
    QELKeyDB* db = settings.db;
    if (db == nullptr)
        return match;
    KeyDBLock lock(db->mutex);
    for (size_t i = 0; i < ids.size(); ++i) {
        QELKeyDBObj* key = FindX509Key(db, ids[i], settings.criterion);
        if (key == nullptr)
            continue;
        if (match.set.get() == nullptr) {
            QELKeySet* set = NewKeySet(db);
            if (set == nullptr)
                throw std::bad_alloc();
            match.set = KeySetRef(set);
            ReleaseKeySet(set);  // the ref holds it
        }
        if (AddToKeySet(match.set.get(), key) != kQELError_NoErr)
            throw std::bad_alloc();
        QELKeyDBObj* secret = FindX509Key(db, ids[i], settings.criterion, true);
        if (!match.decrypting && secret != nullptr) {
            match.decrypting = i;
            match.material = secret->x509;
        }
    }
    return match;
}

// Decrypts with the one matched key and no certificate, so that OpenSSL
// tries every recipient and goes on with a random key when none opens:
// every failure looks the same (no padding oracle).
QELError Decrypt(CMS_ContentInfo* cms, EVP_PKEY* key, BIO* out)
{
    if (CMS_decrypt_set1_pkey_and_peer(cms, key, nullptr, nullptr) != 1 ||
        CMS_decrypt(cms, nullptr, nullptr, nullptr, out, CMS_BINARY) != 1)
        return kQELError_IntegrityCheckFailed;
    return kQELError_NoErr;
}

void Enveloped(Section& s, CMS_ContentInfo* cms)
{
    if (!Analyze(s, kQELSection_Encrypted))
        return;
    std::vector<QELKeyID> ids = RecipientKeyIDs(cms);
    RecipientMatch match = MatchRecipients(ids, s.settings);
    QELEvent event{};
    auto& recipients = event.data.recipientsData;
    recipients.recipientSet = match.set.get();
    recipients.keyCount = static_cast<u32>(ids.size());
    recipients.keyIDCount = static_cast<u32>(ids.size());
    recipients.keyIDs = ids.data();
    if (!s.Raise(kQELEvent_Recipients, event))
        return;
    if (!match.decrypting)
        return s.Fail(kQELError_NoSecretKey);
    const std::optional<u32> cipher = ContentCipherOf(cms);
    if (!cipher)
        return s.Fail(kQELError_UnsupportedAlgorithm);
    // Declared before the structure bound to it, so it is freed after it.
    std::optional<LegacyContext> libctx;
    CMSPtr legacy;
    if (IsLegacyCipher(*cipher)) {
        libctx.emplace();
        legacy = libctx->get() ? Parse(DEROf(cms), libctx->get()) : nullptr;
        if (!legacy)
            return s.Fail(kQELError_UnsupportedAlgorithm);
    }
    WipingBioPtr out = NewWipingMemoryBio();
    if (!out)
        return s.Fail(kQELError_OutOfMemory);
    if (const QELError error = Decrypt(legacy ? legacy.get() : cms, match.material->privateKey.get(), out.get()))
        return s.Fail(error);
    const std::span<const u8> content = BioBytes(out.get());
    if (content.size() > s.settings.maxOutput)
        return s.Fail(kQELError_BufferTooSmall);
    std::rotate(ids.begin(), ids.begin() + static_cast<long>(*match.decrypting),
                ids.begin() + static_cast<long>(*match.decrypting) + 1);
    QELEvent decryption{};
    decryption.data.decryptionData.cipherAlgorithm = *cipher;
    decryption.data.decryptionData.keyIDCount = static_cast<u32>(ids.size());
    decryption.data.decryptionData.keyIDs = ids.data();
    if (!s.Raise(kQELEvent_Decryption, decryption))
        return;
    Output(s, content);
}

// ---- Signed data -----------------------------------------------------------

std::optional<time_t> SigningTime(CMS_SignerInfo* signer)
{
    const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (at < 0)
        return std::nullopt;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0);
    if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return std::nullopt;
    time_t time = 0;
    if (!TimeOfASN1(value->value.asn1_string, time))
        return std::nullopt;
    return time;
}

u32 DigestOf(CMS_SignerInfo* signer)
{
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    if (digest == nullptr)
        return 0;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    return HashAlgorithmOfNID(OBJ_obj2nid(oid));
}

// The signature event of a SignerInfo whose certificate is in the database;
// false when it has none there.
bool SignatureEvent(const Section& s, CMS_SignerInfo* signer, BIO* digests, QELEvent& event)
{
    QELEventSignatureData& data = event.data.signatureData;
    data.signingKeyID = SignerKeyID(signer);
    const std::optional<time_t> signingTime = SigningTime(signer);
    const time_t at = signingTime.value_or(time(nullptr));
    std::shared_ptr<const X509Material> material;
    {
        KeyDBLock lock(s.settings.db->mutex);
        QELKeyDBObj* key = FindX509Key(s.settings.db, data.signingKeyID, s.settings.criterion);
        if (key == nullptr)
            return false;
        material = key->x509;
        data.signingKey = key;
        data.keyValidity = X509Validity(key, at);
        data.keyDisabled = key->disabled ? 1 : 0;
        data.keyExpired = X509ExpiredAt(key, at) ? 1 : 0;
    }
    data.checked = 1;
    data.keyMeetsValidityThreshold = data.keyValidity == 3 ? 1 : 0;
    data.creationTime = signingTime ? QELGetQELTimeFromStdTime(*signingTime) : 0;
    data.hashAlgorithm = DigestOf(signer);
    CMS_SignerInfo_set1_signer_cert(signer, material->cert.get());
    const bool attributesOK = CMS_signed_get_attr_count(signer) < 0 || CMS_SignerInfo_verify(signer) == 1;
    data.verified = attributesOK && CMS_SignerInfo_verify_content(signer, digests) == 1 ? 1 : 0;
    CMS_SignerInfo_set1_signer_cert(signer, nullptr);
    ERR_clear_error();
    return true;
}

// Reads the content through the digest chain; keeps it when asked.
bool ReadThrough(BIO* chain, std::vector<u8>* keep)
{
    u8 buffer[16384];
    for (;;) {
        const int n = BIO_read(chain, buffer, sizeof buffer);
        if (n <= 0)
            return BIO_eof(chain) || n == 0;
        if (keep)
            keep->insert(keep->end(), buffer, buffer + n);
    }
}

void FreeChain(BIO* chain, BIO* keep)
{
    while (chain != nullptr && chain != keep) {
        BIO* next = BIO_pop(chain);
        BIO_free(chain);
        chain = next;
    }
}

void CertsOnly(Section& s, CMS_ContentInfo* cms)
{
    if (!Analyze(s, kQELSection_KeyBlock) || !s.settings.sendEventIfKeyFound)
        return;
    const std::vector<u8> der = DEROf(cms);
    if (der.empty())
        return s.Fail(kQELError_CorruptData);
    QELEvent event{};
    event.data.insertKeyData.data = der.data();
    event.data.insertKeyData.length = static_cast<u32>(der.size());
    event.data.insertKeyData.format = kFormatSMIMECertificates;
    s.Raise(kQELEvent_InsertKey, event);
}

void Signed(Section& s, CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (sk_CMS_SignerInfo_num(signers) <= 0)
        return CertsOnly(s, cms);
    ASN1_OCTET_STRING** embedded = CMS_get0_content(cms);
    const bool detached = embedded == nullptr || *embedded == nullptr;
    if (!Analyze(s, detached ? kQELSection_DetachedSignature : kQELSection_Signed))
        return;
    if (s.settings.requireEncryption)
        return s.Fail(kQELError_NotEncrypted);
    BioPtr signedData;
    if (detached) {
        QELEvent event{};
        if (!s.Raise(kQELEvent_DetachedSignature, event))
            return;
        const std::optional<std::span<const u8>> data = s.job.SignedData();
        if (!data)
            return s.Fail(kQELError_SignedDataMissing);
        signedData = ReadBio(*data);
        if (!signedData)
            return s.Fail(kQELError_OutOfMemory);
    }
    BIO* chain = CMS_dataInit(cms, signedData.get());
    if (chain == nullptr)
        return s.Fail(kQELError_CorruptData);
    std::vector<u8> content;
    const bool read = ReadThrough(chain, detached ? nullptr : &content);
    bool ok = read && (detached || Output(s, content));
    if (!read)
        s.Fail(kQELError_CorruptData);
    bool anyKnown = false;
    for (int i = 0; ok && i < sk_CMS_SignerInfo_num(signers); ++i) {
        QELEvent event{};
        if (s.settings.db == nullptr || !SignatureEvent(s, sk_CMS_SignerInfo_value(signers, i), chain, event))
            continue;
        anyKnown = true;
        ok = s.Raise(kQELEvent_Signature, event);
    }
    if (ok)
        s.result.unknownSigner = !anyKnown;
    FreeChain(chain, signedData.get());
    Cleanse(content.data(), content.size());
}

}  // namespace

SMIMESectionResult DecodeSMIMESection(std::span<const u8> input, const SMIMEDecodeSettings& settings,
                                      SMIMEDecodeJob& job)
{
    Section s{input, settings, job, {}};
    try {
        if (input.size() > settings.maxOutput) {
            s.Fail(kQELError_BufferTooSmall);  // refused before parsing
        } else if (CMSPtr cms = Parse(input, nullptr); !cms) {
            s.Fail(kQELError_CorruptData);
        } else {
            switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
            case NID_pkcs7_enveloped:
            case NID_id_smime_ct_authEnvelopedData: Enveloped(s, cms.get()); break;
            case NID_pkcs7_signed: Signed(s, cms.get()); break;
            default: s.Fail(kQELError_Unrecognized); break;
            }
        }
    } catch (...) {
        s.result = {};
        s.Fail(kQELError_OutOfMemory);
    }
    ERR_clear_error();
    return s.result;
}

}  // namespace qel::sdk
