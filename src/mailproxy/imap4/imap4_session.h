// The classic IMAP4 session: the filter routine of the row, one client
// command at a time, and the handlers the command table runs. Internal to
// the classic IMAP4 proxy.
#pragma once

#include "QELproxy.h"
#include "mailproxy/imap4/imap4_context.h"

// State masks: bit n allows command code n.
constexpr u32 kQELProxyIMAP4Allowed_STARTTLSRequired = 0x0C000180;
constexpr u32 kQELProxyIMAP4Allowed_NotAuthenticated = 0x0C030180;
constexpr u32 kQELProxyIMAP4Allowed_Authenticated = 0x17E0DF80;
constexpr u32 kQELProxyIMAP4Allowed_Selected = 0x17FCFFF8;

extern const char kQELProxyIMAP4ClosingReply[];

// The whole session on the host's thread.
QELError QELProxyIMAP4FilterStream(QELProxyContext* context);
// Reads and handles one client command, answering every failure the
// session survives; 0 unless even that answer failed.
QELError QELProxyIMAP4HandleClientCommand(QELProxyIMAP4Context* imap);

// One command being relayed: where the command's bytes began in the
// to-server buffer, so that a command that fails half-way is withdrawn.
struct QELProxyIMAP4Relay {
    QELProxyIMAP4Context* imap;
    const char* tag;
    u32 tagLength;
    u32 outputMark;   // the to-server buffer's fill at the command's start
    u64 queued;       // bytes of the command queued since
    u8 started;       // the first piece went out
    u8 left;          // some of the command's bytes left the buffer
    u8 literalInvited; // a client literal was invited
    u8 complete;       // the end of line was queued: the command went out whole
};

void QELProxyIMAP4RelayBegin(QELProxyIMAP4Relay* relay, QELProxyIMAP4Context* imap,
                             const char* tag, u32 tagLength);
// Matches one piece of the command line with `pattern` and queues it toward
// the server (the first piece from the tag on). `literalGroup` (0: none) is
// the pattern's literal header, relayed behind the server's continuation;
// `value` gets the atom or the literal's bytes, `quoted` the quoted string
// (groups 2 and 3 of an astring), each when not null.
QELError QELProxyIMAP4RelayPiece(QELProxyIMAP4Relay* relay, u32 pattern, u32 literalGroup,
                                 QELProxyMailMatch* value, QELProxyMailMatch* quoted);
// The same with one more item read from the match after the send record:
// `item` ("%2i", "%3m") fills `out`. No literal is relayed.
QELError QELProxyIMAP4RelayPieceItem(QELProxyIMAP4Relay* relay, u32 pattern, const char* item,
                                     QELProxyMailMatch* out);
// The command's end of line, sent and flushed, then the server's replies to
// the client's tag relayed. `type` gets the tagged reply's type.
QELError QELProxyIMAP4RelayEnd(QELProxyIMAP4Relay* relay, u8* type);
// The same after a piece that carried the end of line itself.
QELError QELProxyIMAP4RelayReplies(QELProxyIMAP4Relay* relay, u8* type);
// Takes back what a failed command queued; false when some of it has left
// already, so that the session cannot go on.
bool QELProxyIMAP4RelayWithdraw(QELProxyIMAP4Relay* relay);

// Handlers of the command table, called with the client window's cursor
// after the command word; the relay carries the client's tag.
QELError QELProxyIMAP4HandleRelayed(QELProxyIMAP4Relay* relay, u32 code);
QELError QELProxyIMAP4AnswerCAPABILITY(QELProxyIMAP4Relay* relay);
QELError QELProxyIMAP4AnswerSTARTTLS(QELProxyIMAP4Relay* relay);
QELError QELProxyIMAP4AnswerOVID(QELProxyIMAP4Relay* relay);
QELError QELProxyIMAP4HandleLOGIN(QELProxyIMAP4Relay* relay);
QELError QELProxyIMAP4HandleAUTHENTICATE(QELProxyIMAP4Relay* relay);
// SEARCH and UID SEARCH: relayed key by key, the server's SEARCH lines
// reaching the client.
QELError QELProxyIMAP4HandleSEARCH(QELProxyIMAP4Relay* relay);
// FETCH and UID FETCH: parsed, cut into clumps and asked of the server by
// what the proxy knows of each message.
QELError QELProxyIMAP4HandleFETCH(QELProxyIMAP4Relay* relay);
// Reports a login, or its absence, to the host and moves the state.
QELError QELProxyIMAP4SendAuthenticationEvents(QELProxyIMAP4Context* imap);
// Event 53 with nothing but its side.
QELError QELProxyIMAP4RaiseNoLogin(QELProxyIMAP4Context* imap);
