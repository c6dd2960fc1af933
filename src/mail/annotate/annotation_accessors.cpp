// Accessors of annotation records; a missing record answers 0 or null.
#include "mail/tree/mail_annotation.h"

u8 QELMailIsAnnotationEncrypted(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->encrypted : 0;
}

u32 QELMailGetAnnotationEncodingFormat(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->securityFormat : 0;
}

u32 QELMailGetAnnotationCipherAlgorithm(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->cipherAlgorithm : 0;
}

u8 QELMailIsAnnotationSigned(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->isSigned : 0;
}

u8 QELMailIsAnnotationMismatchedKey(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->mismatchedKey : 0;
}

u8 QELMailIsAnnotationKnownKey(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->knownKey : 0;
}

u32 QELMailGetAnnotationVersion(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->version : 0;
}

u32 QELMailGetAnnotationAlgorithm(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->algorithm : 0;
}

u32 QELMailGetAnnotationHashAlgorithm(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->hashAlgorithm : 0;
}

u8 QELMailIsAnnotationChecked(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->checked : 0;
}

u8 QELMailIsAnnotationVerified(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->verified : 0;
}

u8 QELMailIsAnnotationKeyRevoked(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyRevoked : 0;
}

u8 QELMailIsAnnotationKeyDisabled(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyDisabled : 0;
}

u8 QELMailIsAnnotationKeyExpired(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyExpired : 0;
}

u8 QELMailIsAnnotationKeyMeetsValidityThreshold(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyMeetsValidityThreshold : 0;
}

u32 QELMailGetAnnotationKeyValidity(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyValidity : 0;
}

QELTime QELMailGetAnnotationCreationTime(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->creationTime : 0;
}

u32 QELMailGetAnnotationExpirationPeriod(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->expirationPeriod : 0;
}

const char* QELMailPeekAnnotationSigUserIDNameUTF8(const QELMailAnnotation* annotation)
{
    return annotation && annotation->signerName ? annotation->signerName->c_str() : nullptr;
}

const char* QELMailPeekAnnotationIssuerUTF8(const QELMailAnnotation* annotation)
{
    return annotation && annotation->issuer ? annotation->issuer->c_str() : nullptr;
}

const char* QELMailPeekAnnotationSigEmail(const QELMailAnnotation* annotation)
{
    return annotation && annotation->signerEmail ? annotation->signerEmail->c_str() : nullptr;
}

const char* QELMailPeekAnnotationKeyIDString(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->keyIDString : nullptr;
}

const char* QELMailPeekAnnotationQualifiedKeyIDString(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->qualifiedKeyIDString : nullptr;
}

const char* QELMailPeekAnnotationFullKeyIDString(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->fullKeyIDString : nullptr;
}

QELKeyID QELMailGetAnnotationEncryptionKeyID(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->encryptionKeyID : QELKeyID{};
}

QELKeyID QELMailGetAnnotationSigningKeyID(const QELMailAnnotation* annotation)
{
    return annotation ? annotation->signingKeyID : QELKeyID{};
}

QELMailAnnotation* QELMailClearAnnotationEncrypted(QELMailAnnotation* annotation)
{
    if (annotation)
        annotation->encrypted = 0;
    return annotation;
}

QELMailAnnotation* QELMailSetAnnotationEncodingFormat(QELMailAnnotation* annotation, u32 format)
{
    if (annotation)
        annotation->securityFormat = format;
    return annotation;
}
