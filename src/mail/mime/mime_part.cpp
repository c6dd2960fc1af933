// Parts of the MIME views: the split into header and body, the children of
// a multipart and the links between parts.
#include "mail/mime/header_parameter_decoder.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mail_bounds.h"
#include "mail/mime/mime_delimiter_index.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/rfc5322_char_classes.h"

#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <cstring>

using namespace qelmime;

namespace {

const u8* sFind(const u8* from, const u8* end, const void* needle, size_t length)
{
    if (from >= end)
        return nullptr;
    return static_cast<const u8*>(memmem(from, static_cast<size_t>(end - from), needle, length));
}

const u8* sFindCRLF(const u8* from, const u8* end)
{
    return sFind(from, end, "\r\n", 2);
}

const u8* sBodyEnd(const QELMIMEPart* part)
{
    return part->body + part->bodyLength;
}

// A child of `parent` starting at `start`: it ends at the first delimiter
// of the parent that stands alone on its line (or closes the multipart), or
// at the end of the parent's body.
QELError sNewChild(QELMIMEPart* parent, const u8* start, QELMIMEPart** child)
{
    const u8* end = nullptr;
    QELError error = QELMIMEFindChildEndInt(parent->message, start, sBodyEnd(parent), *parent->delimiter, &end);
    if (error == 0)
        error = QELMIMENewPartFromMessage(parent->message, start, static_cast<u32>(end - start), child);
    if (error == 0) {
        (*child)->parent = parent;
        (*child)->level = parent->level + 1;
    }
    return error;
}

// The delimiter from a boundary written in RFC 2231 pieces; one that reads
// as no usable boundary is absent.
QELError sMakeRFC2231Delimiter(QELMIMEPart* part)
{
    QELMIMEHeaderFieldParameter* first = nullptr;
    QELError error = QELMIMEPartPeekContentTypeParameters(part, &first);
    if (error == 0 && first == nullptr)
        error = kQELError_ParameterAbsent;
    if (IsQELError_Log(error, "QELMIMEPartPeekSubparts boundary"))
        return error;
    return GuardAlloc([&]() -> QELError {
        std::string boundary;
        if (const QELError err = QELMailRFC2231Boundary(nullptr, first, boundary))
            return err;
        if (boundary.empty())
            return QELProxyLogResult(kQELError_ParameterAbsent, "QELMIMEPartPeekSubparts boundary");
        part->delimiter = "\r\n--" + boundary;
        return QELError{0};
    });
}

// Makes the delimiter of a multipart part, or says why it has none.
QELError sMakeDelimiter(QELMIMEPart* part)
{
    const char* type = nullptr;
    QELError error = QELMIMEPartPeekContentTypeField(part, nullptr, &type, nullptr);
    if (IsQELError_Log(error, "QELMIMEPartPeekSubparts content type"))
        return error;
    if (!StrCaseEqual(type, "multipart"))
        return QELProxyLogResult(kQELError_NotMultipart, "QELMIMEPartPeekSubparts not multipart");
    const char* boundary = nullptr;
    error = QELMIMEPartPeekContentTypeParameterValue(part, "boundary", nullptr, &boundary);
    if (error == kQELError_ParameterAbsent)
        return sMakeRFC2231Delimiter(part);
    if (IsQELError_Log(error, "QELMIMEPartPeekSubparts boundary"))
        return error;
    // RFC 2046 boundaries have at least one character; an empty one would
    // cut at every line that starts with "--".
    if (*boundary == '\0')
        return QELProxyLogResult(kQELError_ParameterAbsent, "QELMIMEPartPeekSubparts empty boundary");
    return GuardAlloc([&] {
        part->delimiter = std::string("\r\n--") + boundary;
        return QELError{0};
    });
}

QELError sFindFirstChild(QELMIMEPart* part, QELMIMEPart** child)
{
    // The same limit as the mail tree's: no part below level 100.
    if (part->level >= kQELMailNestingLimit)
        return QELProxyLogResult(kQELError_NestingLimit, "QELMIMEPartPeekSubparts nesting limit");
    QELError error = QELMIMEPartSplitInt(part);
    if (error)
        return error;
    error = sMakeDelimiter(part);
    if (IsQELError_Log(error, "QELMIMEPartPeekSubparts make boundary"))
        return error;
    const std::string& delimiter = *part->delimiter;
    // From two bytes before the body, so that a delimiter line right after
    // the empty line is found with that line's CRLF.
    const u8* first = nullptr;
    error = QELMIMEFindDelimiterInt(part->message, part->body - 2, sBodyEnd(part), delimiter, &first);
    if (error) {
        part->delimiter.reset();
        return error;
    }
    if (first == nullptr) {
        part->delimiter.reset();
        return QELProxyLogResult(kQELError_MIMEStructure, "QELMIMEPartPeekSubparts delimiter");
    }
    const u8* lineEnd = sFindCRLF(first + delimiter.size(), sBodyEnd(part));
    if (lineEnd == nullptr) {
        part->delimiter.reset();
        return QELProxyLogResult(kQELError_MIMEStructure, "QELMIMEPartPeekSubparts CRLF");
    }
    error = sNewChild(part, lineEnd + 2, child);
    if (error) {
        part->delimiter.reset();
        return QELProxyLogResult(error, "QELMIMEPartPeekSubparts new part");
    }
    return 0;
}

} // namespace

QELError QELMIMEPartSplitInt(QELMIMEPart* part)
{
    if (part->header != nullptr)
        return 0;
    const u8* data = part->data;
    const u32 length = part->length;
    if (length < 2)
        return QELProxyLogResult(kQELError_MIMEStructure, "part too small");
    if (data[0] == '\r' && data[1] == '\n') {
        part->headerLength = 0;
        part->body = data + 2;
        part->bodyLength = length - 2;
    } else if (const u8* blank = sFind(data, data + length, "\r\n\r\n", 4)) {
        part->headerLength = static_cast<u32>(blank + 2 - data);
        part->body = blank + 4;
        part->bodyLength = static_cast<u32>(data + length - part->body);
    } else if (data[length - 2] == '\r' && data[length - 1] == '\n') {
        part->headerLength = length;
        part->body = data + length;
        part->bodyLength = 0;
    } else {
        return QELProxyLogResult(kQELError_MIMEStructure, "header/body delimiter parse error");
    }
    part->header = data;
    return 0;
}

bool QELMIMEPartIsTopOfMessage(const QELMIMEPart* part)
{
    return part != nullptr && part->message->topPart == part;
}

QELError QELMIMEPartPeekMessage(const QELMIMEPart* part, QELMIMEMessage** message)
{
    SetOut(message, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekMessage null part");
    SetOut(message, part->message);
    return 0;
}

QELContext* QELMIMEPartPeekContext(const QELMIMEPart* part)
{
    return part ? part->message->context : nullptr;
}

QELError QELMIMEPartPeekData(const QELMIMEPart* part, const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekData null part");
    SetOut(data, part->data);
    SetOut(length, part->length);
    return 0;
}

QELError QELMIMEPartPeekHeaderAndBodyData(QELMIMEPart* part, const u8** header, u32* headerLength,
                                          const u8** body, u32* bodyLength)
{
    SetOut(header, nullptr);
    SetOut(headerLength, 0u);
    SetOut(body, nullptr);
    SetOut(bodyLength, 0u);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekHeaderAndBodyData null part");
    const QELError error = QELMIMEPartSplitInt(part);
    if (error)
        return error;
    SetOut(header, part->header);
    SetOut(headerLength, part->headerLength);
    SetOut(body, part->body);
    SetOut(bodyLength, part->bodyLength);
    return 0;
}

QELError QELMIMEPartPeekHeaderData(QELMIMEPart* part, const u8** data, u32* length)
{
    return QELMIMEPartPeekHeaderAndBodyData(part, data, length, nullptr, nullptr);
}

QELError QELMIMEPartPeekBodyData(QELMIMEPart* part, const u8** data, u32* length)
{
    return QELMIMEPartPeekHeaderAndBodyData(part, nullptr, nullptr, data, length);
}

QELError QELMIMEPartFindSubpartsInt(QELMIMEPart* part, QELMIMEPart** firstChild)
{
    SetOut(firstChild, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekSubparts null part");
    if (part->firstSubpart == nullptr) {
        QELMIMEPart* child = nullptr;
        if (QELError error = sFindFirstChild(part, &child))
            return error;
        part->firstSubpart = child;
    }
    SetOut(firstChild, part->firstSubpart);
    return 0;
}

QELError QELMIMEPartPeekSubparts(QELMIMEPart* part, QELMIMEPart** firstChild)
{
    QELMIMEPartFindSubpartsInt(part, firstChild);
    return 0;
}

QELError QELMIMENewEmbeddedPartInt(QELMIMEPart* container, QELMIMEPart** top)
{
    SetOut(top, nullptr);
    if (container == nullptr || top == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewEmbeddedPartInt bad parameters");
    if (container->level >= kQELMailNestingLimit)
        return QELProxyLogResult(kQELError_NestingLimit, "QELMIMENewEmbeddedPartInt nesting limit");
    QELError error = QELMIMEPartSplitInt(container);
    if (error == 0)
        error = QELMIMENewPartFromMessage(container->message, container->body, container->bodyLength, top);
    if (error == 0)
        (*top)->level = container->level + 1;
    return error;
}

QELError QELMIMEPartPeekNextSibling(QELMIMEPart* part, QELMIMEPart** next)
{
    SetOut(next, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekNextSibling null part");
    if (part->nextSibling == nullptr && part->parent != nullptr) {
        const QELMIMEPart* parent = part->parent;
        const u8* end = sBodyEnd(parent);
        // Just behind the delimiter that ended this part. The close
        // delimiter, or too little left for another part, ends the chain.
        const size_t ended = static_cast<size_t>(part->data + part->length - parent->body);
        const size_t behind = ended + parent->delimiter->size();
        if (behind + 3 > parent->bodyLength)
            return 0;
        const u8* afterDelimiter = parent->body + behind;
        if (afterDelimiter[0] == '-' && afterDelimiter[1] == '-')
            return 0;
        const u8* lineEnd = sFindCRLF(afterDelimiter, end);
        if (lineEnd == nullptr)
            return 0;
        QELMIMEPart* sibling = nullptr;
        const QELError error = sNewChild(part->parent, lineEnd + 2, &sibling);
        if (error)
            return QELProxyLogResult(error, "QELMIMEPartPeekNextSibling new part");
        sibling->previousSibling = part;
        part->nextSibling = sibling;
    }
    SetOut(next, part->nextSibling);
    return 0;
}

QELError QELMIMEPartPeekPreviousSibling(const QELMIMEPart* part, QELMIMEPart** previous)
{
    SetOut(previous, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekPreviousSibling null part");
    SetOut(previous, part->previousSibling);
    return 0;
}

QELError QELMIMEPartPeekParent(const QELMIMEPart* part, QELMIMEPart** parent)
{
    SetOut(parent, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekParent null part");
    SetOut(parent, part->parent);
    return 0;
}
