// Signature status flags of a result.
#include "mail/annotate/annotation_status.h"

#include "mail/tree/mail_annotation.h"

namespace {

u32 sProblem(const QELMailAnnotation& a)
{
    if (!a.knownKey)
        return kQELMailSignatureProblemUnknownKey;
    if (a.keyRevoked)
        return kQELMailSignatureProblemRevoked;
    if (a.keyExpired)
        return kQELMailSignatureProblemExpired;
    if (a.keyValidity != 3)
        return kQELMailSignatureProblemUnverified;
    if (a.mismatchedKey)
        return a.verified ? kQELMailSignatureProblemMismatched : kQELMailSignatureProblemUnverified;
    return kQELMailSignatureProblemNone;
}

} // namespace

u32 QELMailGetSignatureStatusFlags(const QELMailAnnotation* annotation)
{
    if (annotation == nullptr || annotation->securityFormat == 0)
        return 0;
    if (annotation->securityFormat == kQELMailSecurityFormat_None && (annotation->encrypted || annotation->isSigned))
        return 0;
    if (!annotation->isSigned)
        return kQELMailSignatureStatusUnsigned;
    const u32 status = annotation->verified ? kQELMailSignatureStatusGood : kQELMailSignatureStatusBad;
    return status | sProblem(*annotation);
}

bool QELMailIsSignatureStatusImperfect(u32 flags)
{
    return (flags & kQELMailSignatureStatusMask) == kQELMailSignatureStatusBad ||
           (flags & kQELMailSignatureProblemMask) != 0;
}
