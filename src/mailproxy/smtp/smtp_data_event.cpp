// Raising the DATA protocol event and acting on the host's answer.
#include "mailproxy/smtp/smtp_data_event.h"

#include <cstdlib>

#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "core/service/tuning_options.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_host_send.h"

namespace {

constexpr char kTemporaryFailure[] = "451 QEL Tesserand error during processing";

// The host failed on the message: it goes on unchanged to every recipient
// with the transaction's envelope, and the client hears the server's reply.
QELError sPassThrough(QELProxySMTPContext* smtp, QELProxySMTPDATAEventState& state, QELError answer)
{
    _qelProxyLogStandard(&smtp->mail.header,
                         "Error processing SMTP message, passing through unmodified. (%d).",
                         int{answer});
    const QELProxySMTPTransaction* transaction = smtp->transaction;
    const QELProxySMTPHostEnvelope envelope{nullptr,
                                            0,
                                            transaction->from,
                                            transaction->fromLength,
                                            transaction->mailParameters,
                                            transaction->mailParametersLength};
    const char* reply = nullptr;
    QELError err = QELProxySMTPHostDeliver(
        smtp, state.info, envelope,
        [&](QELIOVec* vector) {
            return QELProxySMTPAppendMessageCopy(vector, state.message, state.length);
        },
        &reply);
    if (err != kQELError_NoErr)
        return err;
    state.finished = true;
    return QELProxySMTPFinishTransactionText(smtp, reply);
}

// A server left inside a transaction by a host send would take the next
// client MAIL as nested.
void sResetQuietly(QELProxySMTPContext* smtp)
{
    if (!smtp->mail.serverConnected)
        return;
    const QELError reset = QELProxySMTPResetServer(smtp);
    if (reset != kQELError_NoErr)
        _qelProxyLogDebug(&smtp->mail.header, "unable to reset the server (%d)", int{reset});
}

QELError sAfterRefusal(QELProxySMTPContext* smtp, QELProxySMTPDATAEventState& state,
                       QELError answer)
{
    const bool network = IsQELNetworkError(answer);
    if (!state.finished && QELProxyGetEsotericOption(kQELProxyOption_IgnoreSMTPErrors) != 0 &&
        smtp->proxyDirection == 2)
        return sPassThrough(smtp, state, answer);
    if (!smtp->hostHandled || network)
        return answer;
    _qelProxyLogStandard(&smtp->mail.header,
                         "Error processing SMTP message, awaiting next client command. (%d).",
                         int{answer});
    if (state.finished)
        return kQELError_NoErr;
    // The client still waits: the command loop answers it once.
    sResetQuietly(smtp);
    return answer;
}

} // namespace

QELError QELProxySMTPRaiseDATAEvent(QELProxySMTPContext* smtp, QELProxyProtocol_SMTP_DATA_Info* info,
                                    bool* done)
{
    QELProxySMTPDATAEventState state{info, info->message, info->messageLength, false};
    smtp->dataEvent = &state;
    // The host's own sends inside the event keep the run lock: letting it go
    // there would let an idle call on another thread call into the host
    // while its handler is still on this thread's stack.
    pthread_mutex_t* const runLock = smtp->mail.runLock;
    smtp->mail.runLock = nullptr;
    const QELError answer = QELProxySendProtocolEvent(&smtp->mail.header,
                                                      kQELProxyDirection_FromServer,
                                                      kQELProxyProtocol_SMTP_DATA, 0, nullptr, info);
    smtp->mail.runLock = runLock;
    smtp->dataEvent = nullptr;
    QELError err = kQELError_NoErr;
    if (answer != kQELError_NoErr) {
        *done = true;
        err = sAfterRefusal(smtp, state, answer);
    } else if (smtp->hostHandled) {
        // Taken over: the host finishes; one that did not still owes the
        // client its reply.
        *done = true;
        if (!state.finished)
            err = QELProxySMTPFinishTakeover(smtp, &state, nullptr);
    }
    std::free(info->reply);
    info->reply = nullptr;
    return err;
}

QELError QELProxySMTPFinishTakeover(QELProxySMTPContext* smtp, QELProxySMTPDATAEventState* state,
                                    const char* reply)
{
    if (state->finished)
        return kQELError_BadParameters;
    smtp->hostHandled = 1;
    QELProxyProtocol_SMTP_DATA_Info* info = state->info;
    const char* text = info->sent != 0       ? "250 Requested mail action OK"
                       : reply != nullptr    ? reply
                       : info->reply != nullptr ? info->reply
                                             : kTemporaryFailure;
    state->finished = true;
    const QELError err = QELProxySMTPFinishTransactionText(smtp, text);
    std::free(info->reply);
    info->reply = nullptr;
    return err;
}
