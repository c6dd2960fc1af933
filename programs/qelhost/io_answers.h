// The answers to the I/O events: read (3), write (4) and select (5).
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Reads at most the capacity straight into the event's buffer: count 0 at
// the end of the stream, -11086 after io-timeout, -11990 for any other
// failure. Nothing is read ahead and nothing is kept between events.
QELError AnswerRead(Connection& connection, QELProxyEvent& event);
// Writes every buffer completely, in order: -11989 on an error or when
// io-timeout passes without progress; -11969 toward a server that could not
// be reached.
QELError AnswerWrite(Connection& connection, QELProxyEvent& event);
// Waits at most the event's timeout and sets the readable flags.
QELError AnswerSelect(Connection& connection, QELProxyEvent& event);

// Writes `bytes` completely to `side` (io-timeout bounds a stall): 0 or
// -11989.
QELError WriteToSide(Connection& connection, Side side, std::span<const u8> bytes);

// Whether a code is of the network class (a connection that ended).
bool IsNetworkError(QELError code);

} // namespace qelhost
