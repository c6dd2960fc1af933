// Attachments that may hold OpenPGP data: text attachments and binary
// ".qel" / ".asc" files, decoded as attachment data and replaced by what
// they held; an attachment without OpenPGP data stays as received.
#include "mail/decrypt/decrypt_leaf_kinds.h"

#include "QELerrors.h"
#include "mail/annotate/part_annotation.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

namespace {

constexpr const char* kLabel = "sDecryptAndVerifyAttachmentPart";

} // namespace

QELError sGiveLeafEmptyResult(QELMailPart* part)
{
    if (part == nullptr || !QELMailIsPartLeaf(part) || part->leaf.sections.empty() ||
        QELMailPeekPartAnnotation(part, 1) != nullptr)
        return 0;
    part->leaf.sections[0]->annotation.reset(QELMailNewAnnotation());
    return part->leaf.sections[0]->annotation ? 0 : kQELError_OutOfMemory;
}

QELError sDecryptAndVerifyAttachmentPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference,
                                         u8* changed)
{
    QELMailPart* part = *reference;
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartData(part, 1, &body, &length))
        return sDeferPartError(context, error, kLabel);
    if (length == 0)
        return sGiveLeafEmptyResult(part);
    QELMailDecryptDataHolder data;
    QELError error = sInitializeQELMailDecryptData(context, 'L', data.get(), nullptr);
    if (!error)
        error = sDecryptAndVerifyAttachmentData(context, body, length, data.get());
    // Bytes after a complete binary message are not part of the file; an
    // attachment without OpenPGP data is an ordinary one, not a change.
    if (error == kQELError_BadMagic || error == kQELError_AttachmentUnchanged)
        error = 0;
    if (error)
        return sDeferPartError(context, error, kLabel);
    if (!data->secured)
        return sGiveLeafEmptyResult(part);
    if ((error = sMergeOuterAnnoWithInner(part, data.get())))
        return sDeferPartError(context, error, kLabel);
    QELMailPart* replacement = nullptr;
    if ((error = sReplaceMailMIMEPartDataWithDecryptData(context, part, data.get(), &replacement)))
        return sDeferPartError(context, error, kLabel);
    if (replacement != part) {
        QELMailDeletePart(part);
        *reference = replacement;
    }
    *changed = 1;
    return 0;
}
