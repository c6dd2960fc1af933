// Interim integrity-header check: the argument checks and the "not
// verified" answers that need no crypto, then "not available" where the
// signature check would begin.
#include "mail/annotate/spoof_defence.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

QELError QELMailAlreadySpoofDetected(QELContext* context, QELMailMessage* message, QELKeyDBObj* key, u8* verified)
{
    if (context == nullptr || message == nullptr || verified == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAlreadySpoofDetected");
    *verified = 0;
    if (key == nullptr || QELMailPeekHeader(QELMailPeekMessageHeaders(message), "X-QEL-Tesserand-MIC", 0, nullptr) == nullptr)
        return 0;
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailAlreadySpoofDetected not built");
}
