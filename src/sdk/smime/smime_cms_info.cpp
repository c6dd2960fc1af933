#include "sdk/smime/smime_cms_info.h"

#include <openssl/objects.h>

#include "sdk/base/ossl_ptr.h"
#include "sdk/keys/x509_cert.h"

namespace qel::sdk {
namespace {

QELKeyID IDOf(const ASN1_OCTET_STRING* keyID, const X509_NAME* issuer, const ASN1_INTEGER* serial)
{
    if (keyID != nullptr)
        return SubjectKeyIdentifierID(keyID);
    return IssuerSerialKeyID(issuer, serial);
}

// A cursor over DER: enough to step to the content-encryption algorithm,
// which OpenSSL offers no getter for.
class DERCursor {
public:
    DERCursor(const u8* at, long length) : at_(at), end_(at + length) {}

    // Reads one header; the cursor then stands at its contents.
    bool Header(int& tag, int& klass, long& length)
    {
        const unsigned char* p = at_;
        const int flags = ASN1_get_object(&p, &length, &tag, &klass, end_ - at_);
        if ((flags & 0x80) != 0 || (flags & 0x01) != 0)  // error, or indefinite length
            return false;
        at_ = p;
        return true;
    }
    bool Enter(int wantTag, int wantClass)
    {
        int tag = 0, klass = 0;
        long length = 0;
        return Header(tag, klass, length) && tag == wantTag && klass == wantClass;
    }
    bool Skip()
    {
        int tag = 0, klass = 0;
        long length = 0;
        if (!Header(tag, klass, length) || length > end_ - at_)
            return false;
        at_ += length;
        return true;
    }
    // True when the next element is context tag [n] (without reading it).
    bool NextIsContext(int n) const
    {
        const unsigned char* p = at_;
        long length = 0;
        int tag = 0, klass = 0;
        const int flags = ASN1_get_object(&p, &length, &tag, &klass, end_ - at_);
        return (flags & 0x80) == 0 && klass == V_ASN1_CONTEXT_SPECIFIC && tag == n;
    }
    int ReadOIDNid()
    {
        const unsigned char* p = at_;
        ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, end_ - at_);
        if (obj == nullptr)
            return NID_undef;
        const int nid = OBJ_obj2nid(obj);
        ASN1_OBJECT_free(obj);
        return nid;
    }

private:
    const u8* at_;
    const u8* end_;
};

int ContentCipherNID(CMS_ContentInfo* cms)
{
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    if (length <= 0)
        return NID_undef;
    DERCursor c(der, length);
    // ContentInfo { contentType, [0] { (Auth)EnvelopedData { version,
    // [0] originatorInfo OPTIONAL, recipientInfos, encryptedContentInfo {
    // contentType, contentEncryptionAlgorithm { algorithm, ... } } } } }
    int nid = NID_undef;
    if (c.Enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) && c.Skip() && c.Enter(0, V_ASN1_CONTEXT_SPECIFIC) &&
        c.Enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) && c.Skip() && (!c.NextIsContext(0) || c.Skip()) &&
        c.Skip() && c.Enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) && c.Skip() &&
        c.Enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL))
        nid = c.ReadOIDNid();
    OPENSSL_free(der);
    return nid;
}

}  // namespace

std::vector<QELKeyID> RecipientKeyIDs(CMS_ContentInfo* cms)
{
    std::vector<QELKeyID> ids;
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        ASN1_OCTET_STRING* keyID = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        switch (CMS_RecipientInfo_type(info)) {
        case CMS_RECIPINFO_TRANS:
            if (CMS_RecipientInfo_ktri_get0_signer_id(info, &keyID, &issuer, &serial) == 1)
                ids.push_back(IDOf(keyID, issuer, serial));
            break;
        case CMS_RECIPINFO_AGREE: {
            STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
            for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k) {
                keyID = nullptr;
                issuer = nullptr;
                serial = nullptr;
                if (CMS_RecipientEncryptedKey_get0_id(sk_CMS_RecipientEncryptedKey_value(keys, k), &keyID,
                                                      nullptr, nullptr, &issuer, &serial) == 1)
                    ids.push_back(IDOf(keyID, issuer, serial));
            }
            break;
        }
        default:
            break;
        }
    }
    return ids;
}

QELKeyID SignerKeyID(CMS_SignerInfo* signer)
{
    ASN1_OCTET_STRING* keyID = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(signer, &keyID, &issuer, &serial) != 1)
        return QELKeyID{};
    return IDOf(keyID, issuer, serial);
}

std::optional<u32> ContentCipherOf(CMS_ContentInfo* cms)
{
    switch (ContentCipherNID(cms)) {
    case NID_aes_128_cbc:
    case NID_aes_128_gcm: return kQELCipherAlgorithm_AES128;
    case NID_aes_192_cbc:
    case NID_aes_192_gcm: return kQELCipherAlgorithm_AES192;
    case NID_aes_256_cbc:
    case NID_aes_256_gcm: return kQELCipherAlgorithm_AES256;
    case NID_des_ede3_cbc: return kQELCipherAlgorithm_TripleDES;
    case NID_rc2_cbc:
    case NID_des_cbc: return kQELCipherAlgorithm_WeakSMIME;
    default: return std::nullopt;
    }
}

u32 HashAlgorithmOfNID(int nid)
{
    switch (nid) {
    case NID_md5: return 1;
    case NID_sha1: return kQELHashAlgorithm_SHA1;
    case NID_sha256: return kQELHashAlgorithm_SHA256;
    case NID_sha384: return kQELHashAlgorithm_SHA384;
    case NID_sha512: return kQELHashAlgorithm_SHA512;
    case NID_sha224: return kQELHashAlgorithm_SHA224;
    default: return 0;
    }
}

}  // namespace qel::sdk
