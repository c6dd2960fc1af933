// Reading a line that must match a POSIX extended pattern, with the match
// spec of core/buffers/pattern_match.h filling the caller's outputs, and the
// two records behind a "%Nh" item: one reads a further line and extends the
// match by it (literals, continuation lines), one sends a matched range on.
#pragma once

#include <cstdarg>

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"

struct QELProxyMailContext;

// Reads until a CR LF follows the cursor of `side` (1 the client's window,
// any other value the server's) and runs the pattern over the cursor .. the
// end of that line, "^" anchored at the cursor, with `eflags` added to
// kQELReg_StartEnd. -11974 when it does not match (the cursor stays).
// Otherwise logs "Matched: " with group 0, fills the spec's outputs (offsets
// relative to the window's data start; as many registers as the spec reads,
// QELProxyRegSpecRegisters) and moves the cursor to group 0's end, clamped to the data.
QELError QELProxyMailMatchReadLine(QELProxyMailContext* mail, u8 side, const QELRegEx* regex,
                                   i16 eflags, const char* spec, ...);
QELError QELProxyMailMatchReadLinev(QELProxyMailContext* mail, u8 side, const QELRegEx* regex,
                                    i16 eflags, const char* spec, va_list outs);

// A "%Nh" item that reads one more line: when group N took part (and the
// item is the spec's last, else -12000) the window's cursor moves to group
// 0's end, the next line is read and matched with the record's pattern,
// flags and spec (filling the outputs after the record), and group 0's end
// becomes the new cursor. Chains of such lines extend one match line by line.
struct QELProxyMailMatchReadLineCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyMailContext* mail;
    u8 side;
    const QELRegEx* regex;
    i16 flags;
    const char* spec;
};

// A "%Nh" item that sends group N's bytes (or, with `fromDataStart`,
// everything from the first unconsumed byte up to group N's end) toward
// `direction` (2 the client, 4 the server), flushed when `flush` is set.
// Nothing for a group that took no part.
struct QELProxyMailMatchSendCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyMailContext* mail;
    u8 direction;
    u8 fromDataStart;
    u8 flush;
};

QELProxyMailMatchReadLineCallback* QELProxyMailMatchReadLineCallbackInit(
    QELProxyMailMatchReadLineCallback* record, QELProxyMailContext* mail, u8 side,
    const QELRegEx* regex, i16 flags, const char* spec);
QELProxyMailMatchSendCallback* QELProxyMailMatchSendCallbackInit(
    QELProxyMailMatchSendCallback* record, QELProxyMailContext* mail, u8 direction,
    u8 fromDataStart, u8 flush);
