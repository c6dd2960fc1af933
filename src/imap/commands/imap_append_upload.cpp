// APPEND's filtered path after the command was read: the sent-items match,
// the stored-message event, the bytes the host's answer selects, and their
// upload under the client's tag.
#include <cstdlib>
#include <memory>
#include <new>

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "imap/commands/imap_append_command.h"
#include "imap/frame/buffer.h"
#include "imap/frame/exception.h"
#include "imap/session/client_relay.h"
#include "imap/session/command_release.h"
#include "imap/session/imap_mailbox.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/imapwire/imap_string_writer.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "sHandleFilteredAPPENDCommand";

struct ViewDeleter {
    void operator()(QELMIMEMessage* view) const noexcept { QELMIMEFreeMessage(view); }
};
struct MessageDeleter {
    void operator()(QELMailMessage* message) const noexcept { QELMailDeleteMessage(message); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { std::free(text); }
};
struct VectorDeleter {
    void operator()(QELIOVec* vector) const noexcept { QELFreeIOVec(vector); }
};

using View = std::unique_ptr<QELMIMEMessage, ViewDeleter>;
using Vector = std::unique_ptr<QELIOVec, VectorDeleter>;

// What the host left in the event record, owned here from the moment the
// handler returned, whatever it answered.
struct StoredAnswers {
    std::unique_ptr<char, TextDeleter> refusalText;
    bool refusalIsNO = false;
    std::unique_ptr<QELMailMessage, MessageDeleter> replacement;
    std::unique_ptr<QELProxyMailProcessMessageOptions, AutoQELProxyMailProcessMessageOptionsDeleter>
        options;
    bool passthruOnFailure = false;

    void Take(QELProxyStoredMessageEvent& record) noexcept
    {
        refusalText.reset(record.refusalText);
        refusalIsNO = record.refusalIsNO != 0;
        replacement.reset(record.replacement);
        options.reset(record.options);
        passthruOnFailure = record.passthruOnFailure != 0;
        record.refusalText = nullptr;
        record.replacement = nullptr;
        record.options = nullptr;
    }
};

// The decoded name against the list; a name that does not decode is
// matched by its raw bytes.
bool sIsSentItemsFolder(const std::string& name)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(name.data());
    Buffer<unsigned char, MallocAllocator> decoded;
    try {
        IMAPMailbox::DecodeName(raw, name.size(), decoded);
    } catch (const QELOutOfMemoryException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return IMAPMailbox::MatchName(raw, name.size());
    }
    return IMAPMailbox::MatchName(decoded.data(), decoded.size());
}

View sNewView(QELContext* sdk, std::string_view message)
{
    QELMIMEMessage* view = nullptr;
    QEL_THROW_IF_ERROR(kWhere, QELMIMENewMessage(sdk, reinterpret_cast<const u8*>(message.data()),
                                                 static_cast<u32>(message.size()), &view));
    return View(view);
}

void sAskHost(IMAPProxy& session, QELMIMEMessage* view, bool sentItemsFolder,
              StoredAnswers& answers)
{
    QELProxyContext* header = &session.mailContext->header;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_StoredMessage;
    event.context = header;
    event.data.storedMessage.message = view;
    event.data.storedMessage.sentItemsFolder = sentItemsFolder ? 1 : 0;
    const QELError answer =
        QELProxyLibCallEventHandler(header, header->handler, header->userValue, &event);
    answers.Take(event.data.storedMessage);
    if (answer != kQELError_NoErr)
        QEL_THROW(kWhere, answer);
}

// The replacement's bytes; false when it has none to give.
bool sReplacementBytes(QELMailMessage* replacement, UploadSegments& upload)
{
    const u8* data = nullptr;
    u32 length = 0;
    const QELError err = QELMailPeekMessageData(replacement, &data, &length);
    if (err == kQELError_OutOfMemory)
        QEL_THROW(kWhere, err);
    if (err != kQELError_NoErr || data == nullptr || length == 0)
        return false;
    upload = {std::string_view(reinterpret_cast<const char*>(data), length)};
    return true;
}

// The message processed under the host's options; false when processing
// failed (the host has had the error event). The vector may refer to the
// message in the client window.
bool sProcessedBytes(IMAPProxy& session, QELProxyMailProcessMessageOptions& options,
                     std::string_view received, Vector& vector, UploadSegments& upload)
{
    vector.reset(QELNewIOVec());
    if (!vector)
        QEL_THROW(kWhere, kQELError_OutOfMemory);
    options.setFromToSigner = 1;
    const QELError err = QELProxyMailIOVecSetToProcessedMessage(
        &session.mailContext->header, vector.get(), reinterpret_cast<const u8*>(received.data()),
        static_cast<u32>(received.size()), &options, nullptr, nullptr, nullptr);
    if (err == kQELError_OutOfMemory)
        QEL_THROW(kWhere, err);
    if (err != kQELError_NoErr)
        return false;
    // Nothing appended: the mail library could not parse the message and
    // left it as it came.
    if (vector->count == 0) {
        upload = {received};
        return true;
    }
    upload.clear();
    uint64_t total = 0;
    for (u32 i = 0; i < vector->count; ++i) {
        const QELIOVecItem& item = vector->items[i];
        upload.emplace_back(reinterpret_cast<const char*>(item.data), item.length);
        total += item.length;
    }
    return total <= 0xFFFFFFFFu;
}

} // namespace

void FilterAndUploadAppend(IMAPProxy& session, const std::string& tag,
                           const AppendRequest& request)
{
    QELProxyContext* header = &session.mailContext->header;
    const std::string_view received =
        ClientWindowBytes(session, request.messageStart, request.messageEnd);
    const bool sentItemsFolder = sIsSentItemsFolder(request.name);
    const View view = sNewView(header->sdkContext, received);
    StoredAnswers answers;
    if (session.processingOff == 0)
        sAskHost(session, view.get(), sentItemsFolder, answers);

    if (answers.refusalText) {
        const std::string text = QELIMAPWireCleanResponseText(answers.refusalText.get());
        AnswerAppend(session, tag, (answers.refusalIsNO ? " NO " : " BAD ") + text + "\r\n");
        return;
    }
    Vector vector;
    UploadSegments upload = {received};
    bool chosen = true;
    if (answers.replacement)
        chosen = sReplacementBytes(answers.replacement.get(), upload);
    else if (answers.options)
        chosen = sProcessedBytes(session, *answers.options, received, vector, upload);
    if (!chosen) {
        if (!answers.passthruOnFailure) {
            AnswerAppend(session, tag, " BAD Error in processing uploaded message.\r\n");
            return;
        }
        _qelProxyLogDebug(header, "storing the message as received after processing failed");
        upload = {received};
    }
    // The vector may point into the client window, which stays until the
    // command ends.
    UploadAppend(session, tag, request, upload);
}

} // namespace QELProxy
