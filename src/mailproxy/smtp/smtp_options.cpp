// The host's options of one SMTP context. The setters take the context's
// write lock (the getters its read lock), so a host may change them from
// another thread while the session runs.
#include "QELsdk.h"
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/smtp/smtp_context.h"

namespace {

// Runs `change` under the context's write lock.
template <typename Change>
QELError sLocked(QELProxySMTPContext* smtp, Change change)
{
    QELError err = QELProxyLockContextForWriting(&smtp->mail.header);
    if (err != kQELError_NoErr)
        return err;
    change();
    return QELProxyUnlockContext(&smtp->mail.header);
}

template <typename Value, typename Read>
Value sRead(QELProxyContextRef context, Value fallback, const char* complaint, Read read)
{
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    if (smtp == nullptr) {
        _qelProxyLogDebug(context, "%s", complaint);
        return fallback;
    }
    if (QELProxyLockContextForReading(&smtp->mail.header) != kQELError_NoErr)
        return fallback;
    const Value value = read(*smtp);
    QELProxyUnlockContext(&smtp->mail.header);
    return value;
}

const char* sAuthWord(u8 option)
{
    switch (option) {
    case kQELProxySMTPAuth_DontAllow:
        return "don't allow";
    case kQELProxySMTPAuth_Allow:
        return "allow";
    case kQELProxySMTPAuth_AllowWithTLS:
        return "allow with tls";
    default:
        return "require";
    }
}

QELError sSetClientIP(QELProxyContextRef context, u32 address)
{
    _qelProxyLogDebug(context, "setting client ip");
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    QELError err = smtp != nullptr ? sLocked(smtp, [&] { smtp->clientAddress = address; })
                                   : kQELError_BadParameters;
    if (err != kQELError_NoErr) {
        _qelProxyLogCritical(context, "unable to set client ip");
        return err;
    }
    char dotted[16] = {};
    QELFormatIPv4Address(address, dotted, sizeof dotted);
    _qelProxyLogDebug(context, "set client ip to: %s", dotted);
    return err;
}

QELError sSetAuth(QELProxyContextRef context, u8 option)
{
    _qelProxyLogDebug(context, "setting client auth option");
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    QELError err = smtp != nullptr ? sLocked(smtp, [&] { smtp->authOption = option; })
                                   : kQELError_BadParameters;
    if (err == kQELError_NoErr)
        _qelProxyLogDebug(context, "set client auth option to: %s", sAuthWord(option));
    else
        _qelProxyLogDebug(context, "unable to set client auth option (%d)", int{err});
    return err;
}

QELError sSetKeepAlive(QELProxyContextRef context, u32 seconds)
{
    _qelProxyLogDebug(context, "setting keep alive packet frequency");
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    // 0 would mean a NOOP to the server after every line of a message.
    const u32 stored = seconds != 0 ? seconds : kQELProxySMTPDefaultKeepAlive;
    QELError err = smtp != nullptr ? sLocked(smtp, [&] { smtp->keepAliveSeconds = stored; })
                                   : kQELError_BadParameters;
    if (err == kQELError_NoErr)
        _qelProxyLogDebug(context, "set keep alive packet frequency to %lu seconds",
                          static_cast<unsigned long>(stored));
    else
        _qelProxyLogDebug(context, "unable to set keep alive packet frequency (%d)", int{err});
    return err;
}

QELError sSetMaxTransfers(QELProxyContextRef context, u32 count)
{
    _qelProxyLogDebug(context, "setting maximum message transfers");
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    QELError err = smtp != nullptr ? sLocked(smtp, [&] { smtp->maxTransfers = count; })
                                   : kQELError_BadParameters;
    if (err == kQELError_NoErr)
        _qelProxyLogDebug(context, "set maximum message transfers to %lu%s",
                          static_cast<unsigned long>(count), count == 0 ? " (unlimited)" : "");
    else
        _qelProxyLogDebug(context, "unable to set maximum message transfers (%d)", int{err});
    return err;
}

} // namespace

u8 QELProxySMTPAuthOptionNow(const QELProxySMTPContext* smtp)
{
    // Locking changes the lock, not the record.
    QELProxyContext* header = const_cast<QELProxyContext*>(&smtp->mail.header);
    if (QELProxyLockContextForReading(header) != kQELError_NoErr)
        return kQELProxySMTPAuth_Require;
    const u8 option = smtp->authOption;
    QELProxyUnlockContext(header);
    return option;
}

QELError QELProxySMTPSetClientIPOption(QELProxyContextRef context, u32 address)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetClientIP(context, address); });
}

QELError QELProxySMTPSetAuthOption(QELProxyContextRef context, u8 option)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetAuth(context, option); });
}

u8 QELProxySMTPGetAuthOption(QELProxyContextRef context)
{
    return qel::Guarded(u8{kQELProxySMTPAuth_Allow}, [&] {
        return sRead<u8>(context, kQELProxySMTPAuth_Allow,
                         "QELProxySMTPGetAuthOption passed an invalid proxy!!!",
                         [](const QELProxySMTPContext& smtp) { return smtp.authOption; });
    });
}

QELError QELProxySMTPSetKeepAlivePacketFrequency(QELProxyContextRef context, u32 seconds)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetKeepAlive(context, seconds); });
}

u32 QELProxySMTPGetKeepAlivePacketFrequency(QELProxyContextRef context)
{
    return qel::Guarded(u32{0}, [&] {
        return sRead<u32>(context, 0,
                          "QELProxySMTPGetKeepAlivePacketFrequency passed an invalid proxy!!!",
                          [](const QELProxySMTPContext& smtp) { return smtp.keepAliveSeconds; });
    });
}

QELError QELProxySMTPSetMaximumMessageTransfers(QELProxyContextRef context, u32 count)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetMaxTransfers(context, count); });
}

u32 QELProxySMTPGetMaximumMessageTransfers(QELProxyContextRef context)
{
    return qel::Guarded(u32{0}, [&] {
        return sRead<u32>(context, 0,
                          "QELProxySMTPGetMaximumMessageTransfers passed an invalid proxy!!!",
                          [](const QELProxySMTPContext& smtp) { return smtp.maxTransfers; });
    });
}

QELError QELProxySMTPSetProxyDirection(QELProxyContextRef context, u8 direction)
{
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    if (smtp == nullptr || direction > 2)
        return kQELError_BadParameters;
    smtp->proxyDirection = direction;
    return kQELError_NoErr;
}
