// Where a line ends in a read window: the first CR immediately followed by
// LF. A line may hold bare CR and bare LF; only CR LF ends it.
#pragma once

#include "QELproxy.h"

struct QELProxyData;
struct QELProxyMailContext;

// The offset (relative to the data start) of the CR of the first CR LF that
// starts at or after `from`, or -1. With the tuning option "less-regex" set
// (the default) a direct byte scan, else the window's generic search; both
// give the same answer.
i64 QELProxyMailFindLineEnd(const QELProxyData* window, u64 from);

// Reads from `side` until a CR LF follows the window's cursor and gives the
// offset of its CR. After each read the scan resumes one byte before the old
// data end (when bytes followed the cursor), so a CR that ended one read
// pairs with an LF that starts the next, and no byte is scanned twice more.
QELError QELProxyMailReadToLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd);
