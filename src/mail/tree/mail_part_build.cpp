// Building parts of the mail tree from the read-only views: leaves,
// multiparts with their exact delimiters, preamble and epilogue, and
// embedded messages.
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_part_adopt.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "core/text/string_utils.h"

#include <cstring>
#include <memory>

using namespace qelmail;

namespace {

struct Ranges {
    const u8* header = nullptr;  // the header block
    u32 headerLength = 0;
    const u8* body = nullptr;
    u32 bodyLength = 0;
    const u8* end = nullptr;  // end of the entity

    const u8* HeaderEnd() const { return header + headerLength; }
    const u8* BodyEnd() const { return body + bodyLength; }
};

QELError sBuildHeaders(QELMailPart* part, QELMIMEPart* view, QELMailBuildBudget& budget)
{
    part->headers = std::make_unique<QELMailHeaders>();
    if (view) {
        QELMIMEHeaderField* first = nullptr;
        QELError error = QELMIMEPartPeekHeaderFields(view, &first);
        if (error && error != kQELError_MatchNotFound)
            return error;
        if (first &&
            (error = QELMailAddHeadersFromFieldsInt(part->headers.get(), first, 1, part->backing, &budget.fields)))
            return error;
    }
    part->headers->part = part;
    return QELMailPartHeaderChanged(part, nullptr);
}

// The body goes in place before the charset is read, so that HTML without
// a charset parameter is read in the charset its meta tag names.
QELError sBuildLeaf(QELMailPart* part, const Ranges& r, const QELMailAnnotation* annotation)
{
    part->kind = kQELMailPartLeaf;
    QELError error = 0;
    if (r.bodyLength != 0) {
        auto section = std::make_unique<QELMailLeafPartSection>();
        if (annotation) {
            section->annotation.reset(QELMailCloneAnnotation(annotation));
            if (!section->annotation)
                return kQELError_OutOfMemory;
        }
        if ((error = AppendRange(section->data, r.body, r.BodyEnd())))
            return error;
        part->leaf.sections.push_back(std::move(section));
    }
    char* charset = nullptr;
    error = QELMailParsePartContentType(part, nullptr, nullptr, &charset, nullptr, nullptr);
    if (error)
        return error;
    if (charset)
        part->leaf.charset = charset;
    std::free(charset);
    for (auto& section : part->leaf.sections)
        section->charset = part->leaf.charset;
    return 0;
}

// The embedded message is built from a part of the same view, so that it
// shares the view's records and delimiter lines and counts its levels.
QELError sBuildEmbedded(QELMailPart* part, QELMIMEPart* view, const Ranges& r,
                        const QELMailAnnotation* annotation, u32 depth, QELMailBuildBudget& budget)
{
    part->kind = kQELMailPartEmbedded;
    if (annotation) {
        part->embedded.annotation.reset(QELMailCloneAnnotation(annotation));
        if (!part->embedded.annotation)
            return kQELError_OutOfMemory;
    }
    QELContext* context = QELMIMEPartPeekContext(view);
    QELMailMessage* message = nullptr;
    QELMIMEPart* top = nullptr;
    QELError error = 0;
    // An empty body is an empty message, built from no view.
    if (r.bodyLength != 0)
        error = QELMIMENewEmbeddedPartInt(view, &top);
    if (error == 0)
        error = QELMailBuildMessageFromViewInt(context, top, part->backing, nullptr, depth - 1, budget, &message);
    if (error)
        return error;
    part->embedded.message.reset(message);
    message->container = part;
    if (message->topPart)
        message->topPart->parent = part;
    return 0;
}

// Start of the delimiter line before a child: the CRLF that ends the line
// before it, searched backwards from the third byte before the child, not
// below `floor`.
const u8* sDelimiterStart(const u8* child, const u8* floor)
{
    if (child - floor < 3)
        return floor;
    for (const u8* p = child - 3;; --p) {
        if (p[0] == '\r' && p[1] == '\n')
            return p;
        if (p == floor)
            return floor;
    }
}

// Builds the child and appends it with its exact delimiter text. The part
// is still detached while it is built: no message to set, no cache to drop.
QELError sAppendChild(QELMailPart* part, QELMIMEPart* view, const u8* delimiter, const u8* data, u32 depth,
                      QELMailBuildBudget& budget)
{
    auto section = std::make_unique<QELMailMultipartSection>();
    QELError error = AppendRange(section->delimiter, delimiter, data);
    QELMailPart* built = nullptr;
    if (!error)
        error = QELMailNewPartInt(view, part->backing, nullptr, depth - 1, budget, &built);
    if (error)
        return error;
    section->child.reset(built);
    built->parent = part;
    part->multipart.children.push_back(std::move(section));
    return 0;
}

QELError sBuildChildren(QELMailPart* part, QELMIMEPart* view, const Ranges& r, u32 depth,
                       QELMailBuildBudget& budget)
{
    const u8* position = r.HeaderEnd();
    QELMIMEPart* child = nullptr;
    // Without usable children the multipart keeps its body as separator;
    // only the nesting limit is a failure, as for the tree's own levels.
    if (QELMIMEPartFindSubpartsInt(view, &child) == kQELError_NestingLimit)
        return kQELError_NestingLimit;
    for (; child;) {
        const u8* data = nullptr;
        u32 length = 0;
        QELError error = QELMIMEPartPeekData(child, &data, &length);
        if (error)
            return error;
        const u8* start = sDelimiterStart(data, position);
        if (position == r.HeaderEnd() && (error = AppendRange(part->separator, position, start)))
            return error;
        if (length == 0) {
            // An empty child goes, with its delimiter line; its view record
            // still counts.
            if (budget.parts == 0)
                return QELProxyLogResult(kQELError_BufferTooSmall, "QELMailNewPart part bound");
            --budget.parts;
            position = data;
        } else {
            if ((error = sAppendChild(part, child, start, data, depth, budget)))
                return error;
            position = data + length;
        }
        if ((error = QELMIMEPartPeekNextSibling(child, &child)))
            return error;
    }
    return Guard([&]() -> QELError {
        const std::string closing = "\r\n--" + part->multipart.boundary + "--\r\n";
        QELError error = 0;
        if (!part->multipart.children.empty()) {
            const size_t left = static_cast<size_t>(r.BodyEnd() - position);
            if (left >= 9 && left >= closing.size() && std::memcmp(position, closing.data(), closing.size()) == 0) {
                error = AppendRange(part->multipart.closingDelimiter, position, position + closing.size());
                position += closing.size();
            }
            if (!error)
                error = AppendRange(part->trailer, position, r.BodyEnd());
        } else {
            part->separator.Clear();
            error = AppendRange(part->separator, position, r.BodyEnd());
        }
        if (!error && part->multipart.closingDelimiter.Empty() && !part->multipart.boundary.empty())
            error = AppendText(part->multipart.closingDelimiter, closing);
        return error;
    });
}

QELError sBuildMultipart(QELMailPart* part, QELMIMEPart* view, const Ranges& r,
                         const QELMailAnnotation* annotation, u32 depth, QELMailBuildBudget& budget)
{
    part->kind = kQELMailPartMultipart;
    if (annotation) {
        part->multipart.annotation.reset(QELMailCloneAnnotation(annotation));
        if (!part->multipart.annotation)
            return kQELError_OutOfMemory;
    }
    char* boundary = nullptr;
    QELError error = QELMailParsePartContentType(part, nullptr, nullptr, nullptr, nullptr, &boundary);
    const std::unique_ptr<char, decltype(&std::free)> owned(boundary, &std::free);
    if (error)
        return error;
    part->multipart.boundary = boundary ? boundary : "";
    return view ? sBuildChildren(part, view, r, depth, budget) : 0;
}

QELError sBuild(QELMailPart* part, QELMIMEPart* view, const QELMailAnnotation* annotation, u32 depth,
                QELMailBuildBudget& budget)
{
    QEL_MAIL_JOURNAL_HERE("sSetMailMIMEPartData");
    QELError error = sBuildHeaders(part, view, budget);
    if (error)
        return error;
    Ranges r;
    if (view) {
        const u8* data = nullptr;
        u32 length = 0;
        error = QELMIMEPartPeekData(view, &data, &length);
        if (!error)
            error = QELMIMEPartPeekHeaderAndBodyData(view, &r.header, &r.headerLength, &r.body, &r.bodyLength);
        if (error)
            return error;
        r.end = data + length;
    } else if ((error = SetConstant(part->separator, "\r\n"))) {
        return error;
    }
    const bool multipart = CaseEqual(part->type, "multipart");
    if (!multipart && view && (error = AppendRange(part->separator, r.HeaderEnd(), r.body)))
        return error;
    if (multipart)
        error = sBuildMultipart(part, view, r, annotation, depth, budget);
    else if (view && CaseEqual(part->type, "message") && CaseEqual(part->subtype, "rfc822"))
        error = sBuildEmbedded(part, view, r, annotation, depth, budget);
    else
        error = sBuildLeaf(part, r, annotation);
    if (error || view == nullptr)
        return error;
    // The source bytes, kept until something in or below the part changes.
    error = AppendRange(part->exactHeader.bytes, r.header, r.HeaderEnd());
    if (!error)
        error = AppendRange(part->exactBody.bytes, r.HeaderEnd(), r.end);
    part->exactHeader.valid = part->exactBody.valid = error == 0;
    return error;
}

} // namespace

QELError QELMailNewPartInt(QELMIMEPart* view, const QELMailBacking& backing, const QELMailAnnotation* annotation,
                           u32 depth, QELMailBuildBudget& budget, QELMailPart** out)
{
    *out = nullptr;
    if (depth == 0)
        return QELProxyLogResult(kQELError_NestingLimit, "QELMailNewPart nesting limit");
    if (budget.parts == 0)
        return QELProxyLogResult(kQELError_BufferTooSmall, "QELMailNewPart part bound");
    --budget.parts;
    return Guard([&]() -> QELError {
        auto part = std::make_unique<QELMailPart>();
        part->backing = backing;
        const QELError error = sBuild(part.get(), view, annotation, depth, budget);
        if (!error)
            *out = part.release();
        return error;
    });
}

namespace {

// A view over a copy of the part's bytes, for building with copying.
QELError sCopiedView(QELMIMEPart* view, QELMailBacking& backing, QELMIMEMessage** copied, QELMIMEPart** top)
{
    const u8* data = nullptr;
    u32 length = 0;
    QELError error = QELMIMEPartPeekData(view, &data, &length);
    if (error)
        return error;
    backing = QELMailNewBacking(data, length);
    if (!backing)
        return kQELError_OutOfMemory;
    error = QELMIMENewMessage(QELMIMEPartPeekContext(view), backing.get(), length, copied);
    if (!error)
        error = QELMIMEMessagePeekTopPart(*copied, top);
    return error;
}

} // namespace

QELError QELMailNewPart(QELMIMEPart* view, u8 copy, const QELMailAnnotation* annotation, QELMailPart** part)
{
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewPart null out");
    *part = nullptr;
    QELMailBuildBudget budget;
    if (view == nullptr || !copy)
        return QELMailNewPartInt(view, nullptr, annotation, kQELMailNestingLimit, budget, part);
    QELMailBacking backing;
    QELMIMEMessage* copied = nullptr;
    QELMIMEPart* top = nullptr;
    QELError error = sCopiedView(view, backing, &copied, &top);
    if (!error)
        error = QELMailNewPartInt(top, backing, annotation, kQELMailNestingLimit, budget, part);
    QELMIMEFreeMessage(copied);
    return error;
}

namespace {

// The part built from `data`, whose records keep `backing` (null: the
// caller's bytes) alive.
QELError sNewPartOn(QELContext* context, const u8* data, u32 length, const QELMailBacking& backing,
                    const QELMailAnnotation* annotation, QELMailPart** part)
{
    QELMIMEMessage* view = nullptr;
    QELError error = QELMIMENewMessage(context, data, length, &view);
    QELMIMEPart* top = nullptr;
    QELMailBuildBudget budget;
    if (!error && QELMIMEMessagePeekTopPart(view, &top) == 0 && top)
        error = QELMailNewPartInt(top, backing, annotation, kQELMailNestingLimit, budget, part);
    QELMIMEFreeMessage(view);
    return error;
}

} // namespace

QELError QELMailNewPartFromData(QELContext* context, const u8* data, u32 length,
                                const QELMailAnnotation* annotation, u8 copy, QELMailPart** part)
{
    if (part)
        *part = nullptr;
    if (data == nullptr || part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewPartFromData bad parameters");
    QELMailBacking backing;
    if (copy) {
        backing = QELMailNewBacking(data, length);
        if (!backing)
            return kQELError_OutOfMemory;
        data = backing.get();
    }
    return sNewPartOn(context, data, length, backing, annotation, part);
}

QELError QELMailNewPartTakingCryptoData(QELContext* context, u8* data, u32 length,
                                        const QELMailAnnotation* annotation, QELMailPart** part)
{
    if (part)
        *part = nullptr;
    if (data == nullptr || part == nullptr) {
        QELFreeData(data);
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewPartTakingCryptoData bad parameters");
    }
    QELMailBacking backing;
    try {
        // On failure the shared pointer frees the block itself.
        backing = QELMailBacking(data, [](const u8* block) { QELFreeData(const_cast<u8*>(block)); });
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
    return sNewPartOn(context, data, length, backing, annotation, part);
}

QELError QELMailNewMailMIMEMessageFromQELMIMEPartRef(QELContext* context, QELMIMEPart* top,
                                                     const QELMailAnnotation* annotation, u8 copy, u32 depth,
                                                     QELMailMessage** message)
{
    QEL_MAIL_JOURNAL_HERE("QELMailNewMailMIMEMessageFromQELMIMEPartRef");
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewMailMIMEMessageFromQELMIMEPartRef null out");
    *message = nullptr;
    if (top == nullptr)
        return QELMailNewMessageInt(context, nullptr, 0, nullptr, annotation, depth, message);
    QELMailBuildBudget budget;
    if (!copy)
        return QELMailBuildMessageFromViewInt(context ? context : QELMIMEPartPeekContext(top), top, nullptr,
                                              annotation, depth, budget, message);
    QELMailBacking backing;
    QELMIMEMessage* copied = nullptr;
    QELMIMEPart* copiedTop = nullptr;
    QELError error = sCopiedView(top, backing, &copied, &copiedTop);
    if (!error)
        error = QELMailBuildMessageFromViewInt(context ? context : QELMIMEPartPeekContext(top), copiedTop,
                                               backing, annotation, depth, budget, message);
    QELMIMEFreeMessage(copied);
    return error;
}
