// Interim footer step: the argument checks, then "not available" where the
// bodies would be visited.
#include "mail/annotation_text/message_trailers.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"

QELError QELMailAddTrailerToMessage(QELContext*, QELMailMessage* message, const u8* textFooter, u32, const u8*, u32)
{
    if (message == nullptr || QELMailPeekMessageTopPart(message) == nullptr || textFooter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAddTrailerToMessage");
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailAddTrailerToMessage not built");
}
