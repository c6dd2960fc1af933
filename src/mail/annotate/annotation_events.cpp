// Annotation records from decryption and signature events.
#include "mail/annotate/annotation_events.h"

#include "core/log/logging.h"
#include "mail/address/address_match.h"
#include "mail/address/key_addresses.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree_support.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace qelmail;

namespace {

struct DataDeleter {
    void operator()(void* data) const { QELFreeData(data); }
};

// A text property of a key object; none when the crypto layer has none.
std::optional<std::string> sTextProperty(QELKeyDBObj* object, u32 property)
{
    void* data = nullptr;
    u32 length = 0;
    const QELError error = QELGetKeyDBObjAllocatedDataProperty(object, property, &data, &length);
    std::unique_ptr<void, DataDeleter> owned(data);
    if (error || data == nullptr)
        return std::nullopt;
    const char* text = static_cast<const char*>(data);
    size_t size = 0;
    while (size < length && text[size] != 0)
        ++size;
    return std::string(text, size);
}

std::optional<std::string> sPrimaryUserIDName(QELKeyDBObj* key)
{
    u32 length = 0;
    if (QELGetPrimaryUserIDName(key, nullptr, 0, &length) != 0 || length == 0)
        return std::nullopt;
    std::string name(length, '\0');
    if (QELGetPrimaryUserIDName(key, name.data(), length, &length) != 0)
        return std::nullopt;
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    return name;
}

// The abbreviated and full texts of the signing key ID.
QELError sFormKeyIDStrings(QELMailAnnotation* a)
{
    QELError error = QELGetKeyIDString(&a->signingKeyID, 1, a->keyIDString, sizeof a->keyIDString);
    const QELError full =
        QELGetKeyIDString(&a->signingKeyID, 2, a->fullKeyIDString, sizeof a->fullKeyIDString);
    return error ? error : full;
}

// "primary:signing" when a subkey signed.
void sFormQualifiedKeyID(QELMailAnnotation* a, QELKeyDBObj* primary, QELKeyDBObj* signingKey)
{
    QELKeyID primaryID{};
    char text[kQELMailKeyIDStringSize] = {};
    if (primary == signingKey || QELGetKeyID(primary, &primaryID) != 0 ||
        QELGetKeyIDString(&primaryID, 1, text, sizeof text) != 0)
        return;
    std::snprintf(a->qualifiedKeyIDString, sizeof a->qualifiedKeyIDString, "%s:%s", text, a->keyIDString);
}

void sCopyOutcome(QELMailAnnotation* a, const QELEventSignatureData& data)
{
    a->checked = data.checked;
    a->verified = data.verified;
    a->keyRevoked = data.keyRevoked;
    a->keyDisabled = data.keyDisabled;
    a->keyExpired = data.keyExpired;
    a->keyMeetsValidityThreshold = data.keyMeetsValidityThreshold;
    a->keyValidity = data.keyValidity;
    a->creationTime = data.creationTime;
    a->expirationPeriod = data.expirationPeriod;
    a->hashAlgorithm = data.hashAlgorithm;
}

void sSetSignerName(QELMailAnnotation* a, QELKeyDBObj* primary, QELKeyDBObj* bestUserID, u8 exact)
{
    if (bestUserID == nullptr) {
        a->signerName = sPrimaryUserIDName(primary);
    } else if (exact && a->signerEmail) {
        if (auto name = sTextProperty(bestUserID, kQELKeyProperty_CommonName))
            a->signerName = *name + " <" + *a->signerEmail + ">";
    } else {
        a->signerName = sTextProperty(bestUserID, kQELKeyProperty_Name);
    }
}

// The issuer of the first X.509 certificate in the signing key's set.
void sSetIssuer(QELMailAnnotation* a, QELKeyDBObj* signingKey)
{
    std::unique_ptr<QELKeyIter, QELMailKeyIterDeleter> iter(QELMailNewPrimaryKeyIterInt(signingKey));
    QELKeyDBObj* key = nullptr;
    while (iter && QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_Key, &key) == 0) {
        QELKeyDBObj* userID = nullptr;
        while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_UserID, &userID) == 0) {
            QELKeyDBObj* signature = nullptr;
            while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_Signature, &signature) == 0) {
                u8 isX509 = 0;
                if (QELGetKeyDBObjBooleanProperty(signature, kQELKeyProperty_IsX509, &isX509) == 0 && isX509) {
                    a->issuer = sTextProperty(signature, kQELKeyProperty_IssuerLongName);
                    return;
                }
            }
        }
    }
}

QELError sFromSignature(const QELEventSignatureData& data, const char* sender, QELMailAnnotation* a)
{
    const u8 smime = a->securityFormat == kQELMailSecurityFormat_SMIME;
    QELMailClearAnnotationSignatureData(a);
    a->isSigned = 1;
    a->mismatchedKey = 1;
    a->signingKeyID = data.signingKeyID;
    // The outcome is always the event's own, so nothing of an earlier
    // signature held in this record survives (an unknown key never reads as
    // verified).
    sCopyOutcome(a, data);
    QELKeyDBObj* signingKey = data.signingKey;
    if (signingKey == nullptr) {
        a->knownKey = 0;
        a->signerName = "Unknown Key";
    } else {
        a->knownKey = 1;
        sFormKeyIDStrings(a);
        QELKeyDBObj* primary = QELPeekKeyDBObjKey(signingKey);
        if (primary == nullptr)
            primary = signingKey;
        sFormQualifiedKeyID(a, primary, signingKey);
        u8 exact = 0;
        QELKeyDBObj* best = nullptr;
        if (sender) {
            if (QELError error = sMatchEmailToKey(sender, primary, smime, exact, &best, nullptr, &a->signerEmail))
                return error;
            if (exact)
                a->mismatchedKey = 0;
        }
        sSetSignerName(a, primary, best, exact);
        if (QELGetKeyDBObjNumericProperty(signingKey, kQELKeyProperty_Algorithm, &a->algorithm) == 0)
            QELGetKeyDBObjNumericProperty(signingKey, kQELKeyProperty_Version, &a->version);
        if (smime)
            sSetIssuer(a, signingKey);
    }
    return a->issuer ? 0 : sFormKeyIDStrings(a);
}

} // namespace

QELError QELMailSetAnnotationFromSignatureEvent(QELContext* context, QELEvent* event,
                                                const char* senderAddress,
                                                QELMailAnnotation* annotation)
{
    (void)context;
    if (annotation == nullptr || event == nullptr || event->type != kQELEvent_Signature ||
        annotation->securityFormat == 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetAnnotationFromSignatureEvent bad parameters");
    const QELError error =
        Guard([&]() { return sFromSignature(event->data.signatureData, senderAddress, annotation); });
    return error ? QELProxyLogResult(error, "QELMailSetAnnotationFromSignatureEvent") : 0;
}

QELError QELMailSetAnnotationFromDecryptEvent(QELContext* context, QELEvent* event,
                                              QELMailAnnotation* annotation)
{
    (void)context;
    if (annotation == nullptr || event == nullptr || event->type != kQELEvent_Decryption ||
        annotation->securityFormat == 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetAnnotationFromDecryptEvent bad parameters");
    const QELEventDecryptionData& data = event->data.decryptionData;
    annotation->encryptionKeyID = QELKeyID{};
    annotation->encrypted = 1;
    annotation->cipherAlgorithm = data.cipherAlgorithm;
    if (data.keyIDCount != 0 && data.keyIDs != nullptr)
        annotation->encryptionKeyID = data.keyIDs[0];
    return 0;
}
