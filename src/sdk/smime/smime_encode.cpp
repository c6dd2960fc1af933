#include "sdk/smime/smime_encode.h"

#include <openssl/err.h>

#include "sdk/base/cleanse.h"
#include "sdk/options/output_buffer.h"
#include "sdk/keys/x509_cert.h"

namespace qel::sdk {
namespace {

// The records of the keys, copied under their databases' locks; the records
// themselves never change, so the crypto runs without the locks.
std::shared_ptr<const X509Material> MaterialOf(const QELKeyDBObj* key)
{
    KeyDBLock lock(key->db->mutex);
    return key->primary->x509;
}

bool Usable(const QELKeyDBObj* key)
{
    KeyDBLock lock(key->db->mutex);
    const QELKeyDBObj* primary = key->primary;
    return primary->x509 && primary->canEncrypt && !primary->disabled &&
           X509_cmp_current_time(X509_get0_notBefore(primary->x509->cert.get())) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(primary->x509->cert.get())) > 0;
}

const EVP_CIPHER* ContentCipher(u32 algorithm)
{
    switch (algorithm) {
    case kQELCipherAlgorithm_AES128: return EVP_aes_128_cbc();
    case kQELCipherAlgorithm_AES192: return EVP_aes_192_cbc();
    case kQELCipherAlgorithm_AES256: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

QELError WriteDER(CMS_ContentInfo* cms, std::vector<u8>& out)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_CMS_bio(bio.get(), cms) != 1)
        return kQELError_OutOfMemory;
    const auto bytes = BioBytes(bio.get());
    out.assign(bytes.begin(), bytes.end());
    return kQELError_NoErr;
}

QELError Finish(QELError error)
{
    ERR_clear_error();
    return error;
}

const Option* SignerOf(const Option& signWithKey)
{
    return LastOf(signWithKey.children, OptionKind::SMIMESigner);
}

}  // namespace

QELError SMIMESignDetached(std::span<const u8> input, const QELKeyDBObj* key,
                           const QELKeyDBObj* certificate, std::vector<u8>& out)
{
    const auto signing = MaterialOf(key);
    const auto sent = certificate ? MaterialOf(certificate) : signing;
    if (!signing || !sent)
        return kQELError_BadParameters;
    if (!signing->privateKey)
        return kQELError_NoSecretKey;
    X509* cert = sent->cert.get();
    EVP_PKEY* pkey = signing->privateKey.get();
    if (X509_check_private_key(cert, pkey) != 1)
        return Finish(kQELError_BadParameters);
    BioPtr in = ReadBio(input);
    constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CMSPtr cms(in ? CMS_sign_ex(nullptr, nullptr, nullptr, nullptr, kFlags, nullptr, nullptr) : nullptr);
    if (!cms)
        return Finish(kQELError_OutOfMemory);
    if (CMS_add1_signer(cms.get(), cert, pkey, EVP_sha256(), kFlags) == nullptr)
        return Finish(kQELError_KeyUnusable);
    if (CMS_final(cms.get(), in.get(), nullptr, kFlags) != 1)
        return Finish(kQELError_InternalError);
    return Finish(WriteDER(cms.get(), out));
}

QELError SMIMEEncrypt(std::span<const u8> input, const std::vector<QELKeyDBObj*>& recipients,
                      u32 cipher, std::vector<u8>& out)
{
    if (recipients.empty())
        return kQELError_BadParameters;
    const EVP_CIPHER* contentCipher = ContentCipher(cipher);
    if (contentCipher == nullptr)
        return kQELError_BadParameters;
    CertStackPtr certs(sk_X509_new_null());
    if (!certs)
        return kQELError_OutOfMemory;
    for (const QELKeyDBObj* key : recipients) {
        if (!Usable(key))
            return kQELError_KeyUnusable;
        X509* cert = MaterialOf(key)->cert.get();
        if (X509_up_ref(cert) != 1 || sk_X509_push(certs.get(), cert) <= 0)
            return kQELError_OutOfMemory;
    }
    BioPtr in = ReadBio(input);
    CMSPtr cms(in ? CMS_encrypt_ex(certs.get(), in.get(), contentCipher, CMS_BINARY, nullptr, nullptr)
                  : nullptr);
    if (!cms)
        return Finish(kQELError_KeyUnusable);
    return Finish(WriteDER(cms.get(), out));
}

bool IsSMIMEEncode(const std::vector<Option>& options)
{
    const u32 format = ValueOf(options, OptionKind::OutputFormat, 1);
    return format == kFormatSMIMEDetachedSignature || format == kFormatSMIMEEnvelopedData;
}

QELError EncodeSMIMECall(QELContext* context, const std::vector<Option>& options)
{
    const Option* output = LastOf(options, OptionKind::AllocatedOutputBuffer);
    const Option* detached = LastOf(options, OptionKind::DetachedSig);
    if (output == nullptr || (detached != nullptr && !detached->children.empty()) ||
        !OnlyKinds(options, {OptionKind::InputBuffer, OptionKind::AllocatedOutputBuffer,
                             OptionKind::EventHandler, OptionKind::OutputFormat, OptionKind::DataIsASCII,
                             OptionKind::OutputLineEndType, OptionKind::DetachedSig, OptionKind::SignWithKey,
                             OptionKind::EncryptToKeySet, OptionKind::EncryptToKeyDBObj,
                             OptionKind::ArmorOutput, OptionKind::CharsetString, OptionKind::CipherAlgorithm,
                             OptionKind::PassphraseBuffer}))
        return kQELError_BadParameters;
    std::vector<u8> out;
    QELError error = RunSMIMEEncode(options, ValueOf(options, OptionKind::OutputFormat, 1), out);
    if (error == kQELError_NoErr)
        error = DeliverOutput(*output, context, out);
    Cleanse(out.data(), out.size());
    return error;
}

QELError RunSMIMEEncode(const std::vector<Option>& options, u32 format, std::vector<u8>& out)
{
    const Option* input = LastOf(options, OptionKind::InputBuffer);
    if (input == nullptr)
        return kQELError_BadParameters;
    const std::span<const u8> data(static_cast<const u8*>(input->data), input->length);
    if (format == kFormatSMIMEDetachedSignature) {
        const Option* sign = LastOf(options, OptionKind::SignWithKey);
        if (sign == nullptr || LastOf(options, OptionKind::DetachedSig) == nullptr ||
            LastOf(options, OptionKind::EncryptToKeySet) != nullptr)
            return kQELError_BadParameters;
        const Option* signer = SignerOf(*sign);
        return SMIMESignDetached(data, sign->object, signer ? signer->object : nullptr, out);
    }
    if (format != kFormatSMIMEEnvelopedData || LastOf(options, OptionKind::SignWithKey) != nullptr)
        return kQELError_BadParameters;
    std::vector<QELKeyDBObj*> recipients;
    for (const Option& option : options) {
        if (option.kind == OptionKind::EncryptToKeySet) {
            KeyDBLock lock(option.set.get()->db.get()->mutex);
            recipients.insert(recipients.end(), option.set.get()->keys.begin(), option.set.get()->keys.end());
        } else if (option.kind == OptionKind::EncryptToKeyDBObj) {
            recipients.push_back(option.object->primary);
        }
    }
    const u32 cipher = ValueOf(options, OptionKind::CipherAlgorithm, kQELCipherAlgorithm_AES256);
    return SMIMEEncrypt(data, recipients, cipher, out);
}

}  // namespace qel::sdk
