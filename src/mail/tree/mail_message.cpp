// Messages of the mail tree: building from bytes or views, the split of the
// top-level header block into message and content headers, writing back,
// cloning and replacing the top part.
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/mime/mime_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"

#include <algorithm>
#include <cstring>

using namespace qelmail;

namespace {

constexpr char kMIMEVersionHeader[] = "MIME-Version: 1.0\r\n\r\n";
constexpr char kMIMEVersionLine[] = "MIME-Version: 1.0\r\n";

bool sIsContentHeader(const std::string& name)
{
    return CaseStartsWith(name, "Content-") || CaseStartsWith(name, "X-Content-");
}

bool sMIMEVersionIsMissing(QELMailMessage* message)
{
    return !QELMailPeekHeader(message->headers.get(), "MIME-Version", 0, nullptr) && message->topPart &&
           QELMailPeekHeader(message->topPart->headers.get(), "Content-Type", 0, nullptr);
}

// Non-content headers of the top part go to the message, in order, in one
// pass: taking them out one by one would shift the rest each time.
void sMoveHeaders(QELMailMessage* message)
{
    QELMailPart* top = message->topPart.get();
    auto& from = top->headers->headers;
    auto& to = message->headers->headers;
    const size_t moving = static_cast<size_t>(std::count_if(
        from.begin(), from.end(), [](const auto& header) { return !sIsContentHeader(header->name); }));
    if (moving == 0)
        return;
    to.reserve(to.size() + moving);  // may throw; nothing has moved yet
    size_t kept = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        if (!sIsContentHeader(from[i]->name)) {
            from[i]->list = message->headers.get();
            to.push_back(std::move(from[i]));
        } else if (kept++ != i) {
            from[kept - 1] = std::move(from[i]);
        }
    }
    from.resize(kept);
    QELMailHeadersChangedInt(top->headers.get());
    QELMailHeadersChangedInt(message->headers.get());
    QELMailInvalidatePartCache(top);
}

QELError sBuild(QELContext* context, QELMIMEPart* top, const QELMailBacking& backing,
                const QELMailAnnotation* annotation, u32 depth, QELMailBuildBudget& budget,
                QELMailMessage* message)
{
    message->backing = backing;
    message->headers = std::make_unique<QELMailHeaders>();
    message->headers->message = message;
    QELMailPart* part = nullptr;
    QELError error = QELMailNewPartInt(top, backing, annotation, depth, budget, &part);
    if (error)
        return error;
    message->topPart.reset(part);
    QELMailSetPartMessage(part, message);
    sMoveHeaders(message);
    if (sMIMEVersionIsMissing(message) &&
        (error = QELMailAddHeadersFromData(context, message->headers.get(),
                                           reinterpret_cast<const u8*>(kMIMEVersionHeader),
                                           sizeof kMIMEVersionHeader - 1, 1, 0)))
        return error;
    if (top == nullptr)
        return 0;
    // The bytes as received, written back while nothing changes.
    const u8* data = nullptr;
    u32 length = 0;
    error = QELMIMEPartPeekData(top, &data, &length);
    if (!error)
        error = AppendRange(message->exact.bytes, data, data + length);
    message->exact.valid = error == 0;
    return error;
}

} // namespace

QELMailMessage::~QELMailMessage()
{
    QELFreeIOVec(serialised);
}

QELError QELMailBuildMessageFromViewInt(QELContext* context, QELMIMEPart* top, const QELMailBacking& backing,
                                       const QELMailAnnotation* annotation, u32 depth,
                                       QELMailBuildBudget& budget, QELMailMessage** message)
{
    *message = nullptr;
    return Guard([&]() -> QELError {
        auto made = std::make_unique<QELMailMessage>();
        const QELError error = sBuild(context, top, backing, annotation, depth, budget, made.get());
        if (!error)
            *message = made.release();
        return error;
    });
}

QELError QELMailNewMessageInt(QELContext* context, const u8* data, u32 length, const QELMailBacking& backing,
                              const QELMailAnnotation* annotation, u32 depth, QELMailMessage** message)
{
    *message = nullptr;
    QELMailBuildBudget budget;
    if (length == 0)
        return QELMailBuildMessageFromViewInt(context, nullptr, nullptr, annotation, depth, budget, message);
    QELMIMEMessage* view = nullptr;
    QELError error = QELMIMENewMessage(context, data, length, &view);
    QELMIMEPart* top = nullptr;
    if (!error)
        error = QELMIMEMessagePeekTopPart(view, &top);
    if (!error)
        error = QELMailBuildMessageFromViewInt(context, top, backing, annotation, depth, budget, message);
    QELMIMEFreeMessage(view);
    return error;
}

QELError QELMailNewMessageFromData(QELContext* context, const u8* data, u32 length,
                                   const QELMailAnnotation* annotation, u8 copy, QELMailMessage** message)
{
    QEL_MAIL_JOURNAL_HERE("QELMailNewMessageFromData");
    QELMailJournalInput(qelMailJournalHere_.Node(), data, length, annotation);
    if (message == nullptr || (data == nullptr && length))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewMessageFromData bad parameters");
    *message = nullptr;
    QELMailBacking backing;
    if (copy && length) {
        backing = QELMailNewBacking(data, length);
        if (!backing)
            return kQELError_OutOfMemory;
        data = backing.get();
    }
    return QELMailNewMessageInt(context, data, length, backing, annotation, kQELMailNestingLimit, message);
}

QELError QELMailNewMessageFromQELMIMEMessageRef(QELContext* context, QELMIMEMessage* view,
                                                const QELMailAnnotation* annotation, u8 copy,
                                                QELMailMessage** message)
{
    if (message)
        *message = nullptr;
    if (view == nullptr || message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewMessageFromQELMIMEMessageRef bad parameters");
    QELMIMEPart* top = nullptr;
    QELError error = 0;
    const u8* data = nullptr;
    u32 length = 0;
    QELMIMEMessagePeekData(view, &data, &length);
    if (length && (error = QELMIMEMessagePeekTopPart(view, &top)))
        return error;
    return QELMailNewMailMIMEMessageFromQELMIMEPartRef(context ? context : QELMIMEMessagePeekContext(view), top,
                                                       annotation, copy, kQELMailNestingLimit, message);
}

void QELMailDeleteMessage(QELMailMessage* message)
{
    delete message;
}

QELError QELMailAppendMessageToIOVec(QELIOVec* out, QELMailMessage* message, u32 flags, u8 copy)
{
    QEL_MAIL_JOURNAL_HERE("QELMailAppendMessageToIOVec");
    if (out == nullptr || message == nullptr || flags != 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAppendMessageToIOVec bad parameters");
    if (message->exact.valid)
        return QELIOVecAppendIOVecCopy(out, message->exact.bytes.get(), copy);
    QELIOVec temporary{};
    QELError error = 0;
    if (sMIMEVersionIsMissing(message))
        error = QELIOVecAppendData(&temporary, kMIMEVersionLine, sizeof kMIMEVersionLine - 1, kQELIOVecReference);
    if (!error)
        error = QELMailAppendHeadersToIOVec(&temporary, message->headers.get(), 0);
    if (!error && message->topPart)
        error = QELMailAppendPartToIOVec(&temporary, message->topPart.get(), 0);
    if (!error)
        error = QELIOVecAppendIOVecCopy(out, &temporary, copy);
    QELFreeIOVecData(&temporary);
    return error;
}

QELError QELMailPeekMessageData(QELMailMessage* message, const u8** data, u32* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    if (message == nullptr || data == nullptr || length == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPeekMessageData bad parameters");
    if (message->serialised == nullptr) {
        QELIOVec* made = QELNewIOVec();
        if (made == nullptr)
            return kQELError_OutOfMemory;
        if (QELError error = QELMailAppendMessageToIOVec(made, message, 0, 0)) {
            QELFreeIOVec(made);
            return error;
        }
        message->serialised = made;
    }
    return QELIOVecPeekData(message->serialised, data, length);
}

void QELMailInvalidateMessageCache(QELMailMessage* message)
{
    if (message && message->serialised) {
        QELFreeIOVec(message->serialised);
        message->serialised = nullptr;
    }
}

QELError QELMailCloneMessage(QELContext* context, QELMailMessage* source, QELMailMessage** clone)
{
    if (clone)
        *clone = nullptr;
    if (source == nullptr || clone == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailCloneMessage bad parameters");
    QELIOVec temporary{};
    QELError error = QELMailAppendMessageToIOVec(&temporary, source, 0, 0);
    const u8* data = nullptr;
    u32 length = 0;
    if (!error)
        error = QELIOVecPeekData(&temporary, &data, &length);
    if (!error)
        error = QELMailNewMessageFromData(context, data, length, nullptr, 1, clone);
    QELFreeIOVecData(&temporary);
    return error;
}

QELError QELMailNewMessageWithRootPart(QELContext* context, const u8* headerText, u32 length, QELMailPart* root,
                                       QELMailMessage** message)
{
    if (message)
        *message = nullptr;
    if (message == nullptr || (headerText == nullptr && length))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewMessageWithRootPart bad parameters");
    return Guard([&]() -> QELError {
        std::string text(reinterpret_cast<const char*>(headerText), length);
        if (!(length > 3 && text.compare(length - 4, 4, "\r\n\r\n") == 0))
            text += "\r\n";
        QELMailMessage* made = nullptr;
        QELError error = QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()),
                                                   static_cast<u32>(text.size()), nullptr, 1, &made);
        if (error)
            return error;
        made->topPart.reset();
        if (root) {
            QELMailRemovePart(root);
            QELMailSetMessageTopPart(made, root);
        }
        QELMailMessageChangedInt(made);
        *message = made;
        return QELError{0};
    });
}

void QELMailSetMessageTopPart(QELMailMessage* message, QELMailPart* part)
{
    if (message == nullptr)
        return;
    QELMailSetPartMessage(part, message);
    if (message->topPart.get() != part) {
        (void)message->topPart.release();  // the previous top part stays the caller's
        message->topPart.reset(part);
    }
    if (message->container && part)
        part->parent = message->container;
    QELMailMessageChangedInt(message);
}
