// The classic IMAP4 proxy's server-reply reader, its proxy tags, the three
// handler records through which match specs run the reader, read literals
// and branch, and the literal and quoted-string helpers.
#pragma once

#include <cstdarg>

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_patterns.h"

constexpr u8 kIMAP4Client = kQELProxyDirection_FromClient;
constexpr u8 kIMAP4Server = kQELProxyDirection_FromServer;

// What a relayed client literal answers when the server refused it with the
// tagged reply of the client's tag (already relayed): the command is
// answered, nothing more of its line is read and the session adds nothing.
constexpr QELError kQELProxyIMAP4AnsweredByServer = kQELError_EndOfIteration;

// An EXISTS count above this (2^24 messages) ends the session before the
// shadow grows.
constexpr u64 kQELProxyIMAP4MaxMailboxMessages = 16777216;

// A "%Nh" item that reads the server's replies up to the record's tag.
struct QELProxyIMAP4MatchResponseCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyIMAP4Context* context;
    const char* tag;
    u32 tagLength;
    u8 relayTagged;
    u8 answerContinuation;
    u8* type;                // or none
    QELProxyMailMatch* line; // or none
};

// A "%Nh" item that reads a literal (side 1 client, 3 server); a client
// literal first needs the server's continuation for `tag`.
struct QELProxyIMAP4MatchCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyIMAP4Context* context;
    u8 side;
    const char* tag;
    u32 tagLength;
    u8 sendOn;
    QELProxyMailMatch* out; // or none
};

// A "%Nh" item that runs `onEqual` when the first `length` bytes of a and b
// are equal, else `onDifferent`; nothing without that record.
struct QELProxyIMAP4BinaryPredicate {
    QELProxyRegMatchHandlerProc handler;
    const void* a;
    const void* b;
    u32 length;
    void* onEqual;
    void* onDifferent;
};

QELProxyIMAP4MatchResponseCallback* QELProxyIMAP4MatchResponseCallbackInit(
    QELProxyIMAP4MatchResponseCallback* record, QELProxyIMAP4Context* imap, const char* tag,
    u32 tagLength, u8 relayTagged, u8 answerContinuation, u8* type, QELProxyMailMatch* line);
QELProxyIMAP4MatchCallback* QELProxyIMAP4MatchCallbackInit(QELProxyIMAP4MatchCallback* record,
                                                           QELProxyIMAP4Context* imap, u8 side,
                                                           const char* tag, u32 tagLength,
                                                           u8 sendOn, QELProxyMailMatch* out);
QELProxyIMAP4BinaryPredicate* QELProxyIMAP4BinaryPredicateInit(QELProxyIMAP4BinaryPredicate* record,
                                                               const void* a, const void* b,
                                                               u32 length, void* onEqual,
                                                               void* onDifferent);

// Reads server lines until the tagged reply of `tag` (compared without
// regard to case); "*" of length 1 ends at the first untagged line (the
// greeting), and a greeting the patterns cannot read returns -11974 with the
// cursor at its start. Untagged responses are handled and relayed to the
// client (not flushed) unless hidden; the tagged reply only with
// `relayTagged`. A continuation request is answered "*" with
// `answerContinuation`, else it ends the read (type 50). `type` gets the
// reply type, `line` the last line read.
QELError QELProxyIMAP4ReadUntilTaggedReply(QELProxyIMAP4Context* imap, const char* tag,
                                           u32 tagLength, u8 relayTagged, u8 answerContinuation,
                                           u8* type, QELProxyMailMatch* line);

// Sends a proxy tag "QEL_<tagID>_<counter> " (the counter then increases)
// and the formatted command (printf with %b; the format carries its CR LF),
// flushed, then reads to that tag's reply with `relayTagged` and continuation
// requests answered. `line` starts at the status word. Until its reply is
// read the tag stays outstanding (QELProxyIMAP4DrainProxyCommand).
QELError QELProxyIMAP4SendTaggedCommandToServer(QELProxyIMAP4Context* imap, u8 relayTagged,
                                                u8* type, QELProxyMailMatch* line,
                                                const char* format, ...);
// Reads the server's lines up to the reply of a proxy command whose read
// failed half-way, relaying none of its data; nothing when none is
// outstanding. A failure leaves the session closing (state 255).
QELError QELProxyIMAP4DrainProxyCommand(QELProxyIMAP4Context* imap);

// The optional response code and the text of a status response, with its
// end of line. `text` gets the text.
QELError QELProxyIMAP4HandleResponseText(QELProxyIMAP4Context* imap, QELProxyMailMatch* text);
// A capability list that holds IMAP4rev1 (else -11974); renews the
// server-capability bytes.
QELError QELProxyIMAP4HandleCAPABILITY(QELProxyIMAP4Context* imap);

// Reads the bytes of a literal whose header "{n}" CR LF was matched. A count
// above 32 bits or above the window's maximum is refused with -11998 before
// anything is read or sent; on the client side the proxy then first invites
// the bytes with "+ Ready for additional command text".
QELError QELProxyIMAP4ReadLiteralData(QELProxyIMAP4Context* imap, u8 side,
                                      const QELProxyMailMatch* header, QELProxyMailMatch* out);

// The count of a literal header "{digits}" CR LF: false when it does not
// parse or passes 32 bits.
bool QELProxyIMAP4LiteralCount(const u8* header, u64 length, u32* count);
// An IMAP number of 1 to 10 significant digits after any zeros: false above
// 4294967295 or for anything but digits.
bool QELProxyIMAP4ParseNumber(const u8* digits, u64 length, u32* value);

// Removes the quotes and the escapes (backslash before a quote or a
// backslash) of a quoted string into a new buffer (malloc'ed, no
// terminator); -11999 without memory.
QELError QELProxyIMAP4DecodeQuoted(const u8* text, u32 length, u8** out, u32* outLength);

// The bytes of a match in its window.
const u8* QELProxyIMAP4MatchBytes(const QELProxyMailMatch& match);
