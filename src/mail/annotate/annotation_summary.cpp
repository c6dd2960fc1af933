// Interim annotation summary: the argument checks and the empty answer for
// a message without top part, then "not available" where collecting would
// begin. No summary is ever made here, so there is none to clear or free.
#include "mail/annotate/annotation_summary.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"

QELError QELMailSummarizeAnnotations(QELContext*, QELMailMessage* message, QELMailAnnotationSummary** summary)
{
    if (summary != nullptr)
        *summary = nullptr;
    if (message == nullptr || summary == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSummarizeAnnotations");
    if (QELMailPeekMessageTopPart(message) == nullptr)
        return 0;
    return QELProxyLogResult(kQELError_NotAvailable, "QELMailSummarizeAnnotations not built");
}

void QELMailClearAnnotationSummaryParts(QELMailAnnotationSummary*)
{
}

void QELMailFreeAnnotationSummary(QELMailAnnotationSummary*)
{
}
