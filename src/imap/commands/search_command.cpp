// SEARCH and UID SEARCH: the criteria relayed key by key, so that literals
// inside them go behind the server's continuation request; what the
// grammar does not know goes on unchanged.
#include "core/log/logging.h"
#include "imap/commands/relayed_commands.h"
#include "imap/commands/search_key.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/client_relay.h"
#include "imap/session/scope_exit.h"

namespace QELProxy {

namespace {

// Nested NOT, OR and parentheses deeper than this are refused: each level
// costs stack.
constexpr int kMaxSearchKeyDepth = 64;

enum SearchKeyGroup : u32 {
    kKey_BCC = 4, kKey_BEFORE = 5, kKey_BODY = 6, kKey_CC = 7, kKey_FROM = 10,
    kKey_KEYWORD = 11, kKey_ON = 14, kKey_SINCE = 17, kKey_SUBJECT = 18, kKey_TEXT = 19,
    kKey_TO = 20, kKey_UNKEYWORD = 24, kKey_HEADER = 27, kKey_LARGER = 28, kKey_NOT = 29,
    kKey_OR = 30, kKey_SENTBEFORE = 31, kKey_SENTON = 32, kKey_SENTSINCE = 33,
    kKey_SMALLER = 34, kKey_UID = 35, kKey_OpenParen = 37,
};

void sAString(RelayLine& line)
{
    const MatchGroups m = line.Match(gSpaceAStringRegEx, {0, 5});
    line.Forward(m[0]);
    line.Literal(m[1]);
}

void sForwardMatch(RelayLine& line, const QELRegEx& regex)
{
    line.Forward(line.Match(regex, {0})[0]);
}

void sKey(RelayLine& line, int depth, bool& tooDeep)
{
    if (depth >= kMaxSearchKeyDepth) {
        tooDeep = true;
        QEL_THROW("MatchSearchKey", kQELError_MatchNotFound);
    }
    const MatchGroups key = line.MatchKind(gSearchKeyRegEx, 2);
    line.Forward(key[0]);
    switch (key[1].group) {
    case kKey_BCC:
    case kKey_BODY:
    case kKey_CC:
    case kKey_FROM:
    case kKey_SUBJECT:
    case kKey_TEXT:
    case kKey_TO:
        return sAString(line);
    case kKey_BEFORE:
    case kKey_ON:
    case kKey_SINCE:
    case kKey_SENTBEFORE:
    case kKey_SENTON:
    case kKey_SENTSINCE:
        return sForwardMatch(line, gSpaceDateRegEx);
    case kKey_KEYWORD:
    case kKey_UNKEYWORD:
        return sForwardMatch(line, gSpaceAtomRegEx);
    case kKey_HEADER:
        sAString(line);
        return sAString(line);
    case kKey_LARGER:
    case kKey_SMALLER:
        return sForwardMatch(line, gSpaceNumberRegEx);
    case kKey_NOT:
        sForwardMatch(line, gSpaceRegEx);
        return sKey(line, depth + 1, tooDeep);
    case kKey_OR:
        sForwardMatch(line, gSpaceRegEx);
        sKey(line, depth + 1, tooDeep);
        sForwardMatch(line, gSpaceRegEx);
        return sKey(line, depth + 1, tooDeep);
    case kKey_UID:
        return sForwardMatch(line, gSpaceSetRegEx);
    case kKey_OpenParen:
        sKey(line, depth + 1, tooDeep);
        for (;;) {
            const MatchGroups next = line.Match(gListNextRegEx, {0, 3});
            line.Forward(next[0]);
            if (TookPart(next[1]))
                return;
            sKey(line, depth + 1, tooDeep);
        }
    default:
        return; // a key without arguments, or a sequence set
    }
}

// The rest of the line as it stands, with the literals it announces behind
// the server's continuation requests, through the command's final CRLF.
void sForwardRestOfLine(RelayLine& line)
{
    for (;;) {
        const MatchGroups rest = line.Match(gIMAPLineRegEx, {0, 9});
        if (!TookPart(rest[1])) {
            line.session().running.lineDone = true;
            line.Forward(rest[0], true);
            line.session().running.sentWhole = true;
            return;
        }
        line.Forward(rest[0]);
        line.Literal(rest[1]);
    }
}

} // namespace

void RelaySearchKey(RelayLine& line, bool& tooDeep)
{
    tooDeep = false;
    sKey(line, 0, tooDeep);
}

void RelaySEARCH(RelayLine& line)
{
    IMAPProxy& session = line.session();
    session.relaySEARCHResponses = 1;
    ScopeExit clear([&session] { session.relaySEARCHResponses = 0; });
    const MatchGroups charset = line.Match(gSEARCHCmdRegEx, {0, 6});
    line.ForwardThrough(charset[0]);
    line.Literal(charset[1]);
    for (;;) {
        MatchGroups next{};
        if (!line.TryMatch(gSpaceOrEndOfLineRegEx, {0, 3}, next)) {
            sForwardRestOfLine(line);
            break;
        }
        if (TookPart(next[1])) {
            session.running.lineDone = true;
            line.Forward(next[0], true);
            session.running.sentWhole = true;
            break;
        }
        line.Forward(next[0]);
        bool tooDeep = false;
        try {
            RelaySearchKey(line, tooDeep);
        } catch (const QELMatchNotFoundException&) {
            if (tooDeep)
                throw;
            // Criteria the grammar does not know reach the server as the
            // client wrote them.
            sForwardRestOfLine(line);
            break;
        }
    }
    line.Reply();
}

} // namespace QELProxy

QELError QELProxyNewIMAP4MatchSearchKey(QELProxyNewIMAP4Context* context, const u8* tag,
                                        u32 tagLength)
{
    if (context == nullptr || context->proxy == nullptr || tag == nullptr)
        return kQELError_BadParameters;
    const std::string clientTag(reinterpret_cast<const char*>(tag), tagLength);
    QELError err = kQELError_NoErr;
    try {
        QELProxy::RelayLine line(*context->proxy, clientTag);
        bool tooDeep = false;
        QELProxy::RelaySearchKey(line, tooDeep);
    } catch (...) {
        err = QELProxy::CodeOfCurrentException();
    }
    return QELProxyLogResult(err, "ProxyLib error: imap28");
}
