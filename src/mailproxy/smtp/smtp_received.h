// The header lines the proxy puts in front of every message it sends on:
// the Received trace line and, for a message it processed, the processed
// marker. Both carry an RFC 5322 date of the local time.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// "%a, %d %b %Y %H:%M:%S %z" of the local time `now` in the C locale, so a
// host's LC_TIME never localises the names. False when it cannot be made.
bool QELProxySMTPTimeStamp(i64 now, char* text, u32 size);

// Appends the Received header (first in what is sent) to `vector`.
QELError QELProxySMTPAppendReceived(QELProxySMTPContext* smtp, QELIOVec* vector,
                                    const char* stamp);
// Appends the processed marker.
QELError QELProxySMTPAppendProcessedMarker(QELProxySMTPContext* smtp, QELIOVec* vector,
                                           const char* stamp);
