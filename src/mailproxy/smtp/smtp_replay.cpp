// Playing a replay record on a context of its own (QELProxySMTPReplayMessage):
// a session with the server but no client, one message processed as after a
// client's DATA.
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/smtp/smtp_connect.h"
#include "mailproxy/smtp/smtp_progress.h"
#include "mailproxy/smtp/smtp_host_send.h"
#include "mailproxy/smtp/smtp_process.h"
#include "mailproxy/smtp/smtp_replay_record.h"
#include "mailproxy/smtp/smtp_transaction.h"

namespace {

QELError sRaiseStream(QELProxyContext* context, QELProxyEventType type)
{
    QELProxyEvent event{};
    event.type = type;
    event.context = context;
    event.data.stream.reserved = 0;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

// The record's envelope must not carry a line break: the host's storage
// is outside input by the time it comes back.
bool sEnvelopeIsSafe(const QELProxySMTPReplayFields& fields)
{
    for (u32 field = 0; field < kQELProxySMTPReplay_Message; ++field)
        if (!QELProxySMTPIsSafeEnvelopeText(fields[field].data(),
                                            static_cast<u32>(fields[field].size())))
            return false;
    return true;
}

u32 sSize(const std::span<const u8>& field)
{
    return static_cast<u32>(field.size());
}

// The record's transaction, processed; the final reply goes to the absent
// client.
QELError sPlay(QELProxySMTPContext* smtp, const u8* record, u32 length)
{
    QELProxySMTPReplayFields fields;
    QELError err = QELProxySMTPParseReplayRecord(record, length, fields);
    if (err == kQELError_NoErr && !sEnvelopeIsSafe(fields))
        err = kQELError_BadParameters;
    if (err == kQELError_NoErr)
        err = QELProxySMTPNewTransaction(
            smtp, fields[kQELProxySMTPReplay_From].data(), sSize(fields[kQELProxySMTPReplay_From]),
            fields[kQELProxySMTPReplay_MailParameters].data(),
            sSize(fields[kQELProxySMTPReplay_MailParameters]));
    if (err == kQELError_NoErr)
        err = QELProxySMTPAddRecipient(smtp, fields[kQELProxySMTPReplay_Recipient].data(),
                                       sSize(fields[kQELProxySMTPReplay_Recipient]),
                                       fields[kQELProxySMTPReplay_RcptParameters].data(),
                                       sSize(fields[kQELProxySMTPReplay_RcptParameters]));
    if (err == kQELError_NoErr) {
        smtp->replySent = 0;
        err = QELProxySMTPProcessTransaction(smtp, fields[kQELProxySMTPReplay_Message].data(),
                                             sSize(fields[kQELProxySMTPReplay_Message]));
    }
    QELProxySMTPDropTransaction(smtp);
    return err;
}

QELError sReplay(QELProxySMTPContext* smtp, const u8* record, u32 length)
{
    QELProxyContext* header = &smtp->mail.header;
    smtp->streamUsed = 1;
    QELError err = sRaiseStream(header, kQELProxyEvent_BeginStream);
    if (err != kQELError_NoErr)
        return err;
    err = QELProxySMTPConnectAndGreet(smtp);
    // A server that refused its greeting leaves nothing to send to.
    if (err == kQELError_NoErr && !smtp->mail.serverConnected)
        err = kQELError_NotConnected;
    if (err == kQELError_NoErr)
        err = sPlay(smtp, record, length);
    const QELError quit = QELProxySMTPQuitServer(smtp);
    const QELError flush = QELProxyMailFlushOutputBuffers(&smtp->mail, 1, 1);
    if (err == kQELError_NoErr)
        err = quit;
    if (err == kQELError_NoErr)
        err = flush;
    if (err == kQELError_NoErr)
        err = sRaiseStream(header, kQELProxyEvent_EndStream);
    return err;
}

} // namespace

QELError QELProxySMTPReplayMessage(QELProxyContextRef context, const u8* record, u32 length)
{
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(context);
    // Replaying on a used context would mix two sessions' windows and state.
    if (smtp == nullptr || record == nullptr || smtp->streamUsed) {
        _qelProxyLogDebug(context, "failed to replay smtp stream (%d)", int{kQELError_BadParameters});
        return kQELError_BadParameters;
    }
    _qelProxyLogDebug(context, "replaying smtp stream");
    // A replay is a stream like a filtered one: idle calls wait their turn.
    QELProxySMTPHoldRunLock(smtp);
    const QELError err =
        qel::Guarded(kQELError_OutOfMemory, [&] { return sReplay(smtp, record, length); });
    QELProxySMTPLetGoRunLock(smtp);
    _qelProxyLogDebug(context, "done replaying smtp stream");
    if (err != kQELError_NoErr)
        _qelProxyLogDebug(context, "failed to replay smtp stream (%d)", int{err});
    return err;
}
