// Interim annotation step: the argument check and the UU-encoded message
// left alone, then "not available" where annotating would begin.
#include "mail/annotation_text/annotate_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/walk/part_predicates.h"

QELError QELMailAnnotateMessage(QELContext*, QELMailMessage* message, u32)
{
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAnnotateMessage");
    if (QELMailIsMessageUUEncoded(message))
        return 0;
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailAnnotateMessage not built");
}
