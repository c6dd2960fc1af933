// The decoding steps follow the POP3 retrieval: the forged marker stripped,
// the host asked (inbound message, then process message), the library's
// processing run, the result cached. The server's bytes are only read: the
// window may still be relayed and the views never write into it.
#include "mailproxy/imap4/imap4_decode.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_bytes.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/handoff/decrypted_header_strip.h"
#include "mailproxy/handoff/inbound_message.h"
#include "mailproxy/handoff/process_message_event.h"
#include "mailproxy/imapwire/imap_string_writer.h"

namespace {

constexpr u8 kActionProcess = 1;
constexpr u8 kActionBlock = 2;
constexpr u8 kActionPassUnchanged = 3;

struct Decoding {
    const u8* bytes = nullptr; // the message in use
    u32 length = 0;
    QELProxyEvent event{};
    QELMailBytes content;
    u8* stripped = nullptr;
    QELMIMEMessage* parsed = nullptr;
    QELMailMessage* replacement = nullptr;
    char* refusal = nullptr;
    u8 changed = 0;
    u8 dontCache = 0;

    ~Decoding()
    {
        QELMIMEFreeMessage(parsed);
        QELProxyMailFreeProcessMessageEventData(&event);
        std::free(stripped);
        QELMailDeleteMessage(replacement);
        std::free(refusal);
    }
};

bool sHasIdentity(const QELProxyIMAP4Context& imap)
{
    return imap.mail.serverAddress != 0 && imap.mail.serverPort != 0 &&
           imap.mailboxName != nullptr;
}

const u8* sUser(const QELProxyIMAP4Context& imap)
{
    static const u8 kNoUser[1] = {0};
    return imap.mail.userName != nullptr ? imap.mail.userName : kNoUser;
}

QELError sUseBytes(Decoding& d, const u8* bytes, u32 length)
{
    QELFreeIOVecData(d.content.get());
    return length > 0 ? QELIOVecAppendData(d.content.get(), bytes, length, kQELIOVecReference)
                      : kQELError_NoErr;
}

// "* NO" with a host text that can never add a line to the client's stream.
QELError sNo(QELProxyIMAP4Context* imap, const char* text, u32 length)
{
    const std::string clean = QELIMAPWireCleanResponseText(std::string_view(text, length));
    return QELProxyMailSendFormattedFlush(&imap->mail, kQELProxyDirection_ToClient, "* NO %b\r\n",
                                          clean.data(), static_cast<u32>(clean.size()));
}

// The stripped copy parsed when the forged marker was there, else the
// download as it came (also when the strip fails).
QELError sMessageInUse(QELProxyIMAP4Context* imap, Decoding& d, const u8* bytes, u32 length)
{
    QELProxyContext* header = &imap->mail.header;
    u32 strippedLength = 0;
    const QELError strip = QELProxyMailStripXQELTesserandDecryptedHeader(header, bytes, length,
                                                                         &d.stripped,
                                                                         &strippedLength);
    const bool useCopy = strip == kQELError_NoErr && d.stripped != nullptr;
    d.bytes = useCopy ? d.stripped : bytes;
    d.length = useCopy ? strippedLength : length;
    return QELMIMENewMessage(header->sdkContext, d.bytes, d.length, &d.parsed);
}

QELError sApplyAction(QELProxyIMAP4Context* imap, Decoding& d, QELProxyIMAP4Decoded* out)
{
    const QELProxyProcessMessageEvent& record = d.event.data.processMessage;
    d.dontCache = record.options.dontCache;
    switch (record.options.action) {
    case kActionProcess: {
        const QELError err = QELProxyMailIOVecSetToProcessedMessage(
            &imap->mail.header, d.content.get(), d.bytes, d.length, &record.options, &d.changed,
            nullptr, nullptr);
        if (!d.content.Empty() && err == kQELError_NoErr)
            return kQELError_NoErr;
        if (!d.content.Empty() && err == kQELError_UserAbort)
            return err;
        if (err != kQELError_NoErr)
            _qelProxyLogDebug(&imap->mail.header,
                              "Ignoring error %d from processing; passing the message through",
                              err);
        d.changed = 0;
        return sUseBytes(d, d.bytes, d.length);
    }
    case kActionBlock: out->stopped = true; return kQELError_NoErr;
    case kActionPassUnchanged: return sUseBytes(d, d.bytes, d.length);
    default: QELFreeIOVecData(d.content.get()); return kQELError_NoErr;
    }
}

// Steps up to the content to keep; `out->stopped` when the client has its
// answer or none is to be given.
QELError sProcess(QELProxyIMAP4Context* imap, Decoding& d, QELProxyIMAP4Decoded* out)
{
    QELProxyContext* header = &imap->mail.header;
    u8 handled = 0;
    QELError err = QELProxyMailInboundMessage(header, d.parsed, &d.replacement, &d.refusal,
                                              &handled);
    if (err != kQELError_NoErr || handled) {
        if (d.refusal != nullptr) {
            out->stopped = true;
            return sNo(imap, d.refusal, static_cast<u32>(std::strlen(d.refusal)));
        }
        if (err != kQELError_NoErr)
            _qelProxyLogDebug(header, "Ignoring error %d from the inbound message event", err);
        d.changed = d.replacement != nullptr ? 1 : 0;
        return d.replacement != nullptr
                   ? QELMailAppendMessageToIOVec(d.content.get(), d.replacement, 0, 0)
                   : sUseBytes(d, d.bytes, d.length);
    }
    d.event.data.processMessage.message = d.parsed;
    err = QELProxyLibCallEventHandler(header, header->handler, header->userValue, &d.event);
    if (err != kQELError_NoErr)
        return err;
    const QELProxyProcessMessageEvent& record = d.event.data.processMessage;
    if (record.errorMsg != nullptr) {
        out->stopped = true;
        return sNo(imap, reinterpret_cast<const char*>(record.errorMsg), record.errorMsgLength);
    }
    return sApplyAction(imap, d, out);
}

// Keeps the content: in the cache under the UID when the context has a
// server identity, else (or when the cache refuses it) for this response.
QELError sKeep(QELProxyIMAP4Context* imap, QELProxyIMAP4MailboxMessage* record, Decoding& d,
               QELProxyIMAP4Decoded* out)
{
    if ((record->flags & kQELProxyIMAP4Message_UIDKnown) == 0) {
        _qelProxyLogCritical(&imap->mail.header, "Failed to cache message because UID not known");
        return kQELError_NoErr;
    }
    if (sHasIdentity(*imap)) {
        const u32 uid = record->uid;
        const QELError err = QELProxyMailCacheAddAndLockMessage(
            &imap->mail.header, sUser(*imap), imap->mail.userNameLength,
            reinterpret_cast<const u8*>(imap->mailboxName), imap->mailboxNameLength,
            imap->uidValidity, reinterpret_cast<const u8*>(&uid), sizeof uid, d.content.get(),
            d.changed, d.dontCache, &out->cached);
        if (err == kQELError_NoErr)
            return kQELError_NoErr;
        out->cached = nullptr;
        _qelProxyLogCriticalIfQELError(&imap->mail.header, err, "caching a decoded message");
    }
    out->held = QELIOVecCopyBytes(d.content.get(), &out->heldLength);
    return out->held != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
}

} // namespace

QELProxyIMAP4Decoded::~QELProxyIMAP4Decoded()
{
    QELProxyMailCacheUnlockMessage(cached);
    std::free(held);
}

const u8* QELProxyIMAP4Decoded::Data() const
{
    return cached != nullptr ? cached->data : held;
}

u32 QELProxyIMAP4Decoded::Length() const
{
    return cached != nullptr ? cached->dataLength : heldLength;
}

void QELProxyIMAP4LookUpDecoded(QELProxyIMAP4Context* imap, u32 uid, QELProxyIMAP4Decoded* out)
{
    if (!sHasIdentity(*imap) || out->cached != nullptr)
        return;
    out->cached = QELProxyMailCacheRetrieveAndLockMessage(
        &imap->mail.header, sUser(*imap), imap->mail.userNameLength,
        reinterpret_cast<const u8*>(imap->mailboxName), imap->mailboxNameLength,
        reinterpret_cast<const u8*>(&uid), sizeof uid);
}

QELError QELProxyIMAP4DecodeMessage(QELProxyIMAP4Context* imap,
                                    QELProxyIMAP4MailboxMessage* record, const u8* bytes,
                                    u32 length, QELProxyIMAP4Decoded* out)
{
    if (imap == nullptr || record == nullptr || out == nullptr || (bytes == nullptr && length))
        return kQELError_BadParameters;
    Decoding d;
    QELProxyMailInitProcessMessageEventData(&imap->mail.header, kQELProxyDirection_FromServer,
                                            &d.event);
    QELError err = sMessageInUse(imap, d, bytes, length);
    if (err != kQELError_NoErr) {
        // What the views cannot read is served as it came, this time.
        _qelProxyLogDebug(&imap->mail.header, "Ignoring error %d parsing a download", err);
        out->plain = true;
        return kQELError_NoErr;
    }
    err = sProcess(imap, d, out);
    if (err != kQELError_NoErr || out->stopped)
        return err;
    if (d.content.Empty()) {
        out->stopped = true; // nothing to show and nothing to cache
        return kQELError_NoErr;
    }
    if (!d.changed) {
        record->flags &= ~kQELProxyIMAP4Message_Encoded;
        out->plain = true;
        return kQELError_NoErr;
    }
    return sKeep(imap, record, d, out);
}

QELError QELProxyIMAP4RaiseMessageHeaders(QELProxyIMAP4Context* imap, const u8* bytes,
                                          u32 length)
{
    if (length == 0)
        return kQELError_NoErr;
    QELProxyContext* header = &imap->mail.header;
    QELMIMEMessage* message = nullptr;
    QELError err = QELMIMENewMessage(header->sdkContext, bytes, length, &message);
    if (err != kQELError_NoErr)
        return err;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_MessageHeaders;
    event.context = header;
    event.data.messageHeaders.direction = kQELProxyDirection_FromServer;
    event.data.messageHeaders.message = message;
    err = QELProxyLibCallEventHandler(header, header->handler, header->userValue, &event);
    QELMIMEFreeMessage(message);
    if (err == kQELError_MIMEStructure) {
        _qelProxyLogDebug(header, "Ignoring error %d from MessageHeaders event", err);
        return kQELError_NoErr;
    }
    return err;
}
