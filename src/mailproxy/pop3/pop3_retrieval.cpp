// Downloading one message for RETR or TOP, offering it to the host,
// processing it through the hand-off and caching the result on its entry.
// Whatever fails after the message was read serves it as it came instead,
// so nothing a client asked for is ever lost.
#include <cstdlib>

#include "core/buffers/byte_window.h"
#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_bytes.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/handoff/decrypted_header_strip.h"
#include "mailproxy/handoff/inbound_message.h"
#include "mailproxy/handoff/process_message_event.h"
#include "mailproxy/pop3/pop3_message_list.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr u8 kServer = kQELProxyDirection_FromServer;
constexpr u8 kActionProcess = 1;
constexpr u8 kActionBlock = 2;
constexpr u8 kActionPassUnchanged = 3;

// Everything one retrieval makes, released in reverse order of use: the
// view refers to the bytes in use, which may be the stripped copy.
struct Retrieval {
    const u8* read = nullptr; // the message as read, in the server's window
    u32 readLength = 0;
    const u8* bytes = nullptr; // the bytes in use
    u32 length = 0;
    QELProxyEvent event{};
    QELMailBytes content;
    u8* stripped = nullptr;
    u8* strippedLines = nullptr;
    QELMIMEMessage* parsed = nullptr;
    QELMailMessage* replacement = nullptr;
    char* refusal = nullptr;

    ~Retrieval()
    {
        QELMIMEFreeMessage(parsed);
        QELProxyMailFreeProcessMessageEventData(&event);
        std::free(stripped);
        std::free(strippedLines);
        QELMailDeleteMessage(replacement);
        std::free(refusal);
    }
};

QELError sRequest(QELProxyPOP3Context* pop3, u32 number)
{
    QELProxyMailContext* mail = &pop3->mail;
    QELError err = QELProxyMailSendFormattedFlush(mail, kQELProxyDirection_ToServer,
                                                  "RETR %lu\r\n", static_cast<unsigned long>(number));
    bool positive = false;
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 0, &positive);
    if (err == kQELError_NoErr && !positive)
        err = kQELError_BadServerReply;
    QELProxyMailConsumeReadBuffer(mail, kServer);
    QELProxyMailConsumeReadBuffer(mail, kQELProxyDirection_FromClient);
    return err;
}

// Reads the message up to its "." line, removing the stuffed dots in
// place. A message that outgrows the window ends the session: the rest of
// its body would otherwise be read as the server's replies.
QELError sReadMessage(QELProxyPOP3Context* pop3, Retrieval& r)
{
    QELProxyMailContext* mail = &pop3->mail;
    for (;;) {
        QELProxyMailMatch endLine{}, stuffedDot{};
        const QELError err =
            QELProxyMailMatchReadByteStuffedLine(mail, kServer, &endLine, &stuffedDot);
        if (err == kQELError_BufferTooSmall) {
            mail->serverConnected = 0;
            mail->state = kQELProxyMailStateClosing;
        }
        if (err != kQELError_NoErr)
            return err;
        if (endLine.start >= 0) {
            r.read = QELProxyMailDataStart(mail, kServer);
            r.readLength = static_cast<u32>(endLine.start);
            return kQELError_NoErr;
        }
        if (stuffedDot.start >= 0)
            QELProxyDataDeleteFromOffset(QELProxyMailWindow(mail, kServer),
                                         static_cast<u64>(stuffedDot.start), 1);
    }
}

QELError sUseBytes(Retrieval& r, const u8* bytes, u32 length, i32 kind = kQELIOVecReference)
{
    QELFreeIOVecData(r.content.get());
    return length > 0 ? QELIOVecAppendData(r.content.get(), bytes, length, kind) : kQELError_NoErr;
}

QELError sRaiseProcessMessage(QELProxyPOP3Context* pop3, Retrieval& r)
{
    QELProxyContext* header = &pop3->mail.header;
    r.event.data.processMessage.message = r.parsed;
    return QELProxyLibCallEventHandler(header, header->handler, header->userValue, &r.event);
}

// The host's block: its text, or the default one.
QELError sRefuse(QELProxyPOP3Context* pop3, const u8* text, u32 length)
{
    if (text == nullptr)
        return QELProxyMailSendFormattedFlush(&pop3->mail, kQELProxyDirection_ToClient,
                                              "-ERR Error in processing\r\n");
    return QELProxyMailSendFormattedFlush(&pop3->mail, kQELProxyDirection_ToClient,
                                          "-ERR %b\r\n", text, length);
}

// The action the process-message event chose. `refused` is set when the
// client already has its answer.
QELError sApplyAction(QELProxyPOP3Context* pop3, Retrieval& r, u8* changed, bool* refused)
{
    const QELProxyProcessMessageEvent& record = r.event.data.processMessage;
    switch (record.options.action) {
    case kActionBlock:
        *refused = true;
        return sRefuse(pop3, record.errorMsg, record.errorMsgLength);
    case kActionProcess: {
        const QELError err = QELProxyMailIOVecSetToProcessedMessage(
            &pop3->mail.header, r.content.get(), r.bytes, r.length, &record.options, changed,
            nullptr, nullptr);
        if (!r.content.Empty() && (err == kQELError_NoErr || err == kQELError_UserAbort))
            return err;
        *changed = 0;
        return sUseBytes(r, r.bytes, r.length);
    }
    case kActionPassUnchanged:
        return sUseBytes(r, r.bytes, r.length);
    default:
        // Caching nothing would serve an empty message, which a client
        // stores, and may then delete the original.
        _qelProxyLogDebug(&pop3->mail.header, "unknown processing action %u",
                          unsigned{record.options.action});
        return kQELError_BadParameters;
    }
}

// Steps up to the content to cache; a failure means pass-through.
QELError sProcess(QELProxyPOP3Context* pop3, Retrieval& r, u8* changed, bool* refused)
{
    QELProxyContext* header = &pop3->mail.header;
    u32 strippedLength = 0;
    QELError err = QELProxyMailStripXQELTesserandDecryptedHeader(header, r.read, r.readLength,
                                                                 &r.stripped, &strippedLength);
    if (err != kQELError_NoErr)
        return err;
    r.bytes = r.stripped != nullptr ? r.stripped : r.read;
    r.length = r.stripped != nullptr ? strippedLength : r.readLength;
    err = QELMIMENewMessage(header->sdkContext, r.bytes, r.length, &r.parsed);
    u8 handled = 0;
    if (err == kQELError_NoErr)
        err = QELProxyMailInboundMessage(header, r.parsed, &r.replacement, &r.refusal, &handled);
    if (err != kQELError_NoErr)
        return err;
    if (handled) {
        if (r.refusal != nullptr) {
            *refused = true;
            return QELProxyMailSendFormattedFlush(&pop3->mail, kQELProxyDirection_ToClient,
                                                  "-ERR %s\r\n", r.refusal);
        }
        *changed = 1;
        return r.replacement != nullptr
                   ? QELMailAppendMessageToIOVec(r.content.get(), r.replacement, 0, 0)
                   : sUseBytes(r, r.bytes, r.length);
    }
    err = sRaiseProcessMessage(pop3, r);
    return err != kQELError_NoErr ? err : sApplyAction(pop3, r, changed, refused);
}

// The message as it came, less any forged "decrypted" marker, kept for
// this connection only.
QELError sPassThrough(QELProxyPOP3Context* pop3, Retrieval& r, QELProxyPOP3MessageEntry& entry,
                      QELError cause)
{
    _qelProxyLogDebug(&pop3->mail.header,
                      "Ignoring error %d during processing, passing through original message.",
                      cause);
    u32 length = 0;
    QELError err = QELProxyMailStripXQELTesserandDecryptedLines(r.read, r.readLength,
                                                                &r.strippedLines, &length);
    if (err == kQELError_NoErr)
        err = r.strippedLines != nullptr ? sUseBytes(r, r.strippedLines, length)
                                         : sUseBytes(r, r.read, r.readLength);
    if (err == kQELError_NoErr)
        err = QELProxyPOP3AddCached(pop3, entry, r.content.get(), 0, 1);
    return err;
}

} // namespace

QELError QELProxyPOP3RetrieveMessage(QELProxyPOP3Context* pop3, u32 number)
{
    QELProxyPOP3MessageEntry& entry = *QELProxyPOP3Entry(pop3, number);
    Retrieval r;
    QELProxyMailInitProcessMessageEventData(&pop3->mail.header, kQELProxyDirection_FromServer,
                                            &r.event);
    QELError err = sRequest(pop3, number);
    if (err == kQELError_NoErr)
        err = sReadMessage(pop3, r);
    if (err != kQELError_NoErr)
        return err;
    u8 changed = 0;
    bool refused = false;
    err = sProcess(pop3, r, &changed, &refused);
    if (refused)
        return err;
    if (err == kQELError_NoErr)
        err = QELProxyPOP3AddCached(pop3, entry, r.content.get(), changed,
                                    r.event.data.processMessage.options.dontCache);
    if (err != kQELError_NoErr)
        err = sPassThrough(pop3, r, entry, err);
    return err;
}
