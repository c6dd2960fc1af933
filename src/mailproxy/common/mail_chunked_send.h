// Chunked sends for large messages: the bytes leave in write events of at
// most 12,288 bytes, with a progress callback between them, so the host's
// I/O and its progress display interleave.
#pragma once

#include "QELproxy.h"
#include "core/buffers/iovec.h"

struct QELProxyMailContext;

constexpr u32 kQELProxyMailChunkSize = 12288;
// Seconds between two progress callbacks.
constexpr u32 kQELProxyMailProgressInterval = 3;

// Called with the user value, the time in seconds, the bytes sent so far and
// the total; a non-zero result ends the send with that code.
using QELProxyMailProgressProc = QELError (*)(void* user, u32 now, u32 sent, u32 total);

// Flushes what the direction's buffer holds, then sends the segments in
// chunks of at most 12,288 bytes (a chunk may span segments), each as one
// write event. The callback (when given) runs after the first chunk and then
// whenever 3 seconds have passed since its last call. Returns the first
// failure; -12000 for a null context or a segment without bytes.
QELError QELProxyMailSendBuffersIdle(QELProxyMailContext* mail, u8 direction, u32 count,
                                     const QELIOVecItem* segments,
                                     QELProxyMailProgressProc progress, void* user);
