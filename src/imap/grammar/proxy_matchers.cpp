#include "imap/grammar/proxy_matchers.h"

#include "core/service/tuning_options.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/cursor_matchers.h"
#include "imap/grammar/imap_patterns.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = 3;

QELProxyData& sWindow(QELProxyMailContext& mail)
{
    return *QELProxyMailWindow(&mail, kServerSide);
}

// A reader's result: true on a match, false for none; anything else thrown
// under the reader's name.
bool sMatched(const char* where, int line, QELError err)
{
    if (err == kQELError_MatchNotFound)
        return false;
    QELException::ThrowIfIsQELErrorFunc(where, line, err);
    return true;
}

bool sStartsWithE(const QELProxyMailMatch& match)
{
    return StartsWith(match, "E") || StartsWith(match, "e");
}

// The number a group holds, or false above 4294967295.
bool sNumber(const QELProxyMailMatch& match, u32& value)
{
    try {
        value = AsUInt32(match);
        return true;
    } catch (const QELMatchNotFoundException&) {
        return false;
    }
}

EResponseType sResponseTypeByPattern(QELProxyMailContext& mail, u32& count, u32& messageNumber)
{
    QELProxyMailMatch type{};
    QELProxyMailMatch number{};
    QELProxyMailMatch word{};
    QELProxyMailMatch expunged{};
    QELProxyMailMatch fetched{};
    const u64 before = sWindow(mail).cursor;
    if (!sMatched("MatchResponseType", __LINE__,
                  QELProxyMailMatchReadLine(&mail, kServerSide, &gResponse_TypeRegEx, 0,
                                            "%4i%15m%16m%18m%19m", &type, &number, &word,
                                            &expunged, &fetched)))
        return kIMAPResponse_Other;
    if (type.group == 14 || type.group == 17) {
        u32 value = 0;
        if (!sNumber(type.group == 14 ? number : expunged, value)) {
            sWindow(mail).cursor = before;
            return kIMAPResponse_Other;
        }
        if (type.group == 14) {
            count = value;
            return sStartsWithE(word) ? kIMAPResponse_EXISTS : kIMAPResponse_RECENT;
        }
        messageNumber = value;
        return sStartsWithE(fetched) ? kIMAPResponse_EXPUNGE : kIMAPResponse_FETCH;
    }
    return static_cast<EResponseType>(type.group);
}

EResponseType sResponseTypeByHand(QELProxyMailContext& mail, u32& count, u32& messageNumber)
{
    QELProxyData& window = sWindow(mail);
    if (cursor::MatchStrI(window, "OK "))
        return kIMAPResponse_OK;
    u32 n = 0;
    if (!cursor::MatchAnyUInt32(window, n)) {
        static constexpr struct {
            const char* word;
            EResponseType type;
        } kWords[] = {
            {"NO ", kIMAPResponse_NO},         {"BAD ", kIMAPResponse_BAD},
            {"BYE ", kIMAPResponse_BYE},       {"FLAGS", kIMAPResponse_FLAGS},
            {"LIST", kIMAPResponse_LIST},      {"LSUB", kIMAPResponse_LSUB},
            {"SEARCH", kIMAPResponse_SEARCH},  {"STATUS", kIMAPResponse_STATUS},
            {"CAPABILITY", kIMAPResponse_CAPABILITY},
        };
        for (const auto& word : kWords)
            if (cursor::MatchStrI(window, word.word))
                return word.type;
        return kIMAPResponse_Other;
    }
    if (!cursor::MatchStrI(window, " "))
        return kIMAPResponse_Other;
    if (cursor::MatchStrI(window, "FETCH (")) {
        messageNumber = n;
        return kIMAPResponse_FETCH;
    }
    if (cursor::MatchStrI(window, "EXPUNGE\r\n")) {
        messageNumber = n;
        return kIMAPResponse_EXPUNGE;
    }
    if (cursor::MatchStrI(window, "EXISTS\r\n")) {
        count = n;
        return kIMAPResponse_EXISTS;
    }
    if (cursor::MatchStrI(window, "RECENT\r\n")) {
        count = n;
        return kIMAPResponse_RECENT;
    }
    return kIMAPResponse_Other;
}

void sFetchAttributeByPattern(QELProxyMailContext& mail, u32& attribute, u32& suffix,
                              bool& structure)
{
    QELProxyMailMatch name{};
    QELProxyMailMatch suffixGroup{};
    QELProxyMailMatch structureGroup{};
    QELException::ThrowIfIsQELErrorFunc(
        "MatchFetchCommandAttribute", __LINE__,
        QELProxyMailMatchReadLine(&mail, kServerSide, &gFETCHCmdAttRegEx, 0, "%2i%8i%12m", &name,
                                  &suffixGroup, &structureGroup));
    attribute = name.group;
    // "%8i" also finds the groups of BODY, UID and BODY[ after the suffixes;
    // only RFC822's own suffix counts.
    suffix = attribute == 5 && suffixGroup.group >= 8 && suffixGroup.group <= 10
                 ? suffixGroup.group
                 : 0;
    structure = structureGroup.start >= 0;
}

void sFetchAttributeByHand(QELProxyMailContext& mail, u32& attribute, u32& suffix,
                           bool& structure)
{
    QELProxyData& window = sWindow(mail);
    if (cursor::MatchStrI(window, "UID")) {
        attribute = 13;
    } else if (cursor::MatchStrI(window, "FLAGS")) {
        attribute = 3;
    } else if (cursor::MatchStrI(window, "ENVELOPE")) {
        attribute = 2;
    } else if (cursor::MatchStrI(window, "BODY")) {
        attribute = 11;
        if (cursor::MatchStrI(window, "STRUCTURE"))
            structure = true;
        else if (cursor::MatchStrI(window, ".PEEK[") || cursor::MatchStrI(window, "["))
            attribute = 14;
    } else if (cursor::MatchStrI(window, "RFC822")) {
        attribute = 5;
        if (cursor::MatchStrI(window, ".SIZE"))
            suffix = 9;
        else if (cursor::MatchStrI(window, ".HEADER"))
            suffix = 8;
        else if (cursor::MatchStrI(window, ".TEXT"))
            suffix = 10;
    } else if (cursor::MatchStrI(window, "INTERNALDATE")) {
        attribute = 4;
    } else {
        QELException::Throw("MatchFetchCommandAttribute", __LINE__, kQELError_MatchNotFound,
                            QELException::GetStringForError(kQELError_MatchNotFound));
    }
}

bool sIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The numbers of `text`, white space skipped before each, up to its end or
// the first that is 0 or no number; false when one is above 4294967295.
bool sSearchNumbers(std::string_view text, std::vector<u32>& numbers)
{
    numbers.reserve(text.size() / 5);
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && sIsSpace(text[at]))
            ++at;
        u64 value = 0;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<u64>(text[at] - '0');
            if (value > 0xFFFFFFFFu)
                return false;
            ++at;
        }
        if (at == first || value == 0)
            break;
        numbers.push_back(static_cast<u32>(value));
    }
    return true;
}

// The rest of the server line through its CR LF, read from the host until
// it is buffered, and the cursor past it.
QELProxyMailMatch sRestOfLine(QELProxyMailContext& mail, const char* where)
{
    QELProxyMailMatch line{};
    QELException::ThrowIfIsQELErrorFunc(where, __LINE__,
                                        QELProxyMailReadLine(&mail, kServerSide, &line, 1, 1));
    return line;
}

} // namespace

bool LessRegex()
{
    return QELProxyGetEsotericOption(kQELProxyOption_LessRegex) != 0;
}

bool MatchResponseTag(IMAPServerConnection& server, std::string& tag)
{
    QELProxyMailContext& mail = server.MailContext();
    if (LessRegex())
        return cursor::MatchCommandTag(sWindow(mail), tag);
    QELProxyMailMatch match{};
    if (!sMatched("MatchResponseTag", __LINE__,
                  QELProxyMailMatchReadLine(&mail, kServerSide, &gResponse_TagRegEx, 0, "%1m",
                                            &match)))
        return false;
    tag = AsString(match);
    return true;
}

EResponseType MatchResponseType(IMAPServerConnection& server, u32& count, u32& messageNumber)
{
    QELProxyMailContext& mail = server.MailContext();
    count = 0;
    messageNumber = 0;
    if (LessRegex())
        return sResponseTypeByHand(mail, count, messageNumber);
    return sResponseTypeByPattern(mail, count, messageNumber);
}

EResponseType MatchResponseStatus(IMAPServerConnection& server)
{
    QELProxyMailContext& mail = server.MailContext();
    QELProxyMailMatch status{};
    QELException::ThrowIfIsQELErrorFunc(
        "MatchResponseStatus", __LINE__,
        QELProxyMailMatchReadLine(&mail, kServerSide, &gResponse_StatusRegEx, 0, "%4i", &status));
    return static_cast<EResponseType>(status.group);
}

bool MatchParenOrSpace(IMAPServerConnection& server, u8& c)
{
    QELProxyMailContext& mail = server.MailContext();
    if (LessRegex()) {
        for (const char wanted : {' ', ')'}) {
            if (cursor::MatchStrI(sWindow(mail), std::string_view(&wanted, 1))) {
                c = static_cast<u8>(wanted);
                return true;
            }
        }
        return false;
    }
    QELProxyMailMatch paren{};
    if (!sMatched("MatchParenOrSpace", __LINE__,
                  QELProxyMailMatchReadLine(&mail, kServerSide, &gListNextRegEx, 0, "%3m",
                                            &paren)))
        return false;
    c = paren.start >= 0 ? ')' : ' ';
    return true;
}

void MatchFetchCommandAttribute(IMAPServerConnection& server, u32& attribute, u32& suffix,
                                bool& structure)
{
    QELProxyMailContext& mail = server.MailContext();
    attribute = 0;
    suffix = 0;
    structure = false;
    if (LessRegex())
        sFetchAttributeByHand(mail, attribute, suffix, structure);
    else
        sFetchAttributeByPattern(mail, attribute, suffix, structure);
}

bool MatchSearchResponse(IMAPServerConnection& server, std::vector<u32>* numbers,
                         std::string* text)
{
    QELProxyMailContext& mail = server.MailContext();
    if (numbers != nullptr)
        numbers->clear();
    if (text != nullptr)
        text->clear();
    const u64 before = sWindow(mail).cursor;
    std::string matched;
    if (LessRegex()) {
        matched = AsString(sRestOfLine(mail, "MatchSearchResponse"));
        if (matched.size() > 2)
            matched.erase(0, 1);
    } else {
        QELProxyMailMatch list{};
        if (!sMatched("MatchSearchResponse", __LINE__,
                      QELProxyMailMatchReadLine(&mail, kServerSide, &gSEARCHResponseRegEx, 0,
                                                "%1m", &list)))
            return false;
        matched = AsString(list);
    }
    if (numbers != nullptr && !sSearchNumbers(matched, *numbers)) {
        numbers->clear();
        sWindow(mail).cursor = before;
        return false;
    }
    if (text != nullptr)
        *text = std::move(matched);
    return true;
}

bool MatchToEndOfLine(IMAPServerConnection& server, std::string& rest)
{
    QELProxyMailContext& mail = server.MailContext();
    if (LessRegex()) {
        rest = AsString(sRestOfLine(mail, "MatchToEndOfLine"));
        return true;
    }
    QELProxyMailMatch line{};
    if (!sMatched("MatchToEndOfLine", __LINE__,
                  QELProxyMailMatchReadLine(&mail, kServerSide, &gQELProxyMailEndOfLineRegEx, 0,
                                            "%m", &line)))
        return false;
    rest = AsString(line);
    return true;
}

} // namespace QELProxy
