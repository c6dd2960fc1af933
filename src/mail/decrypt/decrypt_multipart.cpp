// The walk below a multipart or an embedded message.
#include "mail/decrypt/decrypt_walk.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <vector>

namespace {

// An alternative keeps only what was decrypted: once a member changed, the
// members that did not (attachments aside) are doomed.
QELError sDecryptAndVerifyAlternative(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    QELMailPart* multipart = *part;
    std::vector<QELMailPart*> unchanged;
    bool anyChanged = false;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(multipart); ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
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
        if (anyChanged)
            QELMailDoomPart(child, 1);
        else
            unchanged.push_back(child);
    }
    *changed = anyChanged ? 1 : 0;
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

} // namespace

QELError sDecryptAndVerifyMultipartPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed)
{
    // multipart/signed and multipart/encrypted are whole structures of
    // their own; they are not walked as containers.
    if (QELMailIsPartOfType(*part, "multipart", "signed") || QELMailIsPartOfType(*part, "multipart", "encrypted"))
        return 0;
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
    const QELError error = sDecryptAndVerifyPart(context, &top, changed);
    if (*changed)
        QELMailInvalidatePartCache(*part);
    return error ? QELProxyLogResult(error, "sDecryptAndVerifyEmbeddedMessagePart") : 0;
}
