// Readers over a mail connection's read windows, at the window's cursor (the
// first byte not yet examined): a counted block, a line, a line of message
// data with its dot-stuffing, and the cursor's own operations. Bytes before
// the cursor stay in the window until the protocol consumes them, so
// pipelined lines are read without a new read event. Sides: 1 the client's
// window, any other value the server's. QELProxyMailReadBuffer is exported
// (QELproxy.h).
#pragma once

#include "QELproxy.h"

struct QELProxyMailContext;

// match := (cursor, end of the first CR LF after it), group 0, the window.
// Without `wait` and with no CR LF buffered it returns 0 at once with start =
// end = cursor and raises no event; otherwise it reads until a CR LF follows.
// With `advance` the cursor moves to the match's end.
QELError QELProxyMailReadLine(QELProxyMailContext* mail, u8 side, QELProxyMailMatch* match,
                              u8 advance, u8 wait);

// Reads one line of message data and moves the cursor past it. Both outputs
// are unset first. A line that is exactly "." CR LF sets `endLine` to it; a
// line that starts with two dots sets `stuffedDot` to the first dot, which
// the caller deletes; a dot followed by anything else is an ordinary line.
// A read failure is returned (-11998 when the message outgrows the window).
QELError QELProxyMailMatchReadByteStuffedLine(QELProxyMailContext* mail, u8 side,
                                              QELProxyMailMatch* endLine,
                                              QELProxyMailMatch* stuffedDot);

// match := start and end at the cursor, group 0, the window.
void QELProxyMailSaveCursor(QELProxyMailContext* mail, u8 side, QELProxyMailMatch* match);
// The first unconsumed byte of the window.
const u8* QELProxyMailDataStart(QELProxyMailContext* mail, u8 side);
// Drops the bytes before the cursor (the window's wipe mode zeroes them);
// the cursor becomes 0.
void QELProxyMailConsumeReadBuffer(QELProxyMailContext* mail, u8 side);
