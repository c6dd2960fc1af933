// The annotation summary: the results the decrypt run left on a message's
// parts, collected into one list in the order of the message, with equal
// results grouped (the record is public: hosts read it with event 65).
// Internal to the library.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Results whose signature times differ by at most this much are equal.
inline constexpr u32 kQELMailSummaryTimeTolerance = 120;

// Sets *summary to none first; -12000 without message or summary pointer;
// a message without top part gives 0 and no summary; -11999 without memory.
// On any error nothing is handed out.
QELError QELMailSummarizeAnnotations(QELContext* context, QELMailMessage* message,
                                     QELMailAnnotationSummary** summary);
// Forgets the part every entry was collected from, before later steps
// replace or free those parts. Null is ignored.
void QELMailClearAnnotationSummaryParts(QELMailAnnotationSummary* summary);
// Frees every entry's result, the entries and the record; null is ignored.
void QELMailFreeAnnotationSummary(QELMailAnnotationSummary* summary);
