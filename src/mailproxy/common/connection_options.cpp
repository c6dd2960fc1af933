// The host's connection options of a mail context: TLS toward either side,
// the real server's identity and the host name to announce. Set between
// QELProxyNewContext and QELProxyFilterStream; no lock (the session reads
// them without one).
#include <cstdlib>
#include <cstring>

#include "QELsdk.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "core/entry_guard.h"

namespace {

enum class Side { Server, Client };

u8 sStoredTLSValue(u8 option)
{
    return option == kQELProxyMailTLS_DontAllow || option == kQELProxyMailTLS_Allow
               ? option
               : kQELProxyMailTLS_Require;
}

const char* sTLSWord(u8 stored)
{
    switch (stored) {
    case kQELProxyMailTLS_DontAllow:
        return "don't allow";
    case kQELProxyMailTLS_Allow:
        return "allow";
    default:
        return "require";
    }
}

void sJournalTLSOption(const QELProxyMailContext& mail, u8 stored, Side side)
{
    const u64 node = QELDBG_NewNode("tls-option", mail.header.journalNode);
    QELDBG_SetInteger(node, "option", stored);
    QELDBG_SetText(node, "side", side == Side::Server ? "server" : "client");
    QELDBG_EndNode(node);
}

QELError sSetTLS(QELProxyContextRef context, u8 option, Side side)
{
    const bool server = side == Side::Server;
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr) {
        _qelProxyLogDebug(context,
                          server ? "Unable to set TLS option for server (%d)"
                                 : "Unable to set TLS option for client (%d)",
                          int{kQELError_BadParameters});
        return kQELError_BadParameters;
    }
    const u8 stored = sStoredTLSValue(option);
    (server ? mail->tlsWithServer : mail->tlsWithClient) = stored;
    _qelProxyLogDebug(context,
                      server ? "Set TLS with server option: %s" : "Set TLS with client option: %s",
                      sTLSWord(stored));
    sJournalTLSOption(*mail, stored, side);
    return kQELError_NoErr;
}

// A getter's answer to a handle that holds no mail record.
QELProxyMailContext* sValid(QELProxyContextRef context, const char* text)
{
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr)
        _qelProxyLogCritical(context, text);
    return mail;
}

bool sHoldsLineBreak(const char* name)
{
    return std::strpbrk(name, "\r\n") != nullptr;
}

} // namespace

static QELError sSetTLSWithServerOption(QELProxyContextRef context, u8 option)
{
    return sSetTLS(context, option, Side::Server);
}

QELError QELProxyMailSetTLSWithServerOption(QELProxyContextRef context, u8 option)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetTLSWithServerOption(context, option); });
}

static QELError sSetTLSWithClientOption(QELProxyContextRef context, u8 option)
{
    return sSetTLS(context, option, Side::Client);
}

QELError QELProxyMailSetTLSWithClientOption(QELProxyContextRef context, u8 option)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetTLSWithClientOption(context, option); });
}

static u8 sGetTLSWithServerOption(QELProxyContextRef context)
{
    const QELProxyMailContext* mail =
        sValid(context, "QELProxyMailGetTLSWithServerOption passed an invalid proxy!!!");
    return mail != nullptr ? mail->tlsWithServer : kQELProxyMailTLS_Allow;
}

u8 QELProxyMailGetTLSWithServerOption(QELProxyContextRef context)
{
    return qel::Guarded(u8{kQELProxyMailTLS_Allow},
                        [&] { return sGetTLSWithServerOption(context); });
}

static u8 sGetTLSWithClientOption(QELProxyContextRef context)
{
    const QELProxyMailContext* mail =
        sValid(context, "QELProxyMailGetTLSWithClientOption passed an invalid proxy!!!");
    return mail != nullptr ? mail->tlsWithClient : kQELProxyMailTLS_Allow;
}

u8 QELProxyMailGetTLSWithClientOption(QELProxyContextRef context)
{
    return qel::Guarded(u8{kQELProxyMailTLS_Allow},
                        [&] { return sGetTLSWithClientOption(context); });
}

static QELError sSetServerIdentityOption(QELProxyContextRef context, u32 address, u16 port)
{
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr) {
        _qelProxyLogCriticalQELError(context, kQELError_BadParameters,
                                     "Unable to set server identity option");
        return kQELError_BadParameters;
    }
    mail->serverAddress = address;
    mail->serverPort = port;
    char dotted[16] = {};
    QELFormatIPv4Address(address, dotted, sizeof dotted);
    _qelProxyLogDebug(context, "Set server identity option: %s:%u", dotted, unsigned{port});
    return kQELError_NoErr;
}

QELError QELProxyMailSetServerIdentityOption(QELProxyContextRef context, u32 address, u16 port)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetServerIdentityOption(context, address, port); });
}

static QELError sGetServerIdentityOption(QELProxyContextRef context, u32* address, u16* port)
{
    const QELProxyMailContext* mail =
        sValid(context, "QELProxyMailGetServerIdentityOption passed an invalid proxy!!!");
    if (mail == nullptr || address == nullptr || port == nullptr)
        return kQELError_BadParameters;
    *address = mail->serverAddress;
    *port = mail->serverPort;
    return kQELError_NoErr;
}

QELError QELProxyMailGetServerIdentityOption(QELProxyContextRef context, u32* address, u16* port)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sGetServerIdentityOption(context, address, port); });
}

static QELError sSetHostNameOption(QELProxyContextRef context, const char* name)
{
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    QELError err = kQELError_BadParameters;
    if (mail == nullptr || name == nullptr) {
        _qelProxyLogCriticalQELError(context, err, "Unable to set hostname");
        return err;
    }
    // The name goes verbatim into EHLO, greetings and Received headers, where
    // a line break would start a new command or header.
    if (sHoldsLineBreak(name)) {
        _qelProxyLogCriticalQELError(context, err, "Unable to set hostname: it holds a line break");
        return err;
    }
    char* copy = strdup(name);
    if (copy == nullptr) {
        err = kQELError_OutOfMemory;
        _qelProxyLogCriticalQELError(context, err, "Unable to set hostname");
        return err;
    }
    std::free(mail->hostName);
    mail->hostName = copy;
    _qelProxyLogDebug(context, "Set hostname option: %s", copy);
    return kQELError_NoErr;
}

QELError QELProxyMailSetHostNameOption(QELProxyContextRef context, const char* name)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetHostNameOption(context, name); });
}

static const char* sGetHostNameOption(QELProxyContextRef context)
{
    const QELProxyMailContext* mail =
        sValid(context, "QELProxyMailGetHostNameOption passed an invalid proxy!!!");
    return mail != nullptr ? mail->hostName : nullptr;
}

const char* QELProxyMailGetHostNameOption(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sGetHostNameOption(context); });
}
