// Header lists of the mail tree: building headers from view fields and from
// text, look-up, replacing, deleting and writing them.
#include "mail/tree/mail_headers.h"
#include "mail/mail_options.h"
#include "mail/mime/mail_bounds.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_records.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "QELerrors.h"
#include "core/journal/log_journal.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <algorithm>
#include <cstring>

using namespace qelmail;

namespace {

// Where a byte of the field's presented text lies in the message bytes, so
// that byte pieces keep the bytes as written (8-bit ones included).
const u8* sSource(const QELMIMEHeaderField* field, const u8* presented)
{
    return field->position + (presented - field->raw);
}

QELError sAppendSource(QELMailBytes& bytes, const QELMIMEHeaderField* field, const u8* start,
                       const u8* end)
{
    return AppendRange(bytes, sSource(field, start), sSource(field, end));
}

QELError sViewParameters(QELMIMEHeaderField* field, const char* name,
                         std::vector<QELMIMEHeaderFieldParameter*>& out)
{
    QELMIMEHeaderFieldParameter* first = nullptr;
    QELError error = 0;
    if (StrCaseEqual(name, "Content-Type"))
        error = QELMIMEPartPeekContentTypeParameters(field->part, &first);
    else if (StrCaseEqual(name, "Content-Disposition"))
        error = QELMIMEPartPeekContentDispositionParameters(field->part, &first);
    if (error)
        return error;
    for (; first; first = first->next)
        out.push_back(first);
    // In the order written (the views list disposition parameters newest first).
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->rawStart < b->rawStart; });
    return 0;
}

QELError sBuildParameter(QELMIMEHeaderField* field, QELMIMEHeaderFieldParameter* p,
                         std::unique_ptr<QELMailHeaderParameter>& out)
{
    auto parameter = std::make_unique<QELMailHeaderParameter>();
    parameter->name = p->nameString;
    parameter->value = p->valueString;
    const u8* nameEnd = p->name + p->nameLength;
    QELError error = sAppendSource(parameter->prefixBytes, field, p->rawStart, p->name);
    if (!error)
        error = sAppendSource(parameter->nameBytes, field, p->name, nameEnd);
    if (!error)
        error = sAppendSource(parameter->equalsBytes, field, nameEnd, p->value);
    if (!error)
        error = sAppendSource(parameter->valueBytes, field, p->value, p->value + p->valueLength);
    if (!error)
        out = std::move(parameter);
    return error;
}

std::string sUnstructured(const u8* start, const u8* end)
{
    if (end <= start)
        return std::string();
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    const QELMIMEParserTokenOwner owner(token);
    QELMIMEParseUnstructured(start, static_cast<u32>(end - start), &token);
    return token.error == 0 && token.text ? std::string(token.text, token.length) : std::string();
}

// One header from a view field.
QELError sBuildHeader(QELMIMEHeaderField* field, const QELMailBacking& backing, u32* itemBudget,
                      std::unique_ptr<QELMailHeader>& out)
{
    const char* name = nullptr;
    const u8* value = nullptr;
    u32 valueLength = 0;
    QELError error = QELMIMEHeaderFieldPeekName(field, &name);
    if (!error)
        error = QELMIMEHeaderFieldPeekValueData(field, &value, &valueLength);
    if (error)
        return error;
    auto header = std::make_unique<QELMailHeader>();
    header->backing = backing;
    header->parameters = std::make_unique<QELMailHeaderParameters>();
    header->parameters->header = header.get();
    header->name = name;
    const u8* raw = field->raw;
    const u8* nameEnd = raw + field->nameLength;
    const u8* valueEnd = value + valueLength;
    const u32 skip = StrCaseEqual(name, "Subject") ? QELMIMEParseFWS(value, valueLength, nullptr)
                                                   : QELMIMEParseCFWS(value, valueLength, nullptr);
    const u8* valueStart = value + skip;
    std::vector<QELMIMEHeaderFieldParameter*> viewParameters;
    error = sViewParameters(field, name, viewParameters);
    if (error)
        return error;
    // Each parameter is a record of the tree too.
    if (itemBudget) {
        if (viewParameters.size() > *itemBudget)
            return QELProxyLogResult(kQELError_BufferTooSmall, "QELMailAddHeaders parameter bound");
        *itemBudget -= static_cast<u32>(viewParameters.size());
    }
    const u8* textEnd = valueEnd;
    for (auto* p : viewParameters)
        textEnd = std::min(textEnd, p->rawStart);
    textEnd = std::max(textEnd, valueStart);
    error = sAppendSource(header->nameBytes, field, raw, nameEnd);
    if (!error)
        error = sAppendSource(header->separatorBytes, field, nameEnd, valueStart);
    if (!error)
        error = sAppendSource(header->valueBytes, field, valueStart, textEnd);
    if (!error)
        error = sAppendSource(header->trailerBytes, field, valueEnd, raw + field->rawLength);
    if (!error)
        error = AppendRange(header->exact.bytes, field->position, field->position + field->rawLength);
    header->exact.valid = error == 0;
    header->value = sUnstructured(valueStart, textEnd);
    for (auto* p : viewParameters) {
        std::unique_ptr<QELMailHeaderParameter> parameter;
        if (!error)
            error = sBuildParameter(field, p, parameter);
        if (error)
            break;
        parameter->list = header->parameters.get();
        header->parameters->parameters.push_back(std::move(parameter));
    }
    if (!error)
        out = std::move(header);
    return error;
}

bool sIsFieldName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126 || c == ':')
            return false;
    }
    return true;
}

} // namespace

bool QELMailIsSafeHeaderTextInt(const char* text)
{
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            // CR only in a fold: CRLF, a space or tab, and then more than
            // white space on that line. A line of white space alone ends the
            // header block for lenient readers, which would take what
            // follows for headers of their own.
            if (p[1] != '\n' || (p[2] != ' ' && p[2] != '\t'))
                return false;
            const char* rest = p + 2;
            while (*rest == ' ' || *rest == '\t')
                ++rest;
            if (*rest == '\0' || *rest == '\r' || *rest == '\n')
                return false;
            p = rest - 1;
        } else if (c == '\n' || (c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

void QELMailHeadersChangedInt(QELMailHeaders* list)
{
    if (list == nullptr)
        return;
    if (list->part)
        QELMailPartChangedInt(list->part, true, false);
    else if (list->message)
        QELMailMessageChangedInt(list->message);
}

QELMailHeader* QELMailPeekHeader(QELMailHeaders* list, const char* name, u32 start, u32* index)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    for (size_t i = start; i < list->headers.size(); ++i) {
        if (CaseEqual(list->headers[i]->name, name)) {
            if (index)
                *index = static_cast<u32>(i);
            return list->headers[i].get();
        }
    }
    return nullptr;
}

const char* QELMailPeekHeaderValue(QELMailHeaders* list, const char* name)
{
    const QELMailHeader* header = QELMailPeekHeader(list, name, 0, nullptr);
    return header ? header->value.c_str() : nullptr;
}

const char* QELMailPeekHeaderName(const QELMailHeader* header)
{
    return header ? header->name.c_str() : nullptr;
}

const char* QELMailPeekHeaderValue_QELMailHeaderRef(const QELMailHeader* header)
{
    return header ? header->value.c_str() : nullptr;
}

const char* QELMailPeekPartHeaderValue(const QELMailHeader* header)
{
    return QELMailPeekHeaderValue_QELMailHeaderRef(header);
}

u32 QELMailGetHeaderCount(const QELMailHeaders* list)
{
    return list ? static_cast<u32>(list->headers.size()) : 0;
}

QELMailHeader* QELMailPeekHeaderAtIndex(QELMailHeaders* list, u32 index)
{
    return list && index < list->headers.size() ? list->headers[index].get() : nullptr;
}

namespace {

// Frees every header named `name` from index `from` on, in one pass (one
// deletion at a time would shift the rest of the list each time). Nothing
// is refreshed here. True when any was freed.
bool sDropNamed(QELMailHeaders* list, std::string_view name, size_t from)
{
    auto& headers = list->headers;
    const auto begin = headers.begin() + static_cast<std::ptrdiff_t>(std::min(from, headers.size()));
    const auto end =
        std::remove_if(begin, headers.end(), [&](const auto& header) { return CaseEqual(header->name, name); });
    const bool dropped = end != headers.end();
    headers.erase(end, headers.end());
    return dropped;
}

} // namespace

QELError QELMailAddHeaderInt(QELMailHeaders* list, std::unique_ptr<QELMailHeader> header, u8 append)
{
    return Guard([&]() -> QELError {
        const std::string name = header->name;
        u32 index = 0;
        if (!append && QELMailPeekHeader(list, name.c_str(), 0, &index)) {
            header->list = list;
            list->headers[index] = std::move(header);
            sDropNamed(list, name, index + 1);
        } else {
            header->list = list;
            list->headers.push_back(std::move(header));
        }
        QELMailHeadersChangedInt(list);
        return QELMailPartHeaderChanged(list->part, name.c_str());
    });
}

QELError QELMailAddHeadersFromFieldsInt(QELMailHeaders* list, QELMIMEHeaderField* first, u8 append,
                                        const QELMailBacking& backing, u32* fieldBudget)
{
    return Guard([&]() -> QELError {
        bool sawContentType = false;
        u32 fields = 0;
        for (QELMIMEHeaderField* field = first; field;) {
            // Every field read costs records here and in the view.
            if (++fields > kQELMailMaxBlockFields || (fieldBudget && *fieldBudget == 0))
                return QELProxyLogResult(kQELError_BufferTooSmall, "QELMailAddHeaders field bound");
            if (fieldBudget)
                --*fieldBudget;
            std::unique_ptr<QELMailHeader> header;
            QELError error = sBuildHeader(field, backing, fieldBudget, header);
            if (error == kQELError_MalformedField && QELMailOption(gQELMailDeleteMalformedHeaders)) {
                QELProxyJournalNoteHere(error, "IgnoreHeaderParseError", __FILE__, __LINE__);
            } else if (error) {
                return error;
            } else {
                if (CaseEqual(header->name, "content-type")) {
                    if (sawContentType)
                        return QELProxyLogResult(kQELError_MIMEStructure, "Duplicate content-type headers");
                    sawContentType = true;
                }
                error = QELMailAddHeaderInt(list, std::move(header), append);
                if (error)
                    return error;
            }
            error = QELMIMEHeaderFieldPeekNextHeaderField(field, &field);
            if (error)
                return error;
        }
        return QELError{0};
    });
}

QELError QELMailAddHeadersFromData(QELContext* context, QELMailHeaders* list, const u8* text,
                                   u32 length, u8 append, u8 copy)
{
    if (context == nullptr || list == nullptr || (text == nullptr && length))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAddHeadersFromData bad parameters");
    QELMailBacking backing;
    if (copy && length) {
        backing = QELMailNewBacking(text, length);
        if (!backing)
            return kQELError_OutOfMemory;
        text = backing.get();
    }
    QELMIMEMessage* view = nullptr;
    QELError error = QELMIMENewMessage(context, text, length, &view);
    QELMIMEPart* top = nullptr;
    if (!error)
        error = QELMIMEMessagePeekTopPart(view, &top);
    QELMIMEHeaderField* first = nullptr;
    if (!error) {
        error = QELMIMEPartPeekHeaderFields(top, &first);
        if (error == kQELError_MatchNotFound)
            error = 0;  // nothing to add
    }
    if (!error && first)
        error = QELMailAddHeadersFromFieldsInt(list, first, append, backing);
    QELMIMEFreeMessage(view);
    return error;
}

QELError QELMailSetHeaderValue(QELContext* context, QELMailHeaders* list, const char* name,
                               const char* value, u8 append)
{
    if (context == nullptr || list == nullptr || !sIsFieldName(name) || value == nullptr ||
        !QELMailIsSafeHeaderTextInt(value))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetHeaderValue bad parameters");
    return Guard([&]() -> QELError {
        const std::string text = std::string(name) + ": " + value + "\r\n\r\n";
        return QELMailAddHeadersFromData(context, list, reinterpret_cast<const u8*>(text.data()),
                                         static_cast<u32>(text.size()), append, 1);
    });
}

std::unique_ptr<QELMailHeader> QELMailRemoveHeaderAtIndexInt(QELMailHeaders* list, u32 index)
{
    if (list == nullptr || index >= list->headers.size())
        return nullptr;
    std::unique_ptr<QELMailHeader> header = std::move(list->headers[index]);
    list->headers.erase(list->headers.begin() + index);
    header->list = nullptr;
    QELMailHeadersChangedInt(list);
    QELMailPartHeaderChanged(list->part, header->name.c_str());
    return header;
}

void QELMailDeleteHeaderAtIndex(QELMailHeaders* list, u32 index)
{
    QELMailRemoveHeaderAtIndexInt(list, index);
}

u32 QELMailDeleteHeader(QELMailHeaders* list, const char* name)
{
    if (list == nullptr || name == nullptr)
        return 0;
    u32 deleted = 0;
    Guard([&]() -> QELError {
        const std::string kept = name;  // `name` may be the text of a header freed here
        if (sDropNamed(list, kept, 0)) {
            deleted = 1;
            QELMailHeadersChangedInt(list);
            QELMailPartHeaderChanged(list->part, kept.c_str());
        }
        return QELError{0};
    });
    return deleted;
}

namespace {

QELError sAppendHeaderRefs(QELIOVec* out, const QELMailHeader* header)
{
    if (header->exact.valid)
        return AppendRefs(out, header->exact.bytes);
    QELError error = AppendRefs(out, header->nameBytes);
    if (!error)
        error = AppendRefs(out, header->separatorBytes);
    if (!error)
        error = AppendRefs(out, header->valueBytes);
    if (!error)
        error = QELMailAppendHeaderParametersToIOVec(out, header->parameters.get(), 0);
    if (!error)
        error = AppendRefs(out, header->trailerBytes);
    return error;
}

// Writes through a temporary vector of references, then appends that with
// the copy flag.
template <class F>
QELError sWriteWithCopy(QELIOVec* out, u8 copy, F&& write)
{
    if (out == nullptr)
        return kQELError_BadParameters;
    if (!copy)
        return write(out);
    QELIOVec temporary{};
    QELError error = write(&temporary);
    if (!error)
        error = QELIOVecAppendIOVecCopy(out, &temporary, 1);
    QELFreeIOVecData(&temporary);
    return error;
}

} // namespace

QELError QELMailAppendHeaderToIOVec(QELIOVec* out, QELMailHeader* header, u8 copy)
{
    if (header == nullptr)
        return 0;
    return sWriteWithCopy(out, copy, [&](QELIOVec* to) { return sAppendHeaderRefs(to, header); });
}

QELError QELMailAppendHeadersToIOVec(QELIOVec* out, QELMailHeaders* list, u8 copy)
{
    if (list == nullptr)
        return 0;
    return sWriteWithCopy(out, copy, [&](QELIOVec* to) {
        for (const auto& header : list->headers) {
            if (QELError error = sAppendHeaderRefs(to, header.get()))
                return error;
        }
        return QELError{0};
    });
}

QELError QELMailAppendHeaderParametersToIOVec(QELIOVec* out, QELMailHeaderParameters* list, u8 copy)
{
    if (list == nullptr)
        return 0;
    return sWriteWithCopy(out, copy, [&](QELIOVec* to) {
        for (const auto& p : list->parameters) {
            QELError error = AppendRefs(to, p->prefixBytes);
            if (!error)
                error = AppendRefs(to, p->nameBytes);
            if (!error)
                error = AppendRefs(to, p->equalsBytes);
            if (!error)
                error = AppendRefs(to, p->valueBytes);
            if (error)
                return error;
        }
        return QELError{0};
    });
}
