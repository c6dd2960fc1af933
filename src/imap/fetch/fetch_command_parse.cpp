// Reading a FETCH request at the client read cursor, through the grammar's
// patterns. Group numbers are those of the patterns' texts.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/buffers/byte_window.h"
#include "core/journal/journal.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_mailbox_view.h"
#include "imap/fetch/fetch_number.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/readers.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "imap/commands/decode_quoted.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "QELProxyNewIMAP4FetchCommandInfo";
constexpr u8 kClientSide = 1;

using Section = QELProxyNewIMAP4FetchBodySectionInfo;

bool Took(const QELProxyMailMatch& m) noexcept
{
    return m.start >= 0;
}

[[noreturn]] void NoMatch()
{
    QEL_THROW(kWhere, kQELError_MatchNotFound);
}

// A number the grammar let through with up to ten digits: refused past 32 bits.
u32 Number(const QELProxyMailMatch& m)
{
    const std::string_view text = AsStringView(m);
    size_t used = 0;
    const u32 value =
        ParseUInt32Prefix(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &used);
    if (used == 0 || used != text.size())
        NoMatch();
    return value;
}

// The count of a literal announcement "{n}" CRLF fits in 32 bits.
bool CountFitsIn32Bits(std::string_view header)
{
    const size_t open = header.find('{');
    const size_t close = header.find('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1)
        return false;
    size_t used = 0;
    ParseUInt32Prefix(reinterpret_cast<const unsigned char*>(header.data()) + open + 1,
                      close - open - 1, &used);
    return used == close - open - 1;
}

} // namespace

class FetchRequestReader {
public:
    FetchRequestReader(QELProxyNewIMAP4Context& imap, QELProxyNewIMAP4FetchCommandInfo& info)
        : imap_(imap), info_(info)
    {
    }

    template <class... Outs>
    QELError Try(const QELRegEx& regex, const char* spec, Outs*... outs)
    {
        return QELProxyMailMatchReadLine(&imap_.mail, kClientSide, &regex, 0, spec, outs...);
    }
    template <class... Outs>
    void Must(const QELRegEx& regex, const char* spec, Outs*... outs)
    {
        QEL_THROW_IF_ERROR(kWhere, Try(regex, spec, outs...));
    }

    void Item();
    void SectionItem(bool peek);
    std::string Name(const QELProxyMailMatch& m, u32 atom, u32 quoted, u32 literal);

    bool literalRefused = false;

private:
    QELProxyNewIMAP4Context& imap_;
    QELProxyNewIMAP4FetchCommandInfo& info_;
};

void FetchRequestReader::Item()
{
    QELProxyMailMatch name{}, suffix{}, structure{}, peek{};
    Must(gFETCHCmdAttRegEx, "%2i%8i%12m%15m", &name, &suffix, &structure, &peek);
    switch (name.group) {
    case 2: info_.envelope = true; break;
    case 3: info_.flags = true; break;
    case 4: info_.internalDate = true; break;
    case 5:
        // "%8i" runs on into later alternatives; only RFC822's own suffix counts.
        if (Took(suffix) && suffix.group == 8)
            info_.rfc822Header = true;
        else if (Took(suffix) && suffix.group == 9)
            info_.rfc822Size = true;
        else if (Took(suffix) && suffix.group == 10)
            info_.rfc822Text = true;
        else
            info_.rfc822 = true;
        break;
    case 11:
        if (Took(structure))
            info_.bodystructure = true;
        else
            info_.body = true;
        break;
    case 13: info_.uid = true; break;
    case 14:
        if (!Took(peek))
            info_.notAllPeek = true;
        SectionItem(Took(peek));
        break;
    default: NoMatch();
    }
}

// A field name as given: an atom, a quoted string (unquoted) or a literal
// (read after the continuation). Names are written back to the server and
// the client, so only a true RFC 5322 field name is taken.
std::string FetchRequestReader::Name(const QELProxyMailMatch& m, u32 atom, u32 quoted,
                                     u32 literal)
{
    std::string name;
    if (m.group == atom) {
        name = AsString(m);
    } else if (m.group == quoted) {
        const std::string_view text = AsStringView(m);
        u8* decoded = nullptr;
        u32 length = 0;
        QEL_THROW_IF_ERROR(kWhere, QELProxyNewIMAP4DecodeQuoted(
                                       reinterpret_cast<const u8*>(text.data()),
                                       static_cast<u32>(text.size()), &decoded, &length));
        name.assign(reinterpret_cast<const char*>(decoded), length);
        std::free(decoded);
    } else if (m.group == literal) {
        // Read after the continuation; a count the client window cannot hold
        // is -11998 with nothing sent.
        QELProxyMailMatch data{};
        QELError err = QELProxyNewIMAP4ReadAnnouncedLiteral(&imap_, kClientSide, m, &data);
        // A refused count: no continuation went out, and the client's line
        // ended with it. Within 32 bits it is a literal too large (the
        // reader refuses counts past 31 bits as no number); past them, none.
        if (err == kQELError_MatchNotFound || err == kQELError_BufferTooSmall) {
            literalRefused = true;
            if (err == kQELError_MatchNotFound && CountFitsIn32Bits(AsStringView(m)))
                err = kQELError_BufferTooSmall;
        }
        QEL_THROW_IF_ERROR(kWhere, err);
        name = AsString(data);
    } else {
        NoMatch();
    }
    if (!IsHeaderFieldName(name))
        NoMatch();
    return name;
}

void FetchRequestReader::SectionItem(bool peek)
{
    Section section;
    section.isPeek = peek;
    QELProxyMailMatch part{}, kind{}, fields{}, fieldsNot{}, name{};
    QELError err = Try(gSectionPartRegEx, "%1m%9i%10m%11m%13i", &part, &kind, &fields,
                       &fieldsNot, &name);
    if (err == kQELError_MatchNotFound) {
        part = QELProxyMailMatch{};
        part.start = part.end = -1;
        err = Try(gSectionMsgTextRegEx, "%9i%10m%11m%13i", &kind, &fields, &fieldsNot, &name);
    }
    QEL_THROW_IF_ERROR(kWhere, err);

    if (Took(part)) {
        // Every dotted number within 32 bits.
        const std::string_view text = AsStringView(part);
        size_t from = 0;
        while (from <= text.size()) {
            const size_t dot = std::min(text.find('.', from), text.size());
            size_t used = 0;
            ParseUInt32Prefix(reinterpret_cast<const unsigned char*>(text.data()) + from,
                              dot - from, &used);
            if (used == 0 || used != dot - from)
                NoMatch();
            from = dot + 1;
        }
        section.sectionPart = std::string(text);
    }
    switch (Took(kind) ? kind.group : 0) {
    case 9:
        section.sectionType = !Took(fields)     ? Section::kHeader
                              : Took(fieldsNot) ? Section::kHeaderFieldsNot
                                                : Section::kHeaderFields;
        break;
    case 17: section.sectionType = Section::kText; break;
    case 18: section.sectionType = Section::kMIME; break;
    case 19:
    case 20: section.sectionType = Section::kNone; break;
    default: NoMatch();
    }

    if (Took(fields)) {
        section.HeaderList.push_back(Name(name, 13, 14, 16));
        for (;;) {
            QELProxyMailMatch close{}, next{};
            Must(gSectionHeaderFieldRegEx, "%2m%5i", &close, &next);
            if (Took(close))
                break;
            section.HeaderList.push_back(Name(next, 5, 6, 8));
        }
    }

    QELProxyMailMatch origin{}, size{};
    Must(gSectionEndRegEx, "%2m%3m", &origin, &size);
    if (Took(origin)) {
        section.partialOffset = Number(origin);
        section.partialSize = Number(size);
    }
    info_.sections.push_back(std::move(section));
}

namespace {

void JournalSet(bool isUID, std::string_view text)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("imap-uidmap", QELDBG_GetJournal());
    if (node == 0)
        return;
    QELDBG_SetBoolean(node, "uid", isUID);
    QELDBG_SetCountedText(node, "set", text.data(), static_cast<u32>(text.size()));
    QELDBG_EndNode(node);
}

} // namespace

QELProxyNewIMAP4FetchCommandInfo::QELProxyNewIMAP4FetchCommandInfo(QELProxyNewIMAP4Context& imap,
                                                                   FetchMailboxView& mailbox,
                                                                   bool isUID,
                                                                   FetchRequestBytes* read)
    : uid(isUID)
{
    IMAPClientConnection client(imap.mail);
    const uint64_t start = imap.mail.clientData != nullptr ? imap.mail.clientData->cursor : 0;
    // Nothing is consumed while reading: the bytes read lie in the window
    // behind `start` until the end.
    auto keep = [&](bool lineEnded) {
        if (read == nullptr || imap.mail.clientData == nullptr)
            return;
        const QELProxyData& window = *imap.mail.clientData;
        const uint64_t end = std::min<uint64_t>(window.cursor, window.dataLength);
        read->bytes.assign(
            reinterpret_cast<const char*>(window.buffer + window.dataOffset + std::min(start, end)),
            static_cast<size_t>(end - std::min(start, end)));
        read->lineEnded = lineEnded;
    };
    try {
        Parse(imap, mailbox);
    } catch (...) {
        // The line read so far goes, its end with it when the failure was
        // right before it; the caller then answers. After a refused literal
        // count the line has ended and the client waits: reading on would
        // wait for it.
        bool ended = lineEndedAtLiteral_;
        if (!ended)
            ended = QELProxyMailMatchReadLine(&imap.mail, kClientSide,
                                              &gQELProxyMailEndOfLineRegEx, 0,
                                              nullptr) == kQELError_NoErr;
        keep(ended);
        client.ConsumeReadBuffer();
        throw;
    }
    keep(true);
    client.ConsumeReadBuffer();
}

void QELProxyNewIMAP4FetchCommandInfo::Parse(QELProxyNewIMAP4Context& imap,
                                             FetchMailboxView& mailbox)
{
    FetchRequestReader reader(imap, *this);
    try {
        ParseWith(reader, mailbox);
    } catch (...) {
        lineEndedAtLiteral_ = reader.literalRefused;
        throw;
    }
}

void QELProxyNewIMAP4FetchCommandInfo::ParseWith(FetchRequestReader& reader,
                                                 FetchMailboxView& mailbox)
{
    QELProxyMailMatch setText{}, kind{};
    reader.Must(gFETCHCmdRegEx, "%1m%8i", &setText, &kind);
    const std::string_view text = AsStringView(setText);
    JournalSet(uid, text);
    AddFetchMessageSet(text, uid, mailbox, *messageSet);

    switch (Took(kind) ? kind.group : 12) {
    case 8: // ALL
        flags = internalDate = rfc822Size = envelope = true;
        break;
    case 9: // FULL
        flags = internalDate = rfc822Size = envelope = body = true;
        break;
    case 10: // FAST
        flags = internalDate = rfc822Size = true;
        break;
    case 11: // a list
        for (;;) {
            reader.Item();
            QELProxyMailMatch close{};
            reader.Must(gListNextRegEx, "%3m", &close);
            if (Took(close))
                break;
        }
        break;
    default: // one item
        reader.Item();
        break;
    }
    QELProxyMailMatch end{};
    reader.Must(gQELProxyMailEndOfLineRegEx, "%0m", &end);
}

} // namespace QELProxy
