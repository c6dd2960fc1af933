// The annotation summary: the results the decrypt run left on a message's
// parts, collected into one list with equal results grouped.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailAnnotationSummary;
struct QELMailMessage;

// Sets *summary to none first; -12000 without message or summary pointer;
// a message without top part gives 0 and no summary.
QELError QELMailSummarizeAnnotations(QELContext* context, QELMailMessage* message,
                                     QELMailAnnotationSummary** summary);
// Forgets the part every entry was collected from, before later steps
// replace or free those parts. Null is ignored.
void QELMailClearAnnotationSummaryParts(QELMailAnnotationSummary* summary);
// Frees the summary with its entries; null is ignored.
void QELMailFreeAnnotationSummary(QELMailAnnotationSummary* summary);
