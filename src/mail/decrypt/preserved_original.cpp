// The "Original Message" part that keeps a decrypted message as received.
#include "mail/decrypt/preserved_original.h"

#include "QELerrors.h"
#include "mail/edit/tree_edits.h"
#include "mail/mail_options.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

namespace {

constexpr char kOriginalHeaders[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: message/rfc822; name=\"Original Message\"\r\n"
    "Content-Disposition: attachment; filename=\"Original Message\"\r\n"
    "X-Content-QEL-Original-Message: \"Original Message\"\r\n";
static_assert(sizeof(kOriginalHeaders) - 1 == 188);

} // namespace

QELError sNewPreservedOriginalPart(QELContext* context, QELMailMessage* message, QELMailPart** part)
{
    *part = nullptr;
    if (!QELMailOption(gQELMailPreserveEncoded))
        return 0;
    return QELMailNewEmbeddedMessagePartFromMessage(context, nullptr, reinterpret_cast<const u8*>(kOriginalHeaders),
                                                    sizeof(kOriginalHeaders) - 1, message, part);
}

QELError sAttachPreservedOriginalPart(QELContext* context, QELMailMessage* message, QELMailPart* part)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (QELMailIsPartMultipartMixed(top)) {
        const QELError error = QELMailAppendChildPart(top, part, 0);
        if (!error)
            QELMailInvalidatePartCache(top);
        return error;
    }
    QELMailPart* mixed = nullptr;
    QELError error = QELMailNewMultipart(context, "mixed", nullptr, &mixed);
    if (!error)
        error = QELMailReplacePartWithPart(top, mixed, nullptr);
    if (error) {
        QELMailDeletePart(mixed);
        return error;
    }
    // `top` is detached now; put it back should the new multipart not take it.
    if ((error = QELMailAppendChildPart(mixed, top, 0))) {
        QELMailReplacePartWithPart(mixed, top, nullptr);
        QELMailDeletePart(mixed);
        return error;
    }
    if ((error = QELMailAppendChildPart(mixed, part, 0)))
        return error;
    QELMailInvalidatePartCache(mixed);
    return 0;
}
