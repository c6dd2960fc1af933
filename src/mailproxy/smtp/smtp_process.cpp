// Processing one message of an SMTP transaction, from the host's events to
// the client's final reply.
#include "mailproxy/smtp/smtp_process.h"

#include <cstdlib>
#include <cstring>

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mail/mime/mime_message.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/handoff/decrypted_header_strip.h"
#include "mailproxy/smtp/smtp_data_event.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_key_ids.h"
#include "mailproxy/smtp/smtp_message_prep.h"
#include "mailproxy/smtp/smtp_send_loop.h"

namespace {

constexpr char kProcessingError[] = "550 QEL Tesserand error while processing";

void sStartProgress(QELProxySMTPContext* smtp)
{
    QELProxyEvent& event = smtp->progress.event;
    event.type = kQELProxyEvent_SMTPProgress;
    event.context = &smtp->mail.header;
    QELProxySMTPProgressEvent& record = event.data.smtpProgress;
    record.direction = kQELProxyDirection_ToServer;
    record.transaction = smtp->transaction;
    record.phase = 0;
    record.percent = 0;
    record.storeAndProxy = 0;
}

// The DATA protocol event (63) with the message as read; `done` when the
// host's answer ends processing.
QELError sRaiseDATA(QELProxySMTPContext* smtp, u8* message, u32 length, bool* done)
{
    QELProxySMTPTransaction* transaction = smtp->transaction;
    QELProxyProtocol_SMTP_DATA_Info info{};
    info.from = transaction->from;
    info.fromLength = transaction->fromLength;
    info.parameters = transaction->mailParameters;
    info.parametersLength = transaction->mailParametersLength;
    info.recipientCount = transaction->recipientCount;
    info.recipients = transaction->recipients;
    info.message = message;
    info.messageLength = length;
    sStartProgress(smtp);
    smtp->hostHandled = 0;
    return QELProxySMTPRaiseDATAEvent(smtp, &info, done);
}

// The host's refusal on event 54: its text after "550 " or "451 ", or the
// library's own.
QELError sRefuse(QELProxySMTPContext* smtp)
{
    const QELProxyProcessMessageEvent& record = smtp->transaction->event.data.processMessage;
    const bool permanent = record.errorMsgIsPermanent != 0;
    if (record.errorMsg == nullptr || record.errorMsgLength == 0)
        return QELProxySMTPFinishTransactionText(
            smtp, permanent ? kProcessingError : "451 QEL Tesserand error during processing");
    QELProxySMTPOwnedBytes text(static_cast<u8*>(std::malloc(size_t{record.errorMsgLength} + 4)));
    if (!text)
        return kQELError_OutOfMemory;
    std::memcpy(text.get(), permanent ? "550 " : "451 ", 4);
    std::memcpy(text.get() + 4, record.errorMsg, record.errorMsgLength);
    return QELProxySMTPFinishTransaction(smtp, text.get(), record.errorMsgLength + 4);
}

// The reply that stopped the sends goes to the client as the server sent
// it; the server's transaction is then reset so the next message can start.
QELError sForwardStop(QELProxySMTPContext* smtp, const QELProxyMailMatch& reply)
{
    // A client answered early hears nothing more: the reply becomes a bounce.
    if (smtp->delayedMessageID != 0)
        return QELProxySMTPFinishTransaction(
            smtp, QELProxySMTPBytes(smtp, kQELProxyDirection_FromServer, reply),
            QELProxySMTPLength(reply));
    QELError err = QELProxyMailSendBufferFlush(
        &smtp->mail, kQELProxyDirection_ToClient,
        QELProxySMTPBytes(smtp, kQELProxyDirection_FromServer, reply), QELProxySMTPLength(reply));
    smtp->replySent = 1;
    if (err == kQELError_NoErr) {
        const QELError reset = QELProxySMTPResetServer(smtp);
        if (reset != kQELError_MatchNotFound)
            err = reset;
    }
    return err;
}

QELError sDeliverAll(QELProxySMTPContext* smtp, const u8* message, u32 length)
{
    bool stopped = false;
    QELProxyMailMatch stopReply{};
    QELError err = QELProxySMTPSendToRecipients(smtp, message, length, &stopped, &stopReply);
    if (err != kQELError_NoErr) {
        // The server may still hold an accepted MAIL: the next one would be nested.
        if (smtp->mail.serverConnected) {
            const QELError reset = QELProxySMTPResetServer(smtp);
            if (reset != kQELError_NoErr)
                _qelProxyLogDebug(&smtp->mail.header, "unable to reset the server (%d)", int{reset});
        }
        return err;
    }
    if (stopped)
        return sForwardStop(smtp, stopReply);
    return QELProxySMTPFinishTransactionText(smtp, "250 Requested mail action OK, message accepted");
}

// Steps after the DATA event: parse, learn, ask the host, strip, deliver.
QELError sProcessParsed(QELProxySMTPContext* smtp, const u8* message, u32 length)
{
    QELProxySMTPTransaction* transaction = smtp->transaction;
    QELProxyProcessMessageEvent& record = transaction->event.data.processMessage;
    QELMIMEPart* top = nullptr;
    QELError err = QELMIMENewMessage(smtp->mail.header.sdkContext, message, length, &record.message);
    if (err == kQELError_NoErr)
        err = QELMIMEMessagePeekTopPart(record.message, &top);
    if (err != kQELError_NoErr)
        return err;
    QELProxySMTPCollectKeyIDs(smtp, message, length);
    QELProxySMTPExamineMessage(smtp, message, length);
    QELProxyContext* header = &smtp->mail.header;
    if (QELProxyLibCallEventHandler(header, header->handler, header->userValue,
                                    &transaction->event) != kQELError_NoErr)
        return sRefuse(smtp);
    u8* stripped = nullptr;
    u32 strippedLength = 0;
    if (QELProxyMailStripXQELTesserandDecryptedHeader(header, message, length, &stripped,
                                                      &strippedLength) != kQELError_NoErr)
        return QELProxySMTPFinishTransactionText(smtp, kProcessingError);
    const QELProxySMTPOwnedBytes copy(stripped);
    return copy ? sDeliverAll(smtp, copy.get(), strippedLength) : sDeliverAll(smtp, message, length);
}

} // namespace

QELError QELProxySMTPProcessTransaction(QELProxySMTPContext* smtp, const u8* message, u32 length)
{
    QELProxySMTPOwnedBytes normalised;
    u32 normalisedLength = 0;
    QELError err = QELProxySMTPNormaliseMessage(message, length, &normalised, &normalisedLength);
    if (err != kQELError_NoErr)
        return err;
    u8* bytes = normalised ? normalised.get() : const_cast<u8*>(message);
    const u32 byteCount = normalised ? normalisedLength : length;
    bool done = false;
    err = sRaiseDATA(smtp, bytes, byteCount, &done);
    if (err != kQELError_NoErr || done)
        return err;
    err = sProcessParsed(smtp, bytes, byteCount);
    QELProxyProcessMessageEvent& record = smtp->transaction->event.data.processMessage;
    QELMIMEFreeMessage(record.message);
    record.message = nullptr;
    return err;
}
