// The walk below a multipart or an embedded message.
#include "mail/decrypt/decrypt_walk.h"
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/secure/secured_parts.h"
#include "mail/walk/part_predicates.h"

#include <strings.h>

#include <algorithm>
#include <vector>

namespace {

bool sMovedHere(const QELMailDecryptAndVerifyContext* context, const QELMailPart* part)
{
    return std::find(context->movedCompanions.begin(), context->movedCompanions.end(), part) !=
           context->movedCompanions.end();
}

// A part normalisation moved into the alternative that holds nothing
// secured is no alternative of the decrypted body: it goes back after the
// alternative, so that no received part disappears. With no place there it
// is doomed as before.
void sKeepAfter(QELMailPart* alternative, const std::vector<QELMailPart*>& companions)
{
    QELMailPart* parent = QELMailPeekPartParent(alternative);
    u32 index = 0;
    while (parent != nullptr && index < QELMailGetPartMultipartCount(parent) &&
           QELMailPeekPartMultipartSubPart(parent, index) != alternative)
        ++index;
    for (QELMailPart* companion : companions) {
        u8 secured = 1;
        const bool movable = parent != nullptr && index < QELMailGetPartMultipartCount(parent) &&
                             QELMailIsPartSecured(companion, 1, 1, &secured) == 0 && !secured;
        if (!movable) {
            QELMailDoomPart(companion, 1);
            continue;
        }
        QELMailRemovePart(companion);
        if (QELMailInsertChildPart(parent, ++index, companion, 0) != 0) {
            QELMailDeletePart(companion);
            --index;
        }
    }
    if (parent != nullptr && !companions.empty()) {
        QELMailInvalidatePartCache(parent);
        QELMailInvalidatePartCache(alternative);
    }
}

// An alternative keeps only what was decrypted: once a member changed, the
// members that did not (attachments aside) are doomed; what normalisation
// moved there is kept beside it.
QELError sDecryptAndVerifyAlternative(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    QELMailPart* multipart = *part;
    std::vector<QELMailPart*> unchanged;
    std::vector<QELMailPart*> companions;
    bool anyChanged = false;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(multipart); ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
        const bool moved = sMovedHere(context, child);
        u8 childChanged = 0;
        if (QELError error = sDecryptAndVerifyPart(context, &child, &childChanged))
            return error;
        if (childChanged) {
            if (!anyChanged) {
                for (QELMailPart* earlier : unchanged)
                    QELMailDoomPart(earlier, 1);
            }
            anyChanged = true;
            continue;
        }
        if (child == nullptr || QELMailGetPartIsAttachmentFlag(child))
            continue;
        if (moved)
            companions.push_back(child);
        else if (anyChanged)
            QELMailDoomPart(child, 1);
        else
            unchanged.push_back(child);
    }
    *changed = anyChanged ? 1 : 0;
    if (anyChanged)
        sKeepAfter(multipart, companions);
    QELMailReplaceMultipartWithOnlyChild(part, 0);
    return 0;
}

// Children that a child's replacement put in its place are not walked
// again: the index moves past them.
QELError sDecryptAndVerifyChildren(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    QELMailPart* multipart = *part;
    bool anyChanged = false;
    u32 i = 0;
    while (i < QELMailGetPartMultipartCount(multipart)) {
        const i64 before = QELMailGetPartMultipartCount(multipart);
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
        u8 childChanged = 0;
        if (QELError error = sDecryptAndVerifyPart(context, &child, &childChanged))
            return error;
        anyChanged = anyChanged || childChanged;
        const i64 next = i64{i} + 1 + (i64{QELMailGetPartMultipartCount(multipart)} - before);
        // A child that removed itself leaves the next one at the same index.
        i = next > i64{i} ? static_cast<u32>(next) : i;
    }
    *changed = anyChanged ? 1 : 0;
    if (QELMailIsPartMultipartMixed(multipart))
        QELMailReplaceMultipartWithOnlyChild(part, 0);
    return 0;
}

bool sProtocolIs(QELMailPart* part, const char* protocol)
{
    QELMailHeaderParameter* parameter = QELMailPeekPartHeaderParameter(part, "Content-Type", "protocol");
    const char* value = QELMailPeekPartHeaderParameterValue(parameter);
    return value != nullptr && strcasecmp(value, protocol) == 0;
}

// The protocol names the kind of signature; others are left as they are.
QELError sDecryptAndVerifySignedMultipart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    if (sProtocolIs(*part, "application/pgp-signature"))
        return sDecryptAndVerifyQELMIMEPart(context, part, 1, changed);
    if (sProtocolIs(*part, "application/pkcs7-signature") || sProtocolIs(*part, "application/x-pkcs7-signature"))
        return sDecryptAndVerifySMIMEPart(context, part, 1, changed);
    return 0;
}

} // namespace

QELError sDecryptAndVerifyMultipartPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    // multipart/signed and multipart/encrypted are whole structures of
    // their own; they are not walked as containers.
    if (QELMailIsPartOfType(*part, "multipart", "signed"))
        return sDecryptAndVerifySignedMultipart(context, part, changed);
    if (QELMailIsPartOfType(*part, "multipart", "encrypted"))
        return sProtocolIs(*part, "application/pgp-encrypted") ? sDecryptAndVerifyQELMIMEPart(context, part, 0, changed)
                                                                : 0;
    if (QELMailIsPartMultipartAlternative(*part))
        return sDecryptAndVerifyAlternative(context, part, changed);
    return sDecryptAndVerifyChildren(context, part, changed);
}

QELError sDecryptAndVerifyEmbeddedMessagePart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                              u8* changed)
{
    QELMailMessage* embedded = QELMailPeekEmbeddedMessagePartMessage(*part);
    QELMailPart* top = QELMailPeekMessageTopPart(embedded);
    if (top == nullptr)
        return 0;
    QELError error = sDecryptAndVerifyPart(context, &top, changed);
    // A whole message decrypted inside it becomes the embedded message.
    if (!error && *changed)
        error = sPromoteQELEMLParts(context, embedded, nullptr);
    if (*changed)
        QELMailInvalidatePartCache(*part);
    return error ? QELProxyLogResult(error, "sDecryptAndVerifyEmbeddedMessagePart") : 0;
}
