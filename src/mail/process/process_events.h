// The pipeline's events to its caller: log lines, the crypto layer's
// events while decoding, and the summary at the end.
#pragma once

#include "mail/process/process_message.h"

// Formats `format` with the library's log formatter into a fresh buffer and
// raises a log event with it, freeing the buffer after the callback. When
// formatting fails no event is raised.
void QELMailRaiseLogEvent(QELContext* context, const QELMailProcessMessageOptions* options, u32 severity,
                          QELError error, const char* format, ...) __attribute__((format(printf, 5, 6)));
// The decrypt step's event handler: hands the crypto layer's event to the
// caller as a kind-2 event and returns the caller's answer. `userValue` is
// the run's QELMailProcessMessageOptions.
QELError QELMailRaiseSDKEvent(QELContext* context, QELEvent* event, void* userValue);
// The kind-3 event with the summary (or none); returns the caller's answer.
QELError QELMailRaiseSummaryEvent(QELContext* context, const QELMailProcessMessageOptions* options,
                                  QELMailAnnotationSummary* summary);
