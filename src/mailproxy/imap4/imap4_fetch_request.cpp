// Reading a client's FETCH: the set (sequence numbers or UIDs, "*" and
// ranges in either order), the macros, attributes and sections. Header-field
// names are copied out at once, since reading a literal moves the window.
#include "mailproxy/imap4/imap4_fetch_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
#include <string_view>

#include "core/buffers/iovec.h"
#include "core/buffers/iovec_dump.h"
#include "core/entry_guard.h"
#include "core/journal/journal.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imapwire/imap_string_writer.h"

namespace {

// FETCHCmd: "%8i" the form.
constexpr u32 kForm_ALL = 8;
constexpr u32 kForm_FULL = 9;
constexpr u32 kForm_FAST = 10;
constexpr u32 kForm_List = 11;
// FETCHCmdAtt: "%2i" the attribute, "%8i" the RFC822 kind.
constexpr u32 kAtt_ENVELOPE = 2;
constexpr u32 kAtt_FLAGS = 3;
constexpr u32 kAtt_INTERNALDATE = 4;
constexpr u32 kAtt_RFC822 = 5;
constexpr u32 kAtt_BODY = 11;
constexpr u32 kAtt_UID = 13;
constexpr u32 kAtt_Section = 14;
constexpr u32 kRFC822_HEADER = 8;
constexpr u32 kRFC822_SIZE = 9;
constexpr u32 kRFC822_TEXT = 10;

QELError sRead(QELProxyIMAP4Context& imap, const QELRegEx* pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kQELProxyDirection_FromClient,
                                                    pattern, 0, spec, outs);
    va_end(outs);
    return err;
}

QELError sReadPattern(QELProxyIMAP4Context& imap, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kQELProxyDirection_FromClient,
                                                    QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

bool sTookPart(const QELProxyMailMatch& match)
{
    return match.start >= 0 && match.end >= match.start && match.source != nullptr;
}

std::string_view sView(const QELProxyMailMatch& match)
{
    return {reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(match)),
            static_cast<size_t>(match.end - match.start)};
}

// --- the set -------------------------------------------------------------

struct SetReader {
    QELProxyIMAP4Context& imap;
    QELProxyTree** set;
    u32 count;
    bool uid;
};

// One end: a number or "*" (the last message, or its UID).
QELError sEnd(SetReader& reader, std::string_view text, u32* value)
{
    if (text == "*") {
        if (!reader.uid) {
            *value = reader.count;
            return kQELError_NoErr;
        }
        QELProxyIMAP4MailboxMessage* record = nullptr;
        const QELError err = QELProxyIMAP4GetShadowMessage(&reader.imap, &record, reader.count,
                                                           kQELProxyIMAP4Access_FetchWindow);
        if (err != kQELError_NoErr)
            return err;
        if ((record->flags & kQELProxyIMAP4Message_UIDKnown) == 0)
            return kQELError_InternalError;
        *value = record->uid;
        return kQELError_NoErr;
    }
    return QELProxyIMAP4ParseNumber(reinterpret_cast<const u8*>(text.data()), text.size(), value)
               ? kQELError_NoErr
               : kQELError_MatchNotFound;
}

QELError sAddRange(SetReader& reader, u32 low, u32 high)
{
    for (u64 n = low; n <= high; ++n) {
        const QELError err = QELProxyIMAP4IDMapAdd(reader.set, static_cast<u32>(n));
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

// UIDs low to high: from the first message whose UID is not below low to
// the last whose UID is not above high.
QELError sAddUIDRange(SetReader& reader, u32 low, u32 high)
{
    u32 below = 0;
    u32 above = 0;
    u8 found = 0;
    QELError err =
        QELProxyIMAP4FindShadowMessageWithUID(&reader.imap, 1, reader.count, low, &below, &above,
                                              &found);
    if (err != kQELError_NoErr)
        return err;
    const u32 first = above; // the match itself when found
    if (first < 1 || first > reader.count)
        return kQELError_NoErr;
    err = QELProxyIMAP4FindShadowMessageWithUID(&reader.imap, first, reader.count, high, &below,
                                                &above, &found);
    if (err != kQELError_NoErr)
        return err;
    const u32 last = below;
    if (last < first)
        return kQELError_NoErr;
    return sAddRange(reader, first, std::min(last, reader.count));
}

QELError sItem(SetReader& reader, std::string_view item)
{
    const size_t colon = item.find(':');
    u32 low = 0;
    QELError err = sEnd(reader, item.substr(0, colon), &low);
    if (err != kQELError_NoErr)
        return err;
    u32 high = low;
    if (colon != std::string_view::npos) {
        err = sEnd(reader, item.substr(colon + 1), &high);
        if (err != kQELError_NoErr)
            return err;
    }
    if (low > high)
        std::swap(low, high);
    if (reader.uid)
        return sAddUIDRange(reader, low, high);
    if (colon == std::string_view::npos)
        return low <= reader.count ? sAddRange(reader, low, low) : kQELError_NoErr;
    if (low > reader.count)
        return kQELError_NoErr;
    return sAddRange(reader, low == 0 ? 1 : low, std::min(high, reader.count));
}

QELError sSet(QELProxyIMAP4Context& imap, std::string_view text, bool uid, QELProxyTree** set)
{
    SetReader reader{imap, set, QELProxyIMAP4CountShadowMessages(&imap.shadow), uid};
    if (reader.count == 0)
        return kQELError_NoErr; // an empty mailbox: nothing is selected
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const QELError err = sItem(reader, text.substr(0, comma));
        if (err != kQELError_NoErr)
            return err;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return kQELError_NoErr;
}

// --- sections ------------------------------------------------------------

// RFC 5322 names are printable ASCII; anything else could end the line of
// the proxy's own FETCH.
bool sValidName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const auto byte = static_cast<u8>(c);
        if (byte == '\r' || byte == '\n' || byte == 0 || byte >= 0x80)
            return false;
    }
    return true;
}

QELError sAppendName(QELProxyIMAP4FetchBodySectionInfo& section, std::string_view name)
{
    if (!sValidName(name))
        return kQELError_MatchNotFound;
    return QELIOVecAppendDataCopy(section.HeaderList, name.data(), static_cast<u32>(name.size()),
                                  1);
}

// One field name: an atom as it is, a quoted one unquoted, a literal read
// behind the proxy's continuation.
QELError sName(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchBodySectionInfo& section,
               const QELProxyMailMatch& atom, const QELProxyMailMatch& quoted,
               const QELProxyMailMatch& literal)
{
    if (sTookPart(quoted)) {
        u8* decoded = nullptr;
        u32 length = 0;
        QELError err = QELProxyIMAP4DecodeQuoted(QELProxyIMAP4MatchBytes(quoted),
                                                 static_cast<u32>(quoted.end - quoted.start),
                                                 &decoded, &length);
        if (err == kQELError_NoErr)
            err = sAppendName(section,
                              std::string_view(reinterpret_cast<const char*>(decoded), length));
        std::free(decoded);
        return err;
    }
    if (sTookPart(literal)) {
        QELProxyMailMatch bytes{};
        const QELError err = QELProxyIMAP4ReadLiteralData(&imap, kIMAP4Client, &literal, &bytes);
        return err != kQELError_NoErr ? err : sAppendName(section, sView(bytes));
    }
    if (sTookPart(atom))
        return sAppendName(section, sView(atom));
    return kQELError_MatchNotFound;
}

QELError sFieldNames(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchBodySectionInfo& section,
                     const QELProxyMailMatch& atom, const QELProxyMailMatch& quoted,
                     const QELProxyMailMatch& literal)
{
    QELError err = sName(imap, section, atom, quoted, literal);
    while (err == kQELError_NoErr) {
        QELProxyMailMatch close{};
        QELProxyMailMatch nextAtom{};
        QELProxyMailMatch nextQuoted{};
        QELProxyMailMatch nextLiteral{};
        err = sReadPattern(imap, kQELProxyIMAP4Pattern_SectionHeaderField, "%2m%5m%6m%8m",
                           &close, &nextAtom, &nextQuoted, &nextLiteral);
        if (err != kQELError_NoErr || sTookPart(close))
            return err;
        err = sName(imap, section, nextAtom, nextQuoted, nextLiteral);
    }
    return err;
}

u8 sSectionType(u32 kind, const QELProxyMailMatch& fields, const QELProxyMailMatch& fieldsNot)
{
    switch (kind) {
    case kIMAP4Section_HEADER:
        if (sTookPart(fieldsNot))
            return kQELProxyIMAP4Section_FIELDSNOT;
        return sTookPart(fields) ? kQELProxyIMAP4Section_FIELDS : kQELProxyIMAP4Section_HEADER;
    case kIMAP4Section_TEXT: return kQELProxyIMAP4Section_TEXT;
    case kIMAP4Section_MIME: return kQELProxyIMAP4Section_MIME;
    default: return kQELProxyIMAP4Section_Part;
    }
}

QELError sPartial(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchBodySectionInfo& section)
{
    QELProxyMailMatch offset{};
    QELProxyMailMatch size{};
    QELError err =
        sReadPattern(imap, kQELProxyIMAP4Pattern_SectionEnd, "%2m%3m", &offset, &size);
    if (err != kQELError_NoErr || !sTookPart(offset))
        return err;
    const std::string_view first = sView(offset);
    const std::string_view count = sView(size);
    if (!QELProxyIMAP4ParseNumber(reinterpret_cast<const u8*>(first.data()), first.size(),
                                  &section.partialOffset) ||
        !QELProxyIMAP4ParseNumber(reinterpret_cast<const u8*>(count.data()), count.size(),
                                  &section.partialSize))
        return kQELError_MatchNotFound;
    return kQELError_NoErr;
}

QELError sSection(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchCommandInfo& info, bool peek)
{
    auto* grown = static_cast<QELProxyIMAP4FetchBodySectionInfo*>(
        std::realloc(info.sections, (info.sectionCount + 1) * sizeof *info.sections));
    if (grown == nullptr)
        return kQELError_OutOfMemory;
    info.sections = grown;
    QELProxyIMAP4FetchBodySectionInfo& section = info.sections[info.sectionCount];
    section = {};
    section.isPeek = peek ? 1 : 0;
    section.HeaderList = QELNewIOVec();
    if (section.HeaderList == nullptr)
        return kQELError_OutOfMemory;
    ++info.sectionCount;
    QELProxyMailMatch part{};
    QELProxyMailMatch kind{};
    QELProxyMailMatch fields{};
    QELProxyMailMatch fieldsNot{};
    QELProxyMailMatch atom{};
    QELProxyMailMatch quoted{};
    QELProxyMailMatch literal{};
    QELError err = sReadPattern(imap, kQELProxyIMAP4Pattern_SectionPart, "%1m%9i%10m%11m%13m%14m%16m",
                                &part, &kind, &fields, &fieldsNot, &atom, &quoted, &literal);
    if (err == kQELError_MatchNotFound) {
        part = {};
        part.start = -1;
        err = sReadPattern(imap, kQELProxyIMAP4Pattern_SectionMsgText, "%9i%10m%11m%13m%14m%16m",
                           &kind, &fields, &fieldsNot, &atom, &quoted, &literal);
    }
    if (err != kQELError_NoErr)
        return err;
    if (sTookPart(part)) {
        const std::string_view text = sView(part);
        section.sectionPart = strndup(text.data(), text.size());
        if (section.sectionPart == nullptr)
            return kQELError_OutOfMemory;
    }
    section.sectionType = sSectionType(kind.group, fields, fieldsNot);
    if (section.sectionType == kQELProxyIMAP4Section_FIELDS ||
        section.sectionType == kQELProxyIMAP4Section_FIELDSNOT) {
        err = sFieldNames(imap, section, atom, quoted, literal);
        if (err != kQELError_NoErr)
            return err;
    }
    return sPartial(imap, section);
}

// --- attributes ----------------------------------------------------------

QELError sAttribute(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchCommandInfo& info)
{
    QELProxyMailMatch attribute{};
    QELProxyMailMatch kind{};
    QELProxyMailMatch structure{};
    QELProxyMailMatch peek{};
    const QELError err = sReadPattern(imap, kQELProxyIMAP4Pattern_FETCHCmdAtt, "%2i%8i%12m%15m",
                                      &attribute, &kind, &structure, &peek);
    if (err != kQELError_NoErr)
        return err;
    switch (attribute.group) {
    case kAtt_ENVELOPE: info.envelope = 1; break;
    case kAtt_FLAGS: info.flags = 1; break;
    case kAtt_INTERNALDATE: info.internalDate = 1; break;
    case kAtt_UID: info.uid = 1; break;
    case kAtt_RFC822:
        switch (kind.group) {
        case kRFC822_HEADER: info.rfc822Header = 1; break;
        case kRFC822_SIZE: info.rfc822Size = 1; break;
        case kRFC822_TEXT: info.rfc822Text = 1; break;
        default: info.rfc822 = 1; break;
        }
        break;
    case kAtt_BODY:
        (sTookPart(structure) ? info.bodystructure : info.body) = 1;
        break;
    case kAtt_Section:
        if (!sTookPart(peek))
            info.notAllPeek = 1;
        return sSection(imap, info, sTookPart(peek));
    default: return kQELError_MatchNotFound;
    }
    return kQELError_NoErr;
}

QELError sAttributes(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchCommandInfo& info, u32 form)
{
    switch (form) {
    case kForm_FULL: info.body = 1; [[fallthrough]];
    case kForm_ALL: info.envelope = 1; [[fallthrough]];
    case kForm_FAST:
        info.flags = info.internalDate = info.rfc822Size = 1;
        return kQELError_NoErr;
    case kForm_List:
        for (;;) {
            QELError err = sAttribute(imap, info);
            if (err != kQELError_NoErr)
                return err;
            QELProxyMailMatch close{};
            err = sReadPattern(imap, kQELProxyIMAP4Pattern_ListNext, "%3m", &close);
            if (err != kQELError_NoErr || sTookPart(close))
                return err;
        }
    default: return sAttribute(imap, info);
    }
}

QELError sParse(QELProxyIMAP4Context& imap, QELProxyIMAP4FetchCommandInfo& info,
                QELProxyTree** set)
{
    info.uid = imap.uidCommand;
    QELProxyMailMatch setText{};
    QELProxyMailMatch form{};
    QELError err = sReadPattern(imap, kQELProxyIMAP4Pattern_FETCHCmd, "%1m%8i", &setText, &form);
    if (err != kQELError_NoErr)
        return err;
    // Copied: reading the attributes may move the window.
    const std::string text(sView(setText));
    err = sSet(imap, text, imap.uidCommand != 0, set);
    if (err == kQELError_NoErr)
        err = sAttributes(imap, info, form.group);
    if (err == kQELError_NoErr)
        err = sRead(imap, &gQELProxyMailEndOfLineRegEx, "");
    return err;
}

void sAppendSectionText(std::string& out, const QELProxyIMAP4FetchBodySectionInfo& section)
{
    if (section.sectionPart != nullptr) {
        out += section.sectionPart;
        if (section.sectionType != kQELProxyIMAP4Section_Part)
            out += '.';
    }
    switch (section.sectionType) {
    case kQELProxyIMAP4Section_HEADER: out += "HEADER"; break;
    case kQELProxyIMAP4Section_FIELDS:
    case kQELProxyIMAP4Section_FIELDSNOT: {
        out += section.sectionType == kQELProxyIMAP4Section_FIELDS ? "HEADER.FIELDS ("
                                                                   : "HEADER.FIELDS.NOT (";
        const QELIOVec* names = section.HeaderList;
        for (u32 i = 0; names != nullptr && i < names->count; ++i) {
            if (i > 0)
                out += ' ';
            QELIMAPWireAppendAString(out, std::string_view(reinterpret_cast<const char*>(
                                                               names->items[i].data),
                                                           names->items[i].length));
        }
        out += ')';
        break;
    }
    case kQELProxyIMAP4Section_TEXT: out += "TEXT"; break;
    case kQELProxyIMAP4Section_MIME: out += "MIME"; break;
    default: break;
    }
}

} // namespace

void QELProxyIMAP4FreeFetchCommandInfo(QELProxyIMAP4FetchCommandInfo* info)
{
    if (info == nullptr)
        return;
    for (u32 i = 0; i < info->sectionCount; ++i) {
        std::free(info->sections[i].sectionPart);
        QELFreeIOVec(info->sections[i].HeaderList);
    }
    std::free(info->sections);
    *info = {};
}

QELError QELProxyIMAP4InitFetchCommandInfoFromClient(QELProxyIMAP4Context* imap,
                                                     QELProxyIMAP4FetchCommandInfo* info,
                                                     QELProxyTree** set)
{
    if (imap == nullptr || info == nullptr || set == nullptr)
        return kQELError_BadParameters;
    *info = {};
    const QELError err =
        qel::Guarded(kQELError_OutOfMemory, [&] { return sParse(*imap, *info, set); });
    if (err != kQELError_NoErr) {
        QELProxyIMAP4FreeFetchCommandInfo(info);
        QELProxyIMAP4IDMapFree(set);
    }
    return err;
}

bool QELProxyIMAP4FetchIsExpensive(const QELProxyIMAP4FetchCommandInfo& info)
{
    return info.rfc822 || info.rfc822Header || info.rfc822Size || info.rfc822Text || info.body ||
           info.bodystructure || info.sectionCount > 0;
}

std::string QELProxyIMAP4SectionText(const QELProxyIMAP4FetchBodySectionInfo& section)
{
    std::string out;
    sAppendSectionText(out, section);
    return out;
}

std::string QELProxyIMAP4PassthroughItems(const QELProxyIMAP4FetchCommandInfo& info)
{
    std::string out = "(UID";
    const std::pair<u8, const char*> fields[] = {
        {info.flags, " FLAGS"},
        {info.internalDate, " INTERNALDATE"},
        {info.rfc822Size, " RFC822.SIZE"},
        {info.envelope, " ENVELOPE"},
        {info.body, " BODY"},
        {info.bodystructure, " BODYSTRUCTURE"},
        {info.rfc822Header, " RFC822.HEADER"},
        {info.rfc822Text, " RFC822.TEXT"},
        {info.rfc822, " RFC822"},
    };
    for (const auto& [asked, text] : fields)
        if (asked)
            out += text;
    for (u32 i = 0; i < info.sectionCount; ++i) {
        const QELProxyIMAP4FetchBodySectionInfo& section = info.sections[i];
        out += section.isPeek ? " BODY.PEEK[" : " BODY[";
        sAppendSectionText(out, section);
        out += ']';
        if (section.partialSize != 0) {
            char partial[32];
            std::snprintf(partial, sizeof partial, "<%lu.%lu>",
                          static_cast<unsigned long>(section.partialOffset),
                          static_cast<unsigned long>(section.partialSize));
            out += partial;
        }
    }
    out += ')';
    return out;
}

u64 QELDBG_QELProxyIMAP4FetchBodySectionInfo(const QELProxyIMAP4FetchBodySectionInfo* section,
                                             u64 parent)
{
    if (parent == 0 || section == nullptr || QELDBG_Procs() == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("FetchBodySectionInfo", parent);
    QELDBG_SetBoolean(node, "isPeek", section->isPeek != 0);
    QELDBG_SetText(node, "sectionPart", section->sectionPart != nullptr ? section->sectionPart : "");
    QELDBG_SetInteger(node, "sectionType", section->sectionType);
    QELDBG_SetInteger(node, "partialOffset", static_cast<i32>(section->partialOffset));
    QELDBG_SetInteger(node, "partialSize", static_cast<i32>(section->partialSize));
    const u64 list = QELDBG_NewNode("HeaderList", node);
    // Field names are no message content.
    QELDBG_QELIOVecShowing(section->HeaderList, list, true);
    QELDBG_EndNode(list);
    QELDBG_EndNode(node);
    return node;
}

u64 QELDBG_QELProxyIMAP4FetchCommandInfo(const QELProxyIMAP4FetchCommandInfo* info, u64 parent)
{
    if (parent == 0 || info == nullptr || QELDBG_Procs() == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("FetchCommandInfo", parent);
    const std::pair<const char*, u8> flags[] = {
        {"notAllPeek", info->notAllPeek},     {"envelope", info->envelope},
        {"flags", info->flags},               {"internalDate", info->internalDate},
        {"rfc822", info->rfc822},             {"rfc822Header", info->rfc822Header},
        {"rfc822Size", info->rfc822Size},     {"rfc822Text", info->rfc822Text},
        {"body", info->body},                 {"bodystructure", info->bodystructure},
        {"uid", info->uid},
    };
    for (const auto& [label, value] : flags)
        QELDBG_SetBoolean(node, label, value != 0);
    for (u32 i = 0; i < info->sectionCount; ++i)
        QELDBG_QELProxyIMAP4FetchBodySectionInfo(&info->sections[i], node);
    QELDBG_EndNode(node);
    return node;
}
