// The mail layer's output: two 8192-byte buffers per context, one toward the
// client (direction 2) and one toward the server (4; any direction other
// than 2 is the server's), which leave the library as write events when a
// buffer fills, when a Flush form is used, when the delayed-flush interval
// has passed at the next send, or before the next read. Sent bytes are
// zeroed in the buffer right after their write event.
#pragma once

#include "QELproxy.h"
#include "core/buffers/iovec.h"

struct QELProxyMailContext;

// Raises the write event for the direction's pending bytes (none: no event)
// and empties the buffer whatever the answer; always clears
// firstUnflushedMs. Returns the host's answer; -11969 toward the server also
// clears serverConnected.
QELError QELProxyMailFlushOutputBuffer(QELProxyMailContext* mail, u8 direction);
// Flushes the client buffer when `client` is set, then the server buffer
// when `server` is set; the client's error if any, else the server's.
QELError QELProxyMailFlushOutputBuffers(QELProxyMailContext* mail, u8 client, u8 server);

// Appends the segments' bytes (several are joined in one temporary block
// first, -11999 without memory) to the direction's buffer, flushing it
// whenever it is full, then applies the delayed-flush rule. -12000 for a
// null context or a segment without bytes. The segments are I/O vector
// items, so a message vector's items can be sent as they stand.
QELError QELProxyMailSendBuffersNoFlush(QELProxyMailContext* mail, u8 direction, u32 count,
                                        const QELIOVecItem* segments);
// The same, then a flush of that direction.
QELError QELProxyMailSendBuffersFlush(QELProxyMailContext* mail, u8 direction, u32 count,
                                      const QELIOVecItem* segments);
QELError QELProxyMailSendBufferNoFlush(QELProxyMailContext* mail, u8 direction, const void* data,
                                       u32 length);
QELError QELProxyMailSendBufferFlush(QELProxyMailContext* mail, u8 direction, const void* data,
                                     u32 length);

// The segments' byte count; false when segments are missing, a segment has
// no bytes or the count passes 32 bits.
bool QELProxyMailSegmentsTotal(u32 count, const QELIOVecItem* segments, u32* total);

// Logs and reports a send's failure as every send does: -11969 toward the
// server clears serverConnected, any other error is logged at debug level
// "problems sending data <direction> (<code>)". Returns `err`.
QELError QELProxyMailSendFailed(QELProxyMailContext* mail, u8 direction, QELError err);

// Logs the bytes about to be sent ("sending %d bytes %s", "send data: ")
// and feeds them to the context's classifier. Every send calls it once per
// byte it takes in.
void QELProxyMailLogSend(QELProxyMailContext* mail, u8 direction, const u8* bytes, u32 length);

// Raises one write event with these bytes now, bypassing the buffer (the
// chunked send, after flushing the buffer). Marks them secret for the
// journal while the credential mark is set; -11969 toward the server clears
// serverConnected.
QELError QELProxyMailWriteNow(QELProxyMailContext* mail, u8 direction, const u8* bytes,
                              u32 length);
