// Delivering one message per recipient group: the envelope, the bytes the
// mail library made for the group's options, the host's scan events, and
// the server's reply of each send.
#include "mailproxy/smtp/smtp_send_loop.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_received.h"

namespace {

using Options = QELProxyMailProcessMessageOptions;
constexpr u8 kServer = kQELProxyDirection_FromServer;

// What one send holds: its bytes and what the host handed over for it.
struct Send {
    QELIOVec vector{};
    u8* replacements[2] = {nullptr, nullptr}; // from the host's scan events
    bool nothing = false;                     // the host left no bytes: RSET instead

    Send() = default;
    Send(const Send&) = delete;
    Send& operator=(const Send&) = delete;
    ~Send()
    {
        QELFreeIOVecData(&vector);
        std::free(replacements[0]);
        std::free(replacements[1]);
    }
};

struct Loop {
    QELProxySMTPContext* smtp;
    QELProxySMTPTransaction* transaction;
    const u8* message;
    u32 length;
    char stamp[200];
    bool stopped = false;
    QELProxyMailMatch stopReply{};
};

const Options& sEffective(QELProxySMTPTransaction* transaction, u32 index)
{
    const Options& own = transaction->recipients[index].options;
    return own.action != 0 ? own : transaction->event.data.processMessage.options;
}

bool sSameGroupOptions(const Options& a, const Options& b)
{
    return a.action == b.action && a.encryptKeySet == b.encryptKeySet &&
           a.signingKey == b.signingKey && a.smimeSigner == b.smimeSigner &&
           a.footerSize == b.footerSize;
}

// Reads the reply of a command just sent; a reply that is not 2xx stops the
// loop.
QELError sExpect2xx(Loop& loop)
{
    QELProxyMailMatch reply{};
    const QELError err = QELProxySMTPReadServerReply(loop.smtp, &reply, 0);
    if (err == kQELError_NoErr && !QELProxySMTPReplyIs(loop.smtp, reply, '2')) {
        loop.stopped = true;
        loop.stopReply = reply;
    }
    return err;
}

QELError sRCPT(Loop& loop, const QELProxySMTPRecipient& recipient)
{
    QELError err = recipient.parametersLength > 0
                       ? QELProxySMTPSendServer(loop.smtp, "RCPT TO:<%b> %b\r\n", recipient.mailbox,
                                                recipient.mailboxLength, recipient.parameters,
                                                recipient.parametersLength)
                       : QELProxySMTPSendServer(loop.smtp, "RCPT TO:<%b>\r\n", recipient.mailbox,
                                                recipient.mailboxLength);
    ++loop.smtp->progress.rcptSent;
    if (err == kQELError_NoErr)
        err = sExpect2xx(loop);
    return err;
}

// MAIL, the recipient's RCPT and those of the later members of its group;
// the number of recipients riding on the send goes to `riders`.
QELError sEnvelope(Loop& loop, u32 index, const Options& options, u32* riders)
{
    QELProxySMTPTransaction* transaction = loop.transaction;
    QELError err = transaction->mailParametersLength > 0
                       ? QELProxySMTPSendServer(loop.smtp, "MAIL FROM:<%b> %b\r\n", transaction->from,
                                                transaction->fromLength, transaction->mailParameters,
                                                transaction->mailParametersLength)
                       : QELProxySMTPSendServer(loop.smtp, "MAIL FROM:<%b>\r\n", transaction->from,
                                                transaction->fromLength);
    if (err == kQELError_NoErr)
        err = sExpect2xx(loop);
    if (err == kQELError_NoErr && !loop.stopped)
        err = sRCPT(loop, transaction->recipients[index]);
    *riders = 1;
    const u32 groupKey = transaction->recipients[index].groupKey;
    if (groupKey == 0 || options.decryptKeyDB != nullptr)
        return err;
    for (u32 later = index + 1; later < transaction->recipientCount; ++later) {
        if (err != kQELError_NoErr || loop.stopped)
            return err;
        QELProxySMTPRecipient& member = transaction->recipients[later];
        if (member.groupKey != groupKey || !sSameGroupOptions(sEffective(transaction, later), options))
            continue;
        err = sRCPT(loop, member);
        if (err == kQELError_NoErr && !loop.stopped) {
            member.options.action = 255;
            ++*riders;
        }
    }
    return err;
}

// Raises a scan event over `bytes`; the host may leave no bytes or hand
// over a replacement, which `send` then owns.
QELError sScan(Loop& loop, Send& send, bool before, const u8*& bytes, u32& length)
{
    QELProxyContext* header = &loop.smtp->mail.header;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Scan;
    event.context = header;
    QELProxyMailScanEvent& scan = event.data.scan;
    scan.direction = before ? kQELProxyDirection_FromClient : kQELProxyDirection_ToServer;
    scan.data = const_cast<u8*>(bytes);
    scan.length = length;
    scan.beforeProcessing = before ? 1 : 0;
    const QELError err = QELProxyLibCallEventHandler(header, header->handler, header->userValue, &event);
    if (scan.replaced)
        send.replacements[before ? 0 : 1] = scan.data;
    if (err != kQELError_NoErr)
        return err;
    bytes = scan.data;
    length = scan.data != nullptr ? scan.length : 0;
    return kQELError_NoErr;
}

bool sHasKeys(const Options& options)
{
    return options.encryptKeySet != nullptr || options.signingKey != nullptr;
}

// The mail library's bytes for these options after the header lines. A
// message it cannot parse comes back unchanged and unappended: without keys
// it goes out as it came (no header lines), with keys never in the clear.
QELError sProcessed(Loop& loop, Send& send, const Options& options)
{
    const u8* bytes = loop.message;
    u32 length = loop.length;
    QELError err = options.performScan ? sScan(loop, send, true, bytes, length) : kQELError_NoErr;
    if (err != kQELError_NoErr || length == 0) {
        send.nothing = err == kQELError_NoErr;
        return err;
    }
    QELProxySMTPProgress& progress = loop.smtp->progress;
    progress.encodeTotal = progress.encodeDone = 0;
    const u32 before = QELIOVecCountBytes(&send.vector);
    u8 changed = 0;
    err = QELProxyMailIOVecSetToProcessedMessage(&loop.smtp->mail.header, &send.vector, bytes, length,
                                                 &options, &changed, nullptr, nullptr);
    if (err == kQELError_NoErr && QELIOVecCountBytes(&send.vector) == before)
        err = kQELError_CorruptData;
    if (err != kQELError_NoErr) {
        if (sHasKeys(options))
            return err;
        QELFreeIOVecData(&send.vector);
        return QELIOVecAppendData(&send.vector, bytes, length, kQELIOVecReference);
    }
    if (!options.performScan || !changed)
        return kQELError_NoErr;
    const u8* after = nullptr;
    u32 afterLength = 0;
    err = QELIOVecPeekData(&send.vector, &after, &afterLength);
    if (err == kQELError_NoErr)
        err = sScan(loop, send, false, after, afterLength);
    if (err != kQELError_NoErr || afterLength == 0) {
        send.nothing = err == kQELError_NoErr;
        return err;
    }
    if (send.replacements[1] == nullptr)
        return kQELError_NoErr;
    QELFreeIOVecData(&send.vector);
    return QELIOVecAppendData(&send.vector, after, afterLength, kQELIOVecReference);
}

QELError sBuild(Loop& loop, Send& send, const Options& options)
{
    QELProxySMTPTransaction* transaction = loop.transaction;
    QELError err = QELProxySMTPAppendReceived(loop.smtp, &send.vector, loop.stamp);
    if (err != kQELError_NoErr)
        return err;
    if (options.action == 3)
        return QELIOVecAppendData(&send.vector, loop.message, loop.length, kQELIOVecReference);
    if (!transaction->processed)
        err = QELProxySMTPAppendProcessedMarker(loop.smtp, &send.vector, loop.stamp);
    if (err == kQELError_NoErr)
        err = sProcessed(loop, send, options);
    return err;
}

// Event 63 with the final reply's text (its last CR LF cut); the answer
// does not matter.
QELError sReportReply(Loop& loop, const QELProxyMailMatch& reply)
{
    const u8* bytes = QELProxySMTPBytes(loop.smtp, kServer, reply);
    u32 length = QELProxySMTPLength(reply);
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n')
        length -= 2;
    std::string text(reinterpret_cast<const char*>(bytes), length);
    (void)QELProxySendProtocolEvent(&loop.smtp->mail.header, kQELProxyDirection_FromServer,
                                    kQELProxyProtocol_SMTP_Reply, 0, text.data(), nullptr);
    return kQELError_NoErr;
}

QELError sDeliver(Loop& loop, Send& send, u32 riders)
{
    QELProxySMTPContext* smtp = loop.smtp;
    QELProxyMailMatch reply{};
    QELError err = kQELError_NoErr;
    if (!send.nothing && QELIOVecCountBytes(&send.vector) > 0) {
        smtp->progress.event.data.smtpProgress.phase = 1;
        smtp->progress.recipientsInFlight = riders;
        err = QELProxySMTPSendDATA(smtp, &send.vector, &reply, 0, &QELProxySMTPTransmitProgress, smtp);
    } else {
        err = QELProxySMTPSendServer(smtp, "RSET\r\n");
        if (err == kQELError_NoErr)
            err = QELProxySMTPReadServerReply(smtp, &reply, 0);
    }
    smtp->progress.recipientsInFlight = 0;
    if (err != kQELError_NoErr)
        return err;
    smtp->progress.recipientsDone += riders;
    sReportReply(loop, reply);
    if (!QELProxySMTPReplyIs(smtp, reply, '2')) {
        loop.stopped = true;
        loop.stopReply = reply;
    }
    return kQELError_NoErr;
}

QELError sSendOne(Loop& loop, u32 index, const Options& options)
{
    u32 riders = 0;
    QELError err = sEnvelope(loop, index, options, &riders);
    if (err != kQELError_NoErr || loop.stopped)
        return err;
    Send send;
    err = sBuild(loop, send, options);
    if (err == kQELError_NoErr)
        err = sDeliver(loop, send, riders);
    return err;
}

QELError sRecipient(Loop& loop, u32 index)
{
    const Options& options = sEffective(loop.transaction, index);
    switch (options.action) {
    case 1:
    case 3:
        return sSendOne(loop, index, options);
    case 2:
        _qelProxyLogDebug(&loop.smtp->mail.header, "Message dropped.");
        ++loop.smtp->progress.recipientsDone;
        return kQELError_NoErr;
    case 255:
        return kQELError_NoErr;
    default:
        _qelProxyLogDebug(&loop.smtp->mail.header, "invalid processing action requested (%d)",
                          int{kQELError_BadParameters});
        return kQELError_BadParameters;
    }
}

} // namespace

QELError QELProxySMTPSendToRecipients(QELProxySMTPContext* smtp, const u8* message, u32 length,
                                      bool* stopped, QELProxyMailMatch* stopReply)
{
    Loop loop{smtp, smtp->transaction, message, length, {}};
    if (!QELProxySMTPTimeStamp(static_cast<i64>(QELProxyMailSeconds()), loop.stamp,
                               sizeof loop.stamp))
        return kQELError_BadParameters;
    smtp->progress.recipientCount = loop.transaction->recipientCount;
    QELError err = kQELError_NoErr;
    for (u32 index = 0; index < loop.transaction->recipientCount && err == kQELError_NoErr && !loop.stopped;
         ++index)
        err = sRecipient(loop, index);
    *stopped = loop.stopped;
    *stopReply = loop.stopReply;
    return err;
}
