// Annotation records: life cycle, cloning, merging and comparison.
#include "mail/tree/mail_annotation.h"

#include "core/log/logging.h"
#include "mail/tree/mail_tree_support.h"

#include <cstring>
#include <new>

using namespace qelmail;

QELMailAnnotation* QELMailNewAnnotation()
{
    return new (std::nothrow) QELMailAnnotation();
}

void QELMailFreeAnnotation(QELMailAnnotation* annotation)
{
    QELMailClearAnnotation(annotation);
    delete annotation;
}

void QELMailFreeAndNullifyAnnotation(QELMailAnnotation** holder)
{
    if (holder == nullptr || *holder == nullptr)
        return;
    QELMailFreeAnnotation(*holder);
    *holder = nullptr;
}

void QELMailClearAnnotation(QELMailAnnotation* annotation)
{
    if (annotation == nullptr)
        return;
    QELMailClearAnnotationSignatureData(annotation);
    QELMailClearAnnotationEncryptionData(annotation);
    *annotation = QELMailAnnotation();
}

QELError QELMailClearAnnotationSignatureData(QELMailAnnotation* annotation)
{
    if (annotation == nullptr)
        return 0;
    annotation->signerName.reset();
    annotation->issuer.reset();
    annotation->signerEmail.reset();
    annotation->keyIDString[0] = 0;
    annotation->qualifiedKeyIDString[0] = 0;
    annotation->fullKeyIDString[0] = 0;
    annotation->isSigned = 0;
    annotation->signingKeyID = QELKeyID{};
    return 0;
}

QELError QELMailClearAnnotationEncryptionData(QELMailAnnotation* annotation)
{
    if (annotation == nullptr)
        return 0;
    annotation->encrypted = 0;
    annotation->encryptionKeyID = QELKeyID{};
    annotation->cipherAlgorithm = 0;
    return 0;
}

QELError QELMailCloneAnnotationEncryptionData(const QELMailAnnotation* from, QELMailAnnotation* to)
{
    if (from == nullptr || to == nullptr)
        return 0;
    to->encrypted = from->encrypted;
    to->encryptionKeyID = from->encryptionKeyID;
    to->cipherAlgorithm = from->cipherAlgorithm;
    return 0;
}

QELError QELMailCloneAnnotationSignatureData(const QELMailAnnotation* from, QELMailAnnotation* to)
{
    if (from == nullptr || to == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailCloneAnnotationSignatureData bad parameters");
    const QELError error = Guard([&]() -> QELError {
        to->signerName = from->signerName;
        to->issuer = from->issuer;
        to->signerEmail = from->signerEmail;
        return 0;
    });
    if (error)
        return QELProxyLogResult(error, "QELMailCloneAnnotationSignatureData strings");
    to->isSigned = from->isSigned;
    to->knownKey = from->knownKey;
    to->securityFormat = from->securityFormat;
    to->mismatchedKey = from->mismatchedKey;
    std::memcpy(to->keyIDString, from->keyIDString, sizeof to->keyIDString);
    std::memcpy(to->qualifiedKeyIDString, from->qualifiedKeyIDString, sizeof to->qualifiedKeyIDString);
    std::memcpy(to->fullKeyIDString, from->fullKeyIDString, sizeof to->fullKeyIDString);
    to->version = from->version;
    to->algorithm = from->algorithm;
    to->hashAlgorithm = from->hashAlgorithm;
    to->checked = from->checked;
    to->verified = from->verified;
    to->keyRevoked = from->keyRevoked;
    to->keyDisabled = from->keyDisabled;
    to->keyExpired = from->keyExpired;
    to->keyMeetsValidityThreshold = from->keyMeetsValidityThreshold;
    to->keyValidity = from->keyValidity;
    to->creationTime = from->creationTime;
    to->expirationPeriod = from->expirationPeriod;
    to->signingKeyID = from->signingKeyID;
    return 0;
}

QELMailAnnotation* QELMailCloneAnnotation(const QELMailAnnotation* annotation)
{
    if (annotation == nullptr)
        return nullptr;
    QELMailAnnotationPtr clone(QELMailNewAnnotation());
    if (!clone)
        return nullptr;
    QELMailCloneAnnotationEncryptionData(annotation, clone.get());
    if (QELMailCloneAnnotationSignatureData(annotation, clone.get()))
        return nullptr;
    return clone.release();
}

u32 QELMailMergeAnnotation(QELMailAnnotation* into, const QELMailAnnotation* from)
{
    if (into == nullptr || from == nullptr || (into->isSigned && from->isSigned))
        return 0;
    if (from->encrypted && !into->encrypted)
        QELMailCloneAnnotationEncryptionData(from, into);
    if (!from->isSigned)
        return 1;
    QELMailClearAnnotationSignatureData(into);
    return QELMailCloneAnnotationSignatureData(from, into) == 0;
}

namespace {

bool sSameSignatureOutcome(const QELMailAnnotation* a, const QELMailAnnotation* b, u32 tolerance)
{
    const time_t timeA = QELGetStdTimeFromQELTime(a->creationTime);
    const time_t timeB = QELGetStdTimeFromQELTime(b->creationTime);
    const time_t difference = timeA > timeB ? timeA - timeB : timeB - timeA;
    return difference <= static_cast<time_t>(tolerance) && a->mismatchedKey == b->mismatchedKey &&
           a->knownKey == b->knownKey && a->algorithm == b->algorithm &&
           a->hashAlgorithm == b->hashAlgorithm && a->checked == b->checked &&
           a->verified == b->verified && a->keyRevoked == b->keyRevoked &&
           a->keyDisabled == b->keyDisabled && a->keyExpired == b->keyExpired &&
           a->keyMeetsValidityThreshold == b->keyMeetsValidityThreshold &&
           a->keyValidity == b->keyValidity && a->expirationPeriod == b->expirationPeriod;
}

} // namespace

u32 QELMailCompareAnnotations(const QELMailAnnotation* a, const QELMailAnnotation* b,
                              u32 toleranceSeconds)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (a == b)
        return 1;
    if (a->encrypted != b->encrypted || a->securityFormat != b->securityFormat ||
        a->isSigned != b->isSigned)
        return 0;
    if (a->isSigned && !sSameSignatureOutcome(a, b, toleranceSeconds))
        return 0;
    // Results of different signing keys never read as one: a group of them
    // would show one signer's key for both.
    if (a->isSigned && QELCompareKeyIDs(&a->signingKeyID, &b->signingKeyID) != 0)
        return 0;
    if (a->signerName && b->signerName && *a->signerName != *b->signerName)
        return 0;
    if (a->issuer && b->issuer)
        return *a->issuer == *b->issuer;
    return 1;
}
