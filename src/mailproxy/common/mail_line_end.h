// Where a line ends in a read window: the first CR immediately followed by
// LF. A line may hold bare CR and bare LF; only CR LF ends it. Command and
// reply lines are bounded, so a peer that never ends one cannot take the
// host's memory or CPU; message lines (DATA, RETR) are bounded only by the
// message size rule.
#pragma once

#include "QELproxy.h"

struct QELProxyData;
struct QELProxyMailContext;

// The offset (relative to the data start) of the CR of the first CR LF that
// starts at or after `from`, or -1. With the tuning option "less-regex" set
// (the default) a direct byte scan, else the window's generic search; both
// give the same answer.
i64 QELProxyMailFindLineEnd(const QELProxyData* window, u64 from);

// The longest command or reply line a peer may send, counted before its
// CR LF: the same for every mail protocol.
constexpr u64 kQELProxyMailMaxLineLength = 65536;

// Reads from `side` until a CR LF follows the window's cursor and gives the
// offset of its CR. After each read the scan resumes one byte before the old
// data end (when bytes followed the cursor), so a CR that ended one read
// pairs with an LF that starts the next, and no byte is scanned twice more.
// A line longer than kQELProxyMailMaxLineLength is refused with -11968 as
// soon as that shows, without reading on: the context's `longLineSide`
// names the side, and a server's over-long line also sets the closing
// state and clears `serverConnected` (the session cannot go on with that
// server, nor say goodbye to it).
QELError QELProxyMailReadToLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd);
// The same for a line of message data: no bound but the message size rule.
QELError QELProxyMailReadToMessageLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd);

// Drops the bytes of `side` from the cursor through the next CR LF, reading
// as needed and consuming what it passed, so an over-long line costs no
// memory. -11968 when kQELProxyMailMaxLineLength more bytes went without a
// CR LF (the caller counts that as a further over-long line and may call
// again); a read failure is returned.
QELError QELProxyMailSkipLine(QELProxyMailContext* mail, u8 side);
