// Client commands relayed as they stand, piece by piece, under the client's
// tag: STORE, COPY, SUBSCRIBE, UNSUBSCRIBE, CREATE, NOOP, STATUS, CHECK,
// EXPUNGE, CLOSE, LIST, LSUB and APPEND without filtering.
#include "core/log/logging.h"
#include "imap/commands/imap_append_command.h"
#include "imap/commands/relayed_commands.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/client_relay.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

// A match that holds the command's final CRLF.
void sForwardFinal(RelayLine& line, const QELProxyMailMatch& last, bool through)
{
    line.session().running.lineDone = true;
    if (through)
        line.ForwardThrough(last, true);
    else
        line.Forward(last, true);
    line.session().running.sentWhole = true;
}

// A mailbox argument (atom, quoted string or literal) forwarded with what
// came before it.
void sMailbox(RelayLine& line, const QELRegEx& regex, u32 literalGroup)
{
    const MatchGroups m = line.Match(regex, {0, literalGroup});
    line.ForwardThrough(m[0]);
    line.Literal(m[1]);
}

QELError sHandler(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength,
                  void (*leg)(RelayLine&))
{
    if (context == nullptr || context->proxy == nullptr || tag == nullptr)
        return kQELError_BadParameters;
    const std::string clientTag(reinterpret_cast<const char*>(tag), tagLength);
    try {
        RelayLine line(*context->proxy, clientTag);
        leg(line);
    } catch (...) {
        return CodeOfCurrentException();
    }
    return kQELError_NoErr;
}

void sLIST(RelayLine& line)
{
    const MatchGroups reference = line.Match(gSpaceAStringRegEx, {0, 5});
    line.ForwardThrough(reference[0]);
    line.Literal(reference[1]);
    const MatchGroups pattern = line.Match(gLISTOrLSUBCmdRegEx, {0, 5});
    line.Forward(pattern[0]);
    line.Literal(pattern[1]);
    line.EndOfLine();
    line.Reply();
}

void sAPPEND(RelayLine& line)
{
    const MatchGroups mailbox = line.Match(gSpaceAStringRegEx, {0, 5});
    line.ForwardThrough(mailbox[0]);
    line.Literal(mailbox[1]);
    const MatchGroups rest = line.Match(gAPPENDCmdRegEx, {0, 36});
    line.Forward(rest[0]);
    line.Literal(rest[1]);
    line.EndOfLine();
    line.Reply();
}

} // namespace

void RelaySTORE(RelayLine& line)
{
    const MatchGroups m = line.Match(gSTORECmdRegEx, {0});
    sForwardFinal(line, m[0], true);
    line.Reply();
}

void RelayCOPY(RelayLine& line)
{
    sMailbox(line, gCOPYCmdRegEx, 11);
    line.EndOfLine();
    line.Reply();
}

void RelayMailboxCommand(RelayLine& line)
{
    sMailbox(line, gSpaceAStringRegEx, 5);
    line.EndOfLine();
    line.Reply();
}

void RelayNOOP(RelayLine& line)
{
    IMAPProxy& session = line.session();
    const MatchGroups end = line.Match(gQELProxyMailEndOfLineRegEx, {0});
    try {
        sForwardFinal(line, end[0], true);
        line.Reply();
    } catch (...) {
        _qelProxyLogDebug(&session.mailContext->header, "problems handling NOOP (%d)",
                          static_cast<int>(CodeOfCurrentException()));
        throw;
    }
}

void RelaySTATUS(RelayLine& line)
{
    sMailbox(line, gSpaceAStringRegEx, 5);
    const MatchGroups items = line.Match(gSTATUSCmdRegEx, {0});
    sForwardFinal(line, items[0], false);
    line.Reply();
}

void RelayCHECK(RelayLine& line)
{
    const MatchGroups end = line.Match(gQELProxyMailEndOfLineRegEx, {0});
    sForwardFinal(line, end[0], true);
    line.Reply();
}

void RelayCLOSE(RelayLine& line)
{
    try {
        line.session().UnselectMailbox();
    } catch (...) {
        // The shadow goes whatever the server says of the CLOSE.
    }
    RelayCHECK(line);
}

QELError HandleLISTCommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength)
{
    return QELProxyLogResult(sHandler(context, tag, tagLength, &sLIST), "ProxyLib error: imap340");
}

QELError HandlePlainAPPENDCommand(QELProxyNewIMAP4Context* context, const u8* tag,
                                  u32 tagLength)
{
    return QELProxyLogResult(sHandler(context, tag, tagLength, &sAPPEND),
                             "ProxyLib error: imap362");
}

} // namespace QELProxy
