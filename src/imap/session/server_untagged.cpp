// The untagged server lines, response codes and capability lists.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log/logging.h"
#include "core/service/tuning_options.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/match_callback.h"
#include "imap/session/server_lines.h"
#include "imap/session/server_test_seams.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;
// The most messages a mailbox may announce: a larger count would make the
// shadow ask for a record per message.
constexpr u32 kMaxExistsCount = 16777216;

enum : u32 {
    kCode_ReadOnly = 2,
    kCode_ReadWrite = 3,
    kCode_Capability = 4,
    kCode_UIDValidity = 5,
    kCode_BadCharset = 7,
    kCode_Other = 38,
};

bool sContainsI(std::string_view haystack, std::string_view needle)
{
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](char a, char b) {
                                    return std::toupper(static_cast<unsigned char>(a)) ==
                                           std::toupper(static_cast<unsigned char>(b));
                                });
    return it != haystack.end();
}

void sSetCapabilities(IMAPProxy& session, std::string_view list)
{
    session.serverHasSTARTTLS = sContainsI(list, " STARTTLS");
    session.serverHasAuthPLAIN = sContainsI(list, " AUTH=PLAIN");
    session.serverHasAuthLOGIN = sContainsI(list, " AUTH=LOGIN");
    session.serverHasAuthCRAMMD5 = sContainsI(list, " AUTH=CRAM-MD5");
    session.serverHasAuthNTLM = sContainsI(list, " AUTH=NTLM");
    session.serverHasAuthMSN = sContainsI(list, " AUTH=MSN");
    session.serverHasIDLE = sContainsI(list, " IDLE") &&
                            QELProxyGetEsotericOption(kQELProxyOption_DisableIdle) == 0;
}

u8* sWindowData(IMAPProxy& session)
{
    QELProxyData* window = session.server.ReadBuffer();
    return window->buffer + window->dataOffset;
}

// A code the proxy does not know is masked; a capability list among such
// codes still tells what the server offers.
void sHideUnknownCode(IMAPProxy& session, const QELProxyMailMatch& code)
{
    const std::string_view text = AsStringView(code);
    constexpr std::string_view kWord = "CAPABILITY ";
    if (text.size() > kWord.size() && sContainsI(text.substr(0, kWord.size()), kWord)) {
        QELProxyMailMatch list{};
        const u32 from = static_cast<u32>(code.start + kWord.size() - 1);
        if (QELProxyRegMatchBuffer(&session.mailContext->header, sWindowData(session),
                                   static_cast<u32>(code.end), from, &gCAPABILITYRegEx, 0, "%0m",
                                   &list) == kQELError_NoErr) {
            const auto* data = reinterpret_cast<const char*>(sWindowData(session));
            sSetCapabilities(session, std::string_view(data + list.start,
                                                       static_cast<size_t>(list.end - list.start)));
        }
    }
    _qelProxyLogDebug(&session.mailContext->header, "hiding unknown response code %b", text.data(),
                      static_cast<u32>(text.size()));
    std::memset(sWindowData(session) + code.start, 'X', static_cast<size_t>(code.end - code.start));
}

// A bracket the code pattern could not read (bytes outside the grammar
// inside it) would reach the client as text, a capability list included:
// everything up to the closing bracket on this line is masked like an
// unknown code.
void sHideUnreadableCode(IMAPProxy& session)
{
    const QELProxyData* window = session.server.ReadBuffer();
    const u8* data = sWindowData(session);
    const u64 at = window->cursor;
    if (at >= window->dataLength || data[at] != '[')
        return;
    u64 end = at + 1;
    while (end < window->dataLength && data[end] != ']' && data[end] != '\r' &&
           data[end] != '\n')
        ++end;
    if (end == at + 1)
        return;
    _qelProxyLogDebug(&session.mailContext->header, "hiding unknown response code %b",
                      reinterpret_cast<const char*>(data + at + 1), static_cast<u32>(end - at - 1));
    std::memset(sWindowData(session) + at + 1, 'X', static_cast<size_t>(end - at - 1));
}

void sMatchRest(IMAPProxy& session, const QELRegEx& regex, const char* where)
{
    QEL_THROW_IF_ERROR(where, QELProxyMailMatchReadLine(session.mailContext, kServerSide, &regex, 0,
                                                        nullptr));
}

// The rest of a LIST or LSUB line; a mailbox name given as a literal is read
// whole, so the relay takes it with the line.
void sMatchListRest(IMAPProxy& session)
{
    QELProxyNewIMAP4MatchCallback name{};
    QELProxyNewIMAP4MatchCallbackInit(&name, &QELProxyNewIMAP4LiteralRegMatchHandler,
                                      &session.context, kServerSide, nullptr, 0, 0, nullptr);
    QELProxyMailMatchReadLineCallback end{};
    QELProxyMailMatchReadLineCallbackInit(&end, session.mailContext, kServerSide,
                                          &gQELProxyMailEndOfLineRegEx, 0, nullptr);
    QEL_THROW_IF_ERROR("HandleUntaggedResponse",
                       QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                 &gLISTOrLSUBResponseRegEx, 0, "%13h%0h", &name,
                                                 &end));
}

// The rest of a STATUS line: the mailbox name (a literal read whole), then
// the attribute list.
void sMatchStatusRest(IMAPProxy& session)
{
    QELProxyMailMatch atom{};
    QELProxyMailMatch quoted{};
    QELProxyNewIMAP4MatchCallback name{};
    QELProxyNewIMAP4MatchCallbackInit(&name, &QELProxyNewIMAP4LiteralRegMatchHandler,
                                      &session.context, kServerSide, nullptr, 0, 0, nullptr);
    QELProxyMailMatchReadLineCallback attributes{};
    QELProxyMailMatchReadLineCallbackInit(&attributes, session.mailContext, kServerSide,
                                          &gSTATUSResponse2RegEx, 0, "%1m");
    QELProxyMailMatch list{};
    QEL_THROW_IF_ERROR("HandleUntaggedResponse",
                       QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                 &gSpaceAStringRegEx, 0, "%2m%3m%5h%0h", &atom,
                                                 &quoted, &name, &attributes, &list));
}

void sExpunge(IMAPProxy& session, u32 number)
{
    if (session.existsCount == 0 || number == 0 || number > session.existsCount) {
        _qelProxyLogDebug(&session.mailContext->header,
                          "protocol error: EXPUNGE of message %u with %u messages", number,
                          session.existsCount);
        return;
    }
    if (QELProxyIMAPTestRemoveMessage == nullptr || !QELProxyIMAPTestRemoveMessage(number))
        session.GetMailbox().RemoveMessage(number);
    session.existsCount -= 1;
}

} // namespace

void IMAPProxy::HandleUntaggedResponse(bool& relay, EResponseType& type)
{
    u32 count = 0;
    u32 number = 0;
    type = MatchResponseType(count, number);
    switch (type) {
    case kIMAPResponse_OK:
    case kIMAPResponse_NO:
    case kIMAPResponse_BAD:
        HandleResponseText();
        break;
    case kIMAPResponse_BYE: {
        const std::string text = HandleResponseText();
        client.Send("* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied server "
                    "said goodbye with: * BYE " +
                    text + ")\r\n");
        client.Flush();
        state = kIMAPState_Ended;
        relay = false;
        break;
    }
    case kIMAPResponse_FLAGS:
        sMatchRest(*this, gFLAGSResponseRegEx, "HandleUntaggedResponse");
        break;
    case kIMAPResponse_LIST:
    case kIMAPResponse_LSUB:
        sMatchListRest(*this);
        break;
    case kIMAPResponse_STATUS:
        sMatchStatusRest(*this);
        break;
    case kIMAPResponse_FETCH:
        HandleFetchResponse(number, relay);
        break;
    case kIMAPResponse_SEARCH:
        if (!MatchSearchResponse(collectSEARCHResults ? &searchResults : nullptr, nullptr))
            QEL_THROW("HandleUntaggedResponse", kQELError_MatchNotFound);
        relay = relaySEARCHResponses != 0;
        break;
    case kIMAPResponse_CAPABILITY: {
        HandleCAPABILITYResponse();
        std::string rest;
        MatchToEndOfLine(rest);
        relay = false;
        break;
    }
    case kIMAPResponse_EXISTS:
        if (count > kMaxExistsCount) {
            EndSession(kQELError_BufferTooSmall);
            QEL_THROW("HandleUntaggedResponse", kQELError_BufferTooSmall);
        }
        existsSeen = 1;
        existsCount = count;
        break;
    case kIMAPResponse_EXPUNGE:
        sExpunge(*this, number);
        break;
    case kIMAPResponse_RECENT:
        break;
    default:
        // A kind the proxy does not know goes on whole, so the command in
        // progress is not broken; the greeting's is left unread and refused.
        if (!readingGreeting)
            RelayServerLineWithLiterals(*this,
                                        state != kIMAPState_New && state != kIMAPState_Ended);
        break;
    }
}

std::string IMAPProxy::HandleResponseText()
{
    QELProxyMailMatch code{};
    QELProxyMailMatch number{};
    const QELError err = QELProxyMailMatchReadLine(mailContext, kServerSide,
                                                   &gResp_Text_Code1RegEx, 0, "%2i%6m", &code,
                                                   &number);
    if (err != kQELError_MatchNotFound) {
        QEL_THROW_IF_ERROR("HandleResponseText", err);
        switch (code.group) {
        case kCode_ReadOnly:
        case kCode_ReadWrite:
            GetMailbox().SetReadOnly(code.group == kCode_ReadOnly);
            break;
        case kCode_Capability:
            HandleCAPABILITYResponse();
            break;
        case kCode_UIDValidity:
            if (number.start >= 0)
                GetMailbox().SetUIDValidity(AsUInt32(number));
            break;
        case kCode_BadCharset:
            while (QELProxyMailMatchReadLine(mailContext, kServerSide, &gSpaceAStringRegEx, 0,
                                             nullptr) == kQELError_NoErr) {
            }
            break;
        case kCode_Other:
            sHideUnknownCode(*this, code);
            break;
        default:
            break;
        }
        if (!server.MatchStrI("]"))
            QEL_THROW("HandleResponseText", kQELError_MatchNotFound);
        server.MatchStrI(" ");
    } else {
        sHideUnreadableCode(*this);
    }
    QELProxyMailMatch text{};
    const QELError textErr =
        QELProxyMailMatchReadLine(mailContext, kServerSide, &gTextRegEx, 0, "%0m", &text);
    if (textErr != kQELError_MatchNotFound)
        QEL_THROW_IF_ERROR("HandleResponseText", textErr);
    if (!server.MatchStrI("\r\n"))
        QEL_THROW("HandleResponseText", kQELError_MatchNotFound);
    return textErr == kQELError_NoErr ? AsString(text) : std::string();
}

void IMAPProxy::HandleCAPABILITYResponse()
{
    QELProxyMailMatch list{};
    QEL_THROW_IF_ERROR("HandleCAPABILITYResponse",
                       QELProxyMailMatchReadLine(mailContext, kServerSide, &gCAPABILITYRegEx, 0,
                                                 "%0m", &list));
    sSetCapabilities(*this, AsStringView(list));
}

} // namespace QELProxy
