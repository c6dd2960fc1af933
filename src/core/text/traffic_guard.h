// The line classifier that keeps credentials out of traffic dumps: it reads a
// connection's bytes in order, direction by direction, and names the spans a
// dump must withhold. The state is an explicit, copyable record, so the
// journal keeps one per thread and each mail context one for its log.
//
// Withheld:
// - everything toward the client (direction 2: it may be decrypted mail);
// - in traffic from the client (1) and toward the server (4): the arguments
//   of PASS, APOP, AUTH, AUTHENTICATE and LOGIN (after an optional tag;
//   words are separated by runs of blanks and tabs), every line of a SASL
//   exchange until the server answers other than with a continuation
//   ("334", "+"), the lines of a literal that follows a credential command,
//   an unfinished line that may still turn out to be one, and the rest of a
//   line whose first words cannot be read (a leading blank, a control byte,
//   a word longer than the 128 bytes looked at);
// - in traffic from the client, the rest of the bytes fed with a "DATA" line
//   (a client that sends its message before the 354 arrives).
// Bytes from the server (3) are never withheld; they only end a SASL exchange.
#pragma once

#include <vector>

#include "QELtypes.h"

// Enough of a line to see a tag and a command word.
constexpr u32 kQELTrafficHeadBytes = 128;

// The start of an unfinished line of one direction.
struct QELTrafficLine {
    u8 head[kQELTrafficHeadBytes];
    u8 headLength;
    u8 withhold; // the rest of this line is withheld
    u8 last;     // the line's last byte other than CR and LF so far (0: none)
};

// What a connection's classifier has seen. Zero-filled is the start state.
struct QELTrafficGuard {
    u8 sasl;    // inside a SASL exchange
    u8 literal; // a credential literal follows
    QELTrafficLine client; // direction 1
    QELTrafficLine server; // direction 4
    QELTrafficLine reply;  // direction 3
};

// A withheld range, relative to the bytes handed in.
struct QELTrafficSpan {
    u32 offset;
    u32 length;
};

// Back to the start state; the old state is wiped (a line head may hold the
// start of a password).
void QELTrafficGuardReset(QELTrafficGuard* guard);

// Reads the next `length` bytes of `direction` (1 from client, 2 to client,
// 3 from server, 4 to server; any other value is withheld whole and changes
// nothing) and, when `spans` is given, fills it with what must be withheld
// (offsets into these bytes, ascending, adjacent spans merged).
void QELTrafficGuardFeed(QELTrafficGuard* guard, u8 direction, const u8* bytes, u32 length,
                         std::vector<QELTrafficSpan>* spans);

// Notes that bytes of `direction` passed without being fed (nothing was
// logged, so nothing was classified). The state then assumes the worst until
// it has seen enough again: a SASL exchange is open until the server's next
// complete reply other than a continuation, and the unfinished line of that
// direction is withheld to its end (a server line whose start was missed
// ends nothing). Cheaper than feeding by far, and never shows more.
void QELTrafficGuardMissed(QELTrafficGuard* guard, u8 direction);

// Forgets the unfinished line of `direction`, so that the next bytes are
// judged as the start of a line (used to judge a piece of a line again from
// its start, on a copy of the state).
void QELTrafficGuardRestartLine(QELTrafficGuard* guard, u8 direction);
