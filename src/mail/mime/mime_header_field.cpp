// Header field records of the MIME views: made on demand from a part's
// header block, kept in order of position, found by name.
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/rfc5322_char_classes.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "core/journal/log_journal.h"
#include "core/log/logging.h"
#include "core/text/string_utils.h"

#include <algorithm>
#include <cstring>

using namespace qelmime;

namespace {

const u8* sHeaderEnd(const QELMIMEPart* part)
{
    return part->header + part->headerLength;
}

// The CRLF that ends the field starting at `from`: the first one not
// followed by a space or tab, or the one that ends the header block.
const u8* sFieldEnd(const u8* from, const u8* headerEnd)
{
    const u8* p = from;
    while (p < headerEnd) {
        const u8* cr = static_cast<const u8*>(std::memchr(p, '\r', static_cast<size_t>(headerEnd - p)));
        if (cr == nullptr || cr + 1 >= headerEnd)
            return nullptr;
        if (cr[1] == '\n' && (cr + 2 == headerEnd || !IsWSP(cr[2])))
            return cr;
        p = cr + 1;
    }
    return nullptr;
}

u32 sFieldNameLength(const u8* data, u32 length)
{
    return QELMIMEParseField_Name(data, length, nullptr);
}

// Bytes of 0x80 and above are presented as '?' from a copy the field owns.
void sPresent(QELMIMEHeaderField* field)
{
    const u8* begin = field->position;
    const u8* end = begin + field->rawLength;
    if (std::none_of(begin, end, [](u8 c) { return c >= 0x80; })) {
        field->raw = begin;
        return;
    }
    field->sanitized = std::make_unique<u8[]>(field->rawLength);
    std::transform(begin, end, field->sanitized.get(), [](u8 c) { return c >= 0x80 ? u8{'?'} : c; });
    field->raw = field->sanitized.get();
    QELProxyJournalNoteHere(0, "Replaced bad header character(s)", __FILE__, __LINE__);
}

// Puts the field in the part's list by position and links its neighbours.
QELMIMEHeaderField* sLink(QELMIMEPart* part, u32 offset, std::unique_ptr<QELMIMEHeaderField> made)
{
    auto [it, inserted] = part->fields.emplace(offset, std::move(made));
    QELMIMEHeaderField* field = it->second.get();
    QELMIMEHeaderField* previous = it == part->fields.begin() ? nullptr : std::prev(it)->second.get();
    auto after = std::next(it);
    QELMIMEHeaderField* next = after == part->fields.end() ? nullptr : after->second.get();
    field->previous = previous;
    field->next = next;
    (previous ? previous->next : part->firstField) = field;
    if (next)
        next->previous = field;
    return field;
}

QELError sNewField(QELMIMEPart* part, const u8* position, QELMIMEHeaderField** out)
{
    const u8* headerEnd = sHeaderEnd(part);
    if (position < part->header || position > headerEnd)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewHeaderFieldInPart position");
    const u8* partEnd = part->data + part->length;
    if (position == headerEnd || (partEnd - position >= 2 && position[0] == '\r' && position[1] == '\n'))
        return kQELError_MatchNotFound;
    const u32 offset = static_cast<u32>(position - part->header);
    if (auto known = part->fields.find(offset); known != part->fields.end()) {
        *out = known->second.get();
        return 0;
    }
    const u8* end = sFieldEnd(position, headerEnd);
    if (end == nullptr)
        return QELProxyLogResult(kQELError_MIMEStructure, "QELMIMENewHeaderFieldInPart CRLF");
    const u32 rawLength = static_cast<u32>(end + 2 - position);
    const u32 nameLength = sFieldNameLength(position, rawLength);
    if (nameLength == 0)
        return QELProxyLogResult(kQELError_NamedGroupMissing, "QELMIMENewHeaderFieldInPart name");
    return GuardAlloc([&] {
        auto field = std::make_unique<QELMIMEHeaderField>();
        field->part = part;
        field->position = position;
        field->rawLength = rawLength;
        field->nameLength = nameLength;
        field->name.assign(reinterpret_cast<const char*>(position), nameLength);
        sPresent(field.get());
        *out = sLink(part, offset, std::move(field));
        return QELError{0};
    });
}

// End of the run of fields parsed one after the other from the top.
const u8* sParsedRunEnd(const QELMIMEPart* part)
{
    u32 expected = 0;
    for (const auto& [offset, field] : part->fields) {
        if (offset != expected)
            break;
        expected += field->rawLength;
    }
    return part->header + expected;
}

QELError sFindField(QELMIMEPart* part, const char* name, QELMIMEHeaderField** out)
{
    for (QELMIMEHeaderField* field = part->firstField; field; field = field->next) {
        if (StrCaseEqual(field->name.c_str(), name)) {
            *out = field;
            return 0;
        }
    }
    const QELError error = QELMIMEPartSplitInt(part);
    if (error)
        return error;
    const u32 nameLength = static_cast<u32>(std::strlen(name));
    const u8* headerEnd = sHeaderEnd(part);
    const u8* from = sParsedRunEnd(part);
    while (from < headerEnd) {
        const u8* match = buffcasebuff(from, static_cast<u32>(headerEnd - from), name, nameLength);
        if (match == nullptr)
            break;
        const bool startsLine = match == part->header || (match - part->header >= 2 && match[-2] == '\r' &&
                                                          match[-1] == '\n');
        if (startsLine && sFieldNameLength(match, static_cast<u32>(headerEnd - match)) == nameLength)
            return sNewField(part, match, out);
        from = match + 1;
    }
    return kQELError_MatchNotFound;
}

// Start of the field before the one at `position`: after the last CRLF
// that does not begin a fold, before the CRLF that ends that field.
const u8* sPreviousFieldStart(const QELMIMEPart* part, const u8* position)
{
    for (const u8* p = position - 3; p > part->header; --p) {
        if (p[0] == '\n' && p[-1] == '\r' && !IsWSP(p[1]))
            return p + 1;
    }
    return part->header;
}

QELError sRawValue(QELMIMEHeaderField* field)
{
    if (field->value != nullptr)
        return 0;
    const u8* colon = static_cast<const u8*>(std::memchr(field->raw, ':', field->rawLength));
    if (colon == nullptr)
        return QELProxyLogResult(kQELError_MalformedField, "QELMIMEHeaderFieldPeekValueData");
    field->value = colon + 1;
    field->valueLength = static_cast<u32>(field->raw + field->rawLength - 2 - field->value);
    return 0;
}

QELError sUnfoldedValue(QELMIMEHeaderField* field)
{
    if (field->unfoldedValue)
        return 0;
    QELError error = sRawValue(field);
    if (error)
        return error;
    const u32 skipped = QELMIMEParseFWS(field->value, field->valueLength, nullptr);
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    QELMIMEParseUnstructured(field->value + skipped, field->valueLength - skipped, &token);
    error = token.error;
    if (error == 0) {
        error = GuardAlloc([&] {
            field->unfoldedValue.emplace(token.text ? token.text : "", token.length);
            return QELError{0};
        });
    }
    QELMIMEParserTokenFreeDataInt(&token);
    return error;
}

} // namespace

QELError QELMIMENewHeaderFieldInPart(QELMIMEPart* part, const u8* position, QELMIMEHeaderField** field)
{
    SetOut(field, nullptr);
    if (part == nullptr || position == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewHeaderFieldInPart bad parameters");
    QELError error = QELMIMEPartSplitInt(part);
    if (error)
        return error;
    QELMIMEHeaderField* made = nullptr;
    error = sNewField(part, position, &made);
    SetOut(field, made);
    return error;
}

QELError QELMIMEPartPeekHeaderFields(QELMIMEPart* part, QELMIMEHeaderField** first)
{
    SetOut(first, nullptr);
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekHeaderFields null part");
    QELError error = QELMIMEPartSplitInt(part);
    if (error)
        return error;
    QELMIMEHeaderField* made = nullptr;
    error = sNewField(part, part->header, &made);
    SetOut(first, made);
    return error;
}

QELError QELMIMEPartPeekHeaderField(QELMIMEPart* part, const char* name, QELMIMEHeaderField** field)
{
    SetOut(field, nullptr);
    if (part == nullptr || name == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEPartPeekHeaderField bad parameters");
    QELMIMEHeaderField* found = nullptr;
    const QELError error = sFindField(part, name, &found);
    SetOut(field, found);
    return error;
}

QELError QELMIMEHeaderFieldPeekNextHeaderField(QELMIMEHeaderField* field, QELMIMEHeaderField** next)
{
    SetOut(next, nullptr);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekNextHeaderField null field");
    const u8* after = field->position + field->rawLength;
    if (after >= sHeaderEnd(field->part))
        return 0;
    if (field->next && field->next->position == after) {
        SetOut(next, field->next);
        return 0;
    }
    QELMIMEHeaderField* made = nullptr;
    const QELError error = sNewField(field->part, after, &made);
    SetOut(next, made);
    return error;
}

QELError QELMIMEHeaderFieldPeekPreviousHeaderField(QELMIMEHeaderField* field,
                                                   QELMIMEHeaderField** previous)
{
    SetOut(previous, nullptr);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters,
                                 "QELMIMEHeaderFieldPeekPreviousHeaderField null field");
    QELMIMEPart* part = field->part;
    if (field->position == part->header)
        return 0;
    QELMIMEHeaderField* listed = field->previous;
    if (listed && listed->position + listed->rawLength == field->position) {
        SetOut(previous, listed);
        return 0;
    }
    QELMIMEHeaderField* made = nullptr;
    const QELError error = sNewField(part, sPreviousFieldStart(part, field->position), &made);
    SetOut(previous, made);
    return error;
}

QELError QELMIMEHeaderFieldPeekPart(const QELMIMEHeaderField* field, QELMIMEPart** part)
{
    SetOut(part, nullptr);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekPart null field");
    SetOut(part, field->part);
    return 0;
}

QELError QELMIMEHeaderFieldPeekData(const QELMIMEHeaderField* field, const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekData null field");
    SetOut(data, field->raw);
    SetOut(length, field->rawLength);
    return 0;
}

QELError QELMIMEHeaderFieldPeekMessageDataInt(const QELMIMEHeaderField* field, const u8** data,
                                              u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekMessageDataInt null field");
    SetOut(data, field->position);
    SetOut(length, field->rawLength);
    return 0;
}

QELError QELMIMEHeaderFieldPeekNameData(const QELMIMEHeaderField* field, const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekNameData null field");
    SetOut(data, field->raw);
    SetOut(length, field->nameLength);
    return 0;
}

QELError QELMIMEHeaderFieldPeekName(const QELMIMEHeaderField* field, const char** name)
{
    SetOut(name, nullptr);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekName null field");
    SetOut(name, field->name.c_str());
    return 0;
}

QELError QELMIMEHeaderFieldPeekValueData(QELMIMEHeaderField* field, const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekValueData null field");
    const QELError error = sRawValue(field);
    if (error)
        return error;
    SetOut(data, field->value);
    SetOut(length, field->valueLength);
    return 0;
}

QELError QELMIMEHeaderFieldPeekValue(QELMIMEHeaderField* field, const char** value)
{
    SetOut(value, nullptr);
    if (field == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEHeaderFieldPeekValue null field");
    const QELError error = sUnfoldedValue(field);
    if (error)
        return error;
    SetOut(value, field->unfoldedValue->c_str());
    return 0;
}

QELError QELMIMEPartPeekHeaderFieldValueData(QELMIMEPart* part, const char* name, const u8** data,
                                             u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    QELMIMEHeaderField* field = nullptr;
    const QELError error = QELMIMEPartPeekHeaderField(part, name, &field);
    if (error)
        return error;
    return QELMIMEHeaderFieldPeekValueData(field, data, length);
}

QELError QELMIMEPartPeekHeaderFieldValue(QELMIMEPart* part, const char* name, const char** value)
{
    SetOut(value, nullptr);
    QELMIMEHeaderField* field = nullptr;
    const QELError error = QELMIMEPartPeekHeaderField(part, name, &field);
    if (error)
        return error;
    return QELMIMEHeaderFieldPeekValue(field, value);
}
