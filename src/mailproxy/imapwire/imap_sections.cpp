// BODY[section] values: the walk along a dotted part number, the bytes each
// section kind takes, the partial range, and the literal they go out in.
// Field sections take each field's own bytes from the message, never the
// views' copy with '?' for 8-bit bytes.
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_support.h"

#include "core/buffers/iovec.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Journal note numbers, after those of the body structure.
enum Step : u32 {
    kStepBadArguments = 40,
    kStepType,
    kStepTooDeep,
    kStepEncapsulated,
    kStepSubparts,
    kStepSibling,
    kStepBytes,
    kStepFields,
    kStepOutOfMemory,
    kStepHandOver,
};

bool sIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading run of digits; false when there is none. Values past 32 bits
// stay at the largest, which names no part.
bool sReadNumber(const char*& at, u32& number)
{
    if (!sIsDigit(*at))
        return false;
    u64 value = 0;
    for (; sIsDigit(*at); ++at)
        value = std::min<u64>(value * 10 + static_cast<u64>(*at - '0'), UINT32_MAX);
    number = static_cast<u32>(value);
    return true;
}

class Section {
public:
    Section(const QELIMAPWireJournal* journal) : journal_(journal) {}

    // Finds the addressed part (null when there is none).
    QELError Walk(QELMIMEPart* top, const char* address, u32 depth, QELMIMEPart** found);
    // The bytes of the section of `part` into bytes_ (or as a view on the
    // message into view_).
    QELError Gather(QELMIMEPart* part, bool addressed, u8 type, std::span<const std::string_view> names);

    std::string_view Bytes() const { return owned_ ? std::string_view(bytes_) : view_; }

private:
    QELError Fail(Step step, QELError err) const { return QELIMAPWireNote(journal_, step, err); }
    QELError Child(QELMIMEPart* part, u32 number, QELMIMEPart** child) const;
    QELError Header(QELMIMEPart* part);
    QELError Fields(QELMIMEPart* part, bool wanted, std::span<const std::string_view> names);

    const QELIMAPWireJournal* journal_;
    std::vector<QELIMAPWireView> views_;  // encapsulated messages the bytes lie in
    std::string bytes_;
    std::string_view view_;
    bool owned_ = false;
};

QELError Section::Child(QELMIMEPart* part, u32 number, QELMIMEPart** child) const
{
    QELError error = QELMIMEPartFindSubpartsInt(part, child);
    if (error == kQELError_NestingLimit)
        return Fail(kStepTooDeep, kQELError_MIMEStructure);
    if (error == kQELError_OutOfMemory)
        return Fail(kStepSubparts, error);
    for (u32 i = 1; i < number && *child != nullptr; ++i) {
        error = QELMIMEPartPeekNextSibling(*child, child);
        if (error)
            return Fail(kStepSibling, error);
    }
    return 0;
}

QELError Section::Walk(QELMIMEPart* top, const char* address, u32 depth, QELMIMEPart** found)
{
    QELMIMEPart* part = top;
    const char* at = address ? address : "";
    while (*at != '\0' && part != nullptr) {
        const char* type = nullptr;
        const char* subtype = nullptr;
        QELError error = QELIMAPWireTypeOf(part, &type, &subtype, nullptr);
        if (error)
            return Fail(kStepType, error);
        if (QELIMAPWireSame(type, "message") && QELIMAPWireSame(subtype, "rfc822")) {
            if (depth < 1)
                return Fail(kStepTooDeep, kQELError_MIMEStructure);
            --depth;
            views_.emplace_back();
            if ((error = QELIMAPWireOpenEncapsulated(part, views_.back(), &part)))
                return Fail(kStepEncapsulated, error);
            continue;
        }
        u32 number = 0;
        if (!sReadNumber(at, number)) {
            part = nullptr;
            break;
        }
        if (QELIMAPWireSame(type, "multipart")) {
            if ((error = Child(part, number == 0 ? 1 : number, &part)))
                return error;
            if (*at == '.')
                ++at;
        } else if (*at != '\0' || number > 1) {
            part = nullptr;
        }
    }
    *found = part;
    return 0;
}

// The part's header block and the empty line that ends it.
QELError Section::Header(QELMIMEPart* part)
{
    std::string_view header;
    std::string_view body;
    const QELError error = QELIMAPWireSplit(part, header, body);
    if (error)
        return Fail(kStepBytes, error);
    bytes_.assign(header);
    bytes_ += "\r\n";
    owned_ = true;
    return 0;
}

// Fields whose name is (wanted) or is not in `names`, each with its own
// bytes, then one CRLF. A part without fields, or whose header cannot be
// split, has none.
QELError Section::Fields(QELMIMEPart* part, bool wanted, std::span<const std::string_view> names)
{
    owned_ = true;
    QELMIMEHeaderField* field = nullptr;
    QELError error = QELMIMEPartPeekHeaderFields(part, &field);
    if (error == kQELError_OutOfMemory)
        return Fail(kStepFields, error);
    while (error == 0 && field != nullptr) {
        const u8* name = nullptr;
        u32 nameLength = 0;
        QELMIMEHeaderFieldPeekNameData(field, &name, &nameLength);
        bool listed = false;
        for (std::string_view n : names)
            listed = listed || (n.size() == nameLength && nameLength > 0 &&
                                strncasecmp(n.data(), reinterpret_cast<const char*>(name), nameLength) == 0);
        if (listed == wanted) {
            const u8* data = nullptr;
            u32 length = 0;
            QELMIMEHeaderFieldPeekMessageDataInt(field, &data, &length);
            bytes_.append(reinterpret_cast<const char*>(data), length);
        }
        error = QELMIMEHeaderFieldPeekNextHeaderField(field, &field);
    }
    if (error == kQELError_OutOfMemory)
        return Fail(kStepFields, error);
    bytes_ += "\r\n";
    return 0;
}

QELError Section::Gather(QELMIMEPart* part, bool addressed, u8 type, std::span<const std::string_view> names)
{
    // A part reached by its number that is itself message/rfc822: HEADER,
    // TEXT and the field lists address the encapsulated message; MIME and
    // the part itself stay with the part.
    QELMIMEPart* inner = part;
    if (addressed && type != kQELIMAPWireSectionNone && type != kQELIMAPWireSectionMIME) {
        const char* mediaType = nullptr;
        const char* subtype = nullptr;
        QELError error = QELIMAPWireTypeOf(part, &mediaType, &subtype, nullptr);
        if (error)
            return Fail(kStepType, error);
        if (QELIMAPWireSame(mediaType, "message") && QELIMAPWireSame(subtype, "rfc822")) {
            views_.emplace_back();
            if ((error = QELIMAPWireOpenEncapsulated(part, views_.back(), &inner)))
                return Fail(kStepEncapsulated, error);
        }
    }
    std::string_view header;
    std::string_view body;
    QELError error = 0;
    switch (type) {
    case kQELIMAPWireSectionNone:
        if (addressed) {
            error = QELIMAPWireSplit(part, header, body);
        } else {
            const u8* data = nullptr;
            u32 length = 0;
            error = QELMIMEPartPeekData(part, &data, &length);
            body = std::string_view(reinterpret_cast<const char*>(data), length);
        }
        break;
    case kQELIMAPWireSectionText:
        error = QELIMAPWireSplit(inner, header, body);
        break;
    case kQELIMAPWireSectionHeader:
        return Header(inner);
    case kQELIMAPWireSectionMIME:
        return Header(part);
    case kQELIMAPWireSectionFields:
    case kQELIMAPWireSectionFieldsNot:
        return Fields(inner, type == kQELIMAPWireSectionFields, names);
    default:
        return Fail(kStepBadArguments, kQELError_BadParameters);
    }
    if (error)
        return Fail(kStepBytes, error);
    view_ = body;
    return 0;
}

// " {n}" CRLF and the n bytes, as one owned segment.
QELError sAppendLiteral(QELIOVec* out, std::string_view bytes)
{
    const std::string prefix = " {" + std::to_string(bytes.size()) + "}\r\n";
    const size_t total = prefix.size() + bytes.size();
    if (total > UINT32_MAX)
        return kQELError_OutOfMemory;
    auto* buffer = static_cast<u8*>(std::malloc(total));
    if (buffer == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(buffer, prefix.data(), prefix.size());
    if (!bytes.empty())
        std::memcpy(buffer + prefix.size(), bytes.data(), bytes.size());
    const QELError error = QELIOVecAppendData(out, buffer, static_cast<u32>(total), kQELIOVecOwned);
    if (error)
        std::free(buffer);
    return error;
}

} // namespace

QELError QELIMAPWireAppendSection(QELIOVec* out, const char* address, u8 sectionType,
                                  std::span<const std::string_view> names, u32 partialOrigin,
                                  u32 partialSize, QELMIMEPart* top, u32 depth,
                                  const QELIMAPWireJournal* journal)
{
    if (out == nullptr || top == nullptr || sectionType < kQELIMAPWireSectionNone ||
        sectionType > kQELIMAPWireSectionMIME)
        return QELIMAPWireNote(journal, kStepBadArguments, kQELError_BadParameters);
    try {
        Section section(journal);
        QELMIMEPart* part = nullptr;
        QELError error = section.Walk(top, address, std::min(depth, kQELIMAPWireMaxDepth), &part);
        if (error)
            return error;
        if (part == nullptr)
            return QELIMAPWireNote(journal, kStepHandOver, QELIMAPWireHandOver(out, " NIL"));
        const bool addressed = address != nullptr && address[0] != '\0';
        if ((error = section.Gather(part, addressed, sectionType, names)))
            return error;
        std::string_view bytes = section.Bytes();
        if (partialSize != 0)
            bytes = partialOrigin <= bytes.size() ? bytes.substr(partialOrigin, partialSize) : std::string_view();
        return QELIMAPWireNote(journal, kStepHandOver, sAppendLiteral(out, bytes));
    } catch (const std::bad_alloc&) {
        return QELIMAPWireNote(journal, kStepOutOfMemory, kQELError_OutOfMemory);
    }
}
