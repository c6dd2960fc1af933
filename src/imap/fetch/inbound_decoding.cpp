#include "imap/fetch/inbound_decoding.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/buffers/iovec.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_response.h"
#include "imap/fetch/fetch_test_seams.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_bytes.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/handoff/decrypted_header_strip.h"
#include "mailproxy/handoff/inbound_message.h"
#include "mailproxy/handoff/process_message_event.h"
#include "mailproxy/imapwire/imap_string_writer.h"
#include "mailproxy/imapwire/imap_wire.h"

namespace QELProxy {

namespace {

constexpr u8 kActionProcess = 1;
constexpr u8 kActionBlock = 2;
constexpr u8 kActionOriginal = 3;

// What became of the message.
enum class Outcome {
    kRefused,   // the client was told "* NO"; nothing recorded
    kBlocked,   // nothing written, nothing recorded
    kIgnored,   // left as it came for this session; tried again by the next
    kPlain,     // a deliberate verdict: recorded plain
    kProcessed, // the output replaces the message
};

// Everything one decoding makes, released on every path.
struct Decoding {
    QELProxyEvent event{};
    u8* stripped = nullptr;
    QELMIMEMessage* strippedView = nullptr;
    QELMailMessage* replacement = nullptr;
    char* refusal = nullptr;
    QELMailBytes output;
    const u8* bytes = nullptr; // the message processed
    u32 length = 0;
    QELMIMEMessage* view = nullptr;

    ~Decoding()
    {
        QELMIMEFreeMessage(strippedView);
        std::free(stripped);
        QELProxyMailFreeProcessMessageEventData(&event);
        QELMailDeleteMessage(replacement);
        std::free(refusal);
    }
};

void sRefuse(IMAPProxy& session, std::string_view text)
{
    const std::string line = "* NO " + QELIMAPWireCleanResponseText(text) + "\r\n";
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELProxyMailSendFormattedFlush(session.mailContext,
                                                      kQELProxyDirection_ToClient, "%s",
                                                      line.c_str()));
}

QELError sProcess(IMAPProxy& session, Decoding& d, u8* changed, u8* sawCrypto)
{
    if (QELProxyIMAPTestProcessMessageResult != nullptr) {
        const QELError injected = QELProxyIMAPTestProcessMessageResult();
        if (injected != kQELError_NoErr)
            return injected;
    }
    return QELProxyMailIOVecSetToProcessedMessage(&session.mailContext->header, d.output.get(),
                                                  d.bytes, d.length,
                                                  &d.event.data.processMessage.options, changed,
                                                  sawCrypto, nullptr);
}

// The process-message event and the action the host chose. An event error
// is returned (thrown by the caller after the releases).
QELError sProcessMessageEvent(IMAPProxy& session, Decoding& d, Outcome& outcome)
{
    QELProxyContext* header = &session.mailContext->header;
    QELProxyProcessMessageEvent& record = d.event.data.processMessage;
    record.message = d.view;
    const QELError err = QELProxyLibCallEventHandler(header, header->handler, header->userValue,
                                                     &d.event);
    if (err != kQELError_NoErr)
        return err;
    if (record.errorMsg != nullptr) {
        sRefuse(session, std::string_view(reinterpret_cast<const char*>(record.errorMsg),
                                          record.errorMsgLength));
        outcome = Outcome::kRefused;
        return kQELError_NoErr;
    }
    switch (record.options.action) {
    case kActionBlock:
        outcome = Outcome::kBlocked;
        return kQELError_NoErr;
    case kActionOriginal:
        outcome = Outcome::kPlain;
        return kQELError_NoErr;
    case kActionProcess:
        break;
    default:
        // An action this proxy does not know is no verdict on the message.
        _qelProxyLogDebug(header, "unknown processing action %u", unsigned{record.options.action});
        outcome = Outcome::kIgnored;
        return kQELError_NoErr;
    }
    u8 changed = 0;
    u8 sawCrypto = 0;
    const QELError processed = sProcess(session, d, &changed, &sawCrypto);
    if (processed != kQELError_NoErr) {
        // A passphrase refused once, or memory short once, must not hide
        // the decrypted form for ever: nothing is recorded.
        _qelProxyLogDebug(header,
                          "error %d processing an inbound message; passing through unmodified",
                          processed);
        outcome = Outcome::kIgnored;
    } else if (d.output.Empty()) {
        _qelProxyLogDebug(header,
                          "error %d processing an inbound message; passing through unmodified", 0);
        outcome = Outcome::kPlain;
    } else if (sawCrypto != 0 && changed == 0) {
        _qelProxyLogDebug(header, "unable to decrypt an inbound message; deferring re-attempt "
                                  "until next connection");
        outcome = Outcome::kIgnored;
    } else {
        outcome = changed != 0 ? Outcome::kProcessed : Outcome::kPlain;
    }
    return kQELError_NoErr;
}

// The message to process: the view, or a view over a copy without a forged
// "decrypted" marker.
QELError sStrip(IMAPProxy& session, QELMIMEMessage* message, Decoding& d)
{
    QELProxyContext* header = &session.mailContext->header;
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELMIMEMessagePeekData(message, &d.bytes, &d.length));
    d.view = message;
    u32 strippedLength = 0;
    QELError err = QELProxyMailStripXQELTesserandDecryptedHeader(header, d.bytes, d.length,
                                                                 &d.stripped, &strippedLength);
    // A message the mail tree cannot build has no header to strip; the
    // processing that follows gives its own verdict on it.
    if (err != kQELError_NoErr && err != kQELError_OutOfMemory) {
        _qelProxyLogDebug(header, "error %d reading an inbound message's header", err);
        return kQELError_NoErr;
    }
    if (err != kQELError_NoErr || d.stripped == nullptr)
        return err;
    err = QELMIMENewMessage(header->sdkContext, d.stripped, strippedLength, &d.strippedView);
    if (err == kQELError_NoErr) {
        d.bytes = d.stripped;
        d.length = strippedLength;
        d.view = d.strippedView;
    }
    return err;
}

Outcome sRun(IMAPProxy& session, Decoding& d, QELMIMEMessage* message, QELError& eventError)
{
    QELProxyContext* header = &session.mailContext->header;
    if (sStrip(session, message, d) != kQELError_NoErr)
        return Outcome::kIgnored;
    u8 handled = 0;
    const QELError inbound =
        QELProxyMailInboundMessage(header, d.view, &d.replacement, &d.refusal, &handled);
    if (inbound != kQELError_NoErr)
        return Outcome::kIgnored; // logged by the mail layer; no verdict
    if (!handled) {
        Outcome outcome = Outcome::kBlocked;
        eventError = sProcessMessageEvent(session, d, outcome);
        return outcome;
    }
    if (d.refusal != nullptr) {
        sRefuse(session, d.refusal);
        return Outcome::kRefused;
    }
    if (d.replacement == nullptr)
        return Outcome::kPlain;
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELMailAppendMessageToIOVec(d.output.get(), d.replacement, 0, 1));
    return Outcome::kProcessed;
}

// The processed output answered without a cache entry.
void sKeepUncached(Decoding& d, FetchResponseItems& items)
{
    const u8* data = nullptr;
    u32 length = 0;
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELIOVecPeekData(d.output.get(), &data, &length));
    items.decoded.alloc(length);
    if (length != 0)
        std::memcpy(items.decoded.data(), data, length);
    items.decodedNow = true;
    items.decodedUncached = true;
}

void sNoteUIDUnknown(IMAPProxy& session)
{
    const u64 parent = session.mailContext->header.journalNode;
    if (QELDBG_Procs() == nullptr || parent == 0)
        return;
    const u64 node = QELDBG_NewNode("bug", parent);
    QELDBG_SetNote(node, "Request to cache decoded message but UID is unknown");
    QELDBG_EndNode(node);
}

void sStore(IMAPProxy& session, u32 seq, Decoding& d, FetchResponseItems& items)
{
    QELProxyContext* header = &session.mailContext->header;
    if (d.event.data.processMessage.options.dontCache != 0) {
        // The host wants no decrypted copy kept: answered now, downloaded
        // and decrypted again next time.
        sKeepUncached(d, items);
        return;
    }
    u32 uid = 0;
    if (!session.mailbox->GetMessageUIDNoFetch(seq, uid)) {
        sNoteUIDUnknown(session);
        _qelProxyLogCritical(header, "Failed to cache message because UID not known");
        return;
    }
    try {
        items.cached = session.CacheMessage(uid, *d.output.get());
    } catch (const QELException& e) {
        // The message stays readable; only the caching is lost.
        _qelProxyLogCritical(header, "error %d caching a decrypted message; answering it uncached",
                             e.code());
        sKeepUncached(d, items);
    }
}

} // namespace

void DecodeInboundMessage(IMAPProxy& session, u32 seq, QELMIMEMessage* message,
                          FetchResponseItems& items)
{
    items.cached.reset();
    Decoding d;
    QELProxyMailInitProcessMessageEventData(&session.mailContext->header,
                                            kQELProxyDirection_FromServer, &d.event);
    QELError eventError = kQELError_NoErr;
    const Outcome outcome = sRun(session, d, message, eventError);
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection", eventError);
    IMAPMailbox& box = *session.mailbox;
    switch (outcome) {
    case Outcome::kIgnored:
        box.SetMessageIgnored(seq);
        break;
    case Outcome::kPlain:
        try {
            box.SetQELEncoded(seq, false);
        } catch (...) {
        }
        break;
    case Outcome::kProcessed:
        sStore(session, seq, d, items);
        break;
    default:
        break;
    }
}

std::shared_ptr<IMAPCacheMessage> IMAPProxy::CacheMessage(unsigned long uid, QELIOVec& message)
{
    if (mailbox == nullptr || !mailbox->IsCacheValid())
        QEL_THROW("CacheMessage", kQELError_BadParameters);
    if (QELProxyIMAPTestCacheMessageResult != nullptr)
        QEL_THROW_IF_ERROR("CacheMessage", QELProxyIMAPTestCacheMessageResult());
    const u8* data = nullptr;
    u32 length = 0;
    QEL_THROW_IF_ERROR("CacheMessage", QELIOVecPeekData(&message, &data, &length));
    QELProxyContext* header = &mailContext->header;
    const std::string structure =
        QELIMAPWireMessageBodyStructure(header->sdkContext, data, length, nullptr);
    // The cache takes no empty part.
    if (length == 0 || structure.empty())
        QEL_THROW("CacheMessage", kQELError_BadParameters);
    auto* body = static_cast<unsigned char*>(std::malloc(length));
    auto* text = static_cast<unsigned char*>(std::malloc(structure.size()));
    if (body == nullptr || text == nullptr) {
        std::free(body);
        std::free(text);
        QEL_THROW("CacheMessage", kQELError_OutOfMemory);
    }
    std::memcpy(body, data, length);
    std::memcpy(text, structure.data(), structure.size());
    std::shared_ptr<IMAPCacheMessage> entry = mailbox->GetCache().AddAndAcquireMessage_shared(
        header, body, length, nullptr, 0, text, structure.size(), static_cast<unsigned int>(uid),
        true);
    if (entry == nullptr)
        QEL_THROW("CacheMessage", kQELError_Unknown);
    return entry;
}

} // namespace QELProxy
