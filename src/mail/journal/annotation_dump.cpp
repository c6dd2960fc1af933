// Annotation records in the debug journal: what decrypting and verifying
// found. Signer identity and key facts only; no content.
#include "mail/journal/mail_dumps.h"

#include "core/journal/journal.h"
#include "mail/tree/mail_annotation.h"

u64 QELDBG_QELMailAnnotationData(u64 parent, QELMailAnnotation* annotation)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || annotation == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("annotation", parent);
    QELDBG_SetBoolean(node, "encrypted", QELMailIsAnnotationEncrypted(annotation) != 0);
    QELDBG_SetInteger(node, "encoding", static_cast<i32>(QELMailGetAnnotationEncodingFormat(annotation)));
    if (QELMailIsAnnotationSigned(annotation)) {
        QELDBG_SetBoolean(node, "signed", true);
        QELDBG_SetBoolean(node, "mismatched-key", QELMailIsAnnotationMismatchedKey(annotation) != 0);
        QELDBG_SetBoolean(node, "known-key", QELMailIsAnnotationKnownKey(annotation) != 0);
        QELDBG_SetText(node, "user-id", QELMailPeekAnnotationSigUserIDNameUTF8(annotation));
        QELDBG_SetText(node, "issuer", QELMailPeekAnnotationIssuerUTF8(annotation));
        QELDBG_SetText(node, "email", QELMailPeekAnnotationSigEmail(annotation));
        QELDBG_SetText(node, "abbr", QELMailPeekAnnotationKeyIDString(annotation));
        QELDBG_SetText(node, "full", QELMailPeekAnnotationFullKeyIDString(annotation));
        QELDBG_SetInteger(node, "version", static_cast<i32>(QELMailGetAnnotationVersion(annotation)));
        QELDBG_SetInteger(node, "algorithm", static_cast<i32>(QELMailGetAnnotationAlgorithm(annotation)));
        QELDBG_SetInteger(node, "hash-algorithm",
                          static_cast<i32>(QELMailGetAnnotationHashAlgorithm(annotation)));
        QELDBG_SetBoolean(node, "checked", QELMailIsAnnotationChecked(annotation) != 0);
        QELDBG_SetBoolean(node, "verified", QELMailIsAnnotationVerified(annotation) != 0);
        QELDBG_SetBoolean(node, "revoked", QELMailIsAnnotationKeyRevoked(annotation) != 0);
        QELDBG_SetBoolean(node, "disabled", QELMailIsAnnotationKeyDisabled(annotation) != 0);
        QELDBG_SetBoolean(node, "expired", QELMailIsAnnotationKeyExpired(annotation) != 0);
        QELDBG_SetBoolean(node, "keyMeetsValidityThreshold",
                          QELMailIsAnnotationKeyMeetsValidityThreshold(annotation) != 0);
        QELDBG_SetInteger(node, "keyValidity", static_cast<i32>(QELMailGetAnnotationKeyValidity(annotation)));
        QELDBG_SetInteger(node, "creationTime", static_cast<i32>(QELMailGetAnnotationCreationTime(annotation)));
        QELDBG_SetInteger(node, "expirationPeriod",
                          static_cast<i32>(QELMailGetAnnotationExpirationPeriod(annotation)));
    }
    QELDBG_EndNode(node);
    return node;
}
