// The host's delivery inside the DATA protocol event: QELProxySMTPSendMessage,
// QELProxySMTPSendMIMEMessage and the delivery both share.
#include "mailproxy/smtp/smtp_host_send.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers/iovec.h"
#include "core/entry_guard.h"
#include "core/service/event_dispatch.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_event_checks.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_received.h"

namespace {

// The vector of one send, freed on every path.
struct OwnedVector {
    QELIOVec vector{};
    OwnedVector() = default;
    OwnedVector(const OwnedVector&) = delete;
    OwnedVector& operator=(const OwnedVector&) = delete;
    ~OwnedVector() { QELFreeIOVecData(&vector); }
};

// The recipients a send addresses, as one list of pointers.
class Recipients {
public:
    Recipients(const QELProxyProtocol_SMTP_DATA_Info* info, const QELProxySMTPHostEnvelope& envelope)
        : fGiven(envelope.recipients != nullptr && envelope.count != 0 ? envelope.recipients : nullptr),
          fOwn(info->recipients),
          fCount(fGiven != nullptr ? envelope.count : info->recipientCount)
    {
    }
    u32 Count() const { return fCount; }
    const QELProxySMTPRecipient* At(u32 index) const
    {
        return fGiven != nullptr ? fGiven[index] : &fOwn[index];
    }

private:
    const QELProxySMTPRecipient* const* fGiven;
    const QELProxySMTPRecipient* fOwn;
    u32 fCount;
};

bool sSafe(const u8* text, u32 length)
{
    return (text != nullptr || length == 0) && QELProxySMTPIsSafeEnvelopeText(text, length);
}

bool sEnvelopeIsSafe(const u8* from, u32 fromLength, const QELProxySMTPHostEnvelope& envelope,
                     const Recipients& recipients)
{
    if (!sSafe(from, fromLength) || !sSafe(envelope.parameters, envelope.parametersLength))
        return false;
    for (u32 index = 0; index < recipients.Count(); ++index) {
        const QELProxySMTPRecipient* recipient = recipients.At(index);
        if (recipient != nullptr && (!sSafe(recipient->mailbox, recipient->mailboxLength) ||
                                     !sSafe(recipient->parameters, recipient->parametersLength)))
            return false;
    }
    return true;
}

// Reads a reply; `refused` when it is not 2xx (an empty one included).
QELError sExpect2xx(QELProxySMTPContext* smtp, QELProxyMailMatch* reply, bool* refused)
{
    const QELError err = QELProxySMTPReadServerReply(smtp, reply, 0);
    *refused = err == kQELError_NoErr &&
               (QELProxySMTPLength(*reply) == 0 || !QELProxySMTPReplyIs(smtp, *reply, '2'));
    return err;
}

QELError sEnvelope(QELProxySMTPContext* smtp, const u8* from, u32 fromLength,
                   const QELProxySMTPHostEnvelope& envelope, const Recipients& recipients,
                   QELProxyMailMatch* reply, bool* refused)
{
    QELError err = QELProxySMTPSendServer(smtp, "RSET\r\n");
    if (err == kQELError_NoErr)
        err = sExpect2xx(smtp, reply, refused);
    if (err != kQELError_NoErr || *refused)
        return err;
    err = envelope.parametersLength > 0
              ? QELProxySMTPSendServer(smtp, "MAIL FROM:<%b> %b\r\n", from, fromLength,
                                       envelope.parameters, envelope.parametersLength)
              : QELProxySMTPSendServer(smtp, "MAIL FROM:<%b>\r\n", from, fromLength);
    if (err == kQELError_NoErr)
        err = sExpect2xx(smtp, reply, refused);
    for (u32 index = 0; index < recipients.Count() && err == kQELError_NoErr && !*refused; ++index) {
        const QELProxySMTPRecipient* recipient = recipients.At(index);
        if (recipient == nullptr)
            continue;
        err = recipient->parametersLength > 0
                  ? QELProxySMTPSendServer(smtp, "RCPT TO:<%b> %b\r\n", recipient->mailbox,
                                           recipient->mailboxLength, recipient->parameters,
                                           recipient->parametersLength)
                  : QELProxySMTPSendServer(smtp, "RCPT TO:<%b>\r\n", recipient->mailbox,
                                           recipient->mailboxLength);
        if (err == kQELError_NoErr)
            err = sExpect2xx(smtp, reply, refused);
    }
    return err;
}

QELError sData(QELProxySMTPContext* smtp, const QELProxySMTPMessageWriter& write,
               QELProxyMailMatch* reply)
{
    char stamp[200];
    if (!QELProxySMTPTimeStamp(static_cast<i64>(QELProxyMailSeconds()), stamp, sizeof stamp))
        return kQELError_BadParameters;
    OwnedVector send;
    QELError err = QELProxySMTPAppendReceived(smtp, &send.vector, stamp);
    if (err == kQELError_NoErr)
        err = QELProxySMTPAppendProcessedMarker(smtp, &send.vector, stamp);
    if (err == kQELError_NoErr)
        err = write(&send.vector);
    if (err != kQELError_NoErr)
        return err;
    smtp->progress.event.data.smtpProgress.phase = 1;
    return QELProxySMTPSendDATA(smtp, &send.vector, reply, 0, &QELProxySMTPTransmitProgress, smtp);
}

// The reply's text without its last CR LF, raised and then lent to the host
// until the transaction ends.
QELError sHandOut(QELProxySMTPContext* smtp, QELProxyProtocol_SMTP_DATA_Info* info,
                  const QELProxyMailMatch& reply, const char** text)
{
    const u8* bytes = QELProxySMTPBytes(smtp, kQELProxyDirection_FromServer, reply);
    u32 length = QELProxySMTPLength(reply);
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n')
        length -= 2;
    auto* copy = static_cast<char*>(std::malloc(size_t{length} + 1));
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    if (length > 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    if (length > 0 && copy[0] == '2')
        info->sent = 1;
    QELError err = QELProxySendProtocolEvent(&smtp->mail.header, kQELProxyDirection_FromServer,
                                             kQELProxyProtocol_SMTP_Reply, 0, copy, nullptr);
    if (err == kQELError_NoErr)
        err = QELIOVecAppendData(smtp->replies, copy, length + 1, kQELIOVecOwned);
    if (err != kQELError_NoErr) {
        std::free(copy);
        return err;
    }
    *text = copy;
    return kQELError_NoErr;
}

// The checks both sends share; `own` tells whether the host gave bytes of
// its own, else the info's message is sent.
QELError sSend(QELProxyEvent* event, const QELProxySMTPHostEnvelope& envelope, bool own,
               const std::function<QELError(QELIOVec*, const QELProxyProtocol_SMTP_DATA_Info&)>& write,
               const char** reply)
{
    QELProxySMTPContext* smtp = nullptr;
    QELProxySMTPDATAEventState* state = QELProxySMTPDATAEventOf(event, &smtp);
    if (state == nullptr || state->finished || reply == nullptr ||
        (!own && state->info->message == nullptr))
        return kQELError_BadParameters;
    const QELProxyProtocol_SMTP_DATA_Info& info = *state->info;
    return QELProxySMTPHostDeliver(smtp, state->info, envelope,
                                   [&](QELIOVec* vector) { return write(vector, info); }, reply);
}

QELError sAppendInfoMessage(QELIOVec* vector, const QELProxyProtocol_SMTP_DATA_Info& info)
{
    return QELProxySMTPAppendMessageCopy(vector, info.message, info.messageLength);
}

} // namespace

QELError QELProxySMTPAppendMessageCopy(QELIOVec* vector, const void* bytes, u32 length)
{
    return length > 0 ? QELIOVecAppendDataCopy(vector, bytes, length, 1) : kQELError_NoErr;
}

bool QELProxySMTPIsSafeEnvelopeText(const u8* text, u32 length)
{
    for (u32 at = 0; at < length; ++at)
        if (text[at] == '\r' || text[at] == '\n' || text[at] == 0)
            return false;
    return true;
}

QELError QELProxySMTPHostDeliver(QELProxySMTPContext* smtp, QELProxyProtocol_SMTP_DATA_Info* info,
                                 const QELProxySMTPHostEnvelope& envelope,
                                 const QELProxySMTPMessageWriter& write, const char** reply)
{
    *reply = nullptr;
    const Recipients recipients(info, envelope);
    const u8* from = envelope.from != nullptr ? envelope.from : info->from;
    const u32 fromLength = envelope.from != nullptr ? envelope.fromLength : info->fromLength;
    if (!sEnvelopeIsSafe(from, fromLength, envelope, recipients))
        return kQELError_BadParameters;
    smtp->hostHandled = 1;
    QELProxyMailMatch last{};
    bool refused = false;
    QELError err = sEnvelope(smtp, from, fromLength, envelope, recipients, &last, &refused);
    if (err == kQELError_NoErr && !refused)
        err = sData(smtp, write, &last);
    if (err != kQELError_NoErr)
        return err;
    return sHandOut(smtp, info, last, reply);
}

QELError QELProxySMTPSendMessage(QELProxyEvent* event, const char* data, u32 length,
                                 const QELProxySMTPRecipient** recipients, u32 count,
                                 const u8* from, u32 fromLength, const u8* parameters,
                                 u32 parametersLength, const char** reply)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] {
        const QELProxySMTPHostEnvelope envelope{recipients, count, from, fromLength, parameters,
                                                parametersLength};
        return sSend(event, envelope, data != nullptr,
                     [&](QELIOVec* vector, const QELProxyProtocol_SMTP_DATA_Info& info) {
                         return data != nullptr ? QELProxySMTPAppendMessageCopy(vector, data, length)
                                                : sAppendInfoMessage(vector, info);
                     },
                     reply);
    });
}

QELError QELProxySMTPSendMIMEMessage(QELProxyEvent* event, QELMailMessage* message,
                                     const QELProxySMTPRecipient** recipients, u32 count,
                                     const u8* from, u32 fromLength, const u8* parameters,
                                     u32 parametersLength, const char** reply)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] {
        const QELProxySMTPHostEnvelope envelope{recipients, count, from, fromLength, parameters,
                                                parametersLength};
        return sSend(event, envelope, message != nullptr,
                     [&](QELIOVec* vector, const QELProxyProtocol_SMTP_DATA_Info& info) {
                         return message != nullptr ? QELMailAppendMessageToIOVec(vector, message, 0, 1)
                                                   : sAppendInfoMessage(vector, info);
                     },
                     reply);
    });
}
