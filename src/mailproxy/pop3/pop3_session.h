// The operations of a POP3 session that its files share: the command loop,
// reading the server's replies, forwarding the client's commands, the
// commands themselves and the login steps. Every operation returns 0 or the
// failure the command loop maps onto a reply to the client.
#pragma once

#include "QELproxy.h"
#include "mailproxy/pop3/pop3_context.h"

// The closing reply of every session that ends on a failure.
extern const char kQELProxyPOP3ClosingReply[];

// The session (the service row's filter routine).
QELError QELProxyPOP3FilterStream(QELProxyContext* context);

// Reads, checks and handles one client command.
QELError QELProxyPOP3HandleClientCommand(QELProxyPOP3Context* pop3);

// Matches one status line of the server; with `relay` the line goes to the
// client's output buffer (not flushed). `positive` (may be null) tells
// whether it begins with '+'; `line` (may be null) receives the whole line.
// -11974 for a line that is no status line.
QELError QELProxyPOP3ReadServerReply(QELProxyPOP3Context* pop3, u8 relay, bool* positive,
                                     QELProxyMailMatch* line = nullptr);
// Sends the client's bytes from its first unconsumed one to the cursor (the
// command line read so far) to the server, flushed.
QELError QELProxyPOP3ForwardCommand(QELProxyPOP3Context* pop3);
// Sends a matched range of the client's window to the server, flushed.
QELError QELProxyPOP3ForwardRange(QELProxyPOP3Context* pop3, const QELProxyMailMatch& range);
// The bytes of a matched range of a window (side 1 the client's).
const u8* QELProxyPOP3RangeBytes(QELProxyPOP3Context* pop3, u8 side,
                                 const QELProxyMailMatch& range);
u32 QELProxyPOP3RangeLength(const QELProxyMailMatch& range);
// Takes the rest of the client's line (up to and after its CR LF) into
// `line` (may be null); an empty range when the cursor already follows the
// command's CR LF and no further line is awaited, so a complete command
// never waits for the next.
QELError QELProxyPOP3TakeRestOfLine(QELProxyPOP3Context* pop3, QELProxyMailMatch* line);

// The commands of the login, the capability list and the cookie.
QELError QELProxyPOP3HandleUSERCommand(QELProxyPOP3Context* pop3);
QELError QELProxyPOP3HandleAPOPCommand(QELProxyPOP3Context* pop3);
QELError QELProxyPOP3HandleAUTHCommand(QELProxyPOP3Context* pop3);
QELError QELProxyPOP3HandleCAPACommand(QELProxyPOP3Context* pop3);
QELError QELProxyPOP3HandleOVIDCommand(QELProxyPOP3Context* pop3);

// The steps after a login: with `mechanism` set the success steps (event 53
// with the captured login, the gateway's cookie, the cached-mail key, the
// message list, state 3; any failure closes the session), else the failure
// steps (event 53 with `user`, state 2; the host's answer is the result).
QELError QELProxyPOP3SendAuthenticationEvents(QELProxyPOP3Context* pop3, const u8* user,
                                              u32 length);
// Frees the captured login and the key, clears `mechanism` and the mail
// context's user name.
void QELProxyPOP3FreeAuthenticationData(QELProxyPOP3Context* pop3);

// The message-list layer: the list built at login, the commands that it
// answers (RETR, DELE, TOP, UIDL, STAT, LIST, RSET), its closing at QUIT and
// its release.
QELError QELProxyPOP3BuildMessageList(QELProxyPOP3Context* pop3);
QELError QELProxyPOP3HandleListCommand(QELProxyPOP3Context* pop3, u32 code);
QELError QELProxyPOP3CloseMessageList(QELProxyPOP3Context* pop3);
void QELProxyPOP3FreeMessageList(QELProxyPOP3Context* pop3);
