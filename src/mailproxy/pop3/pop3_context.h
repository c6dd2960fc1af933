// QELProxyPOP3Context: the record of one POP3 connection, the mail context
// followed by the login and the message list. Internal to the POP3 proxy.
#pragma once

#include "QELproxy.h"
#include "mailproxy/common/mail_context.h"

struct QELProxyPOP3MessageEntry; // one message of the list (message-list layer)

// `mechanism`: 0 not logged in, 1 to 5 the SASL mechanisms, and the two
// login commands of POP3 itself, both kept in the record's LOGIN layout.
constexpr u8 kQELProxyPOP3Mechanism_USER = 0x33; // user name, password
constexpr u8 kQELProxyPOP3Mechanism_APOP = 0x34; // user name, APOP digest

// Session states (the mail context's `state`).
constexpr u8 kQELProxyPOP3State_STLSRequired = 1;
constexpr u8 kQELProxyPOP3State_Authorization = 2;
constexpr u8 kQELProxyPOP3State_Transaction = 3;

struct QELProxyPOP3Context {
    QELProxyMailContext mail;
    u8 mechanism;
    QELProxyIMAP4AuthenticationData authenticationData;
    u8 uidlSupported;   // 0 once the server refused UIDL at login
    u8 statNeeded;      // 0 once the login-time STAT was answered
    u32 messageCount;   // as the server reported it at login
    QELProxyPOP3MessageEntry* messages; // owned; none before the first login
    // The cached-mail key of the login (mail.userName points here): the
    // identity the server checked, malloc'ed.
    u8* userKey;
    u32 userKeyLength;
    // Set while the client line being read belongs to a login exchange, so
    // that its bytes never reach a log entry.
    u8 credentialLine;
    // Set while a further client line of the command (a password, a SASL
    // response) is awaited: a line that did not match is still to be taken.
    u8 lineAwaited;
    u8 longLines;       // client lines over the line bound so far
};

inline QELProxyPOP3Context* QELProxyPOP3ContextOf(QELProxyContext* context)
{
    return reinterpret_cast<QELProxyPOP3Context*>(context);
}
