// The frame of every relayed client command: dispatch by type, the syntax
// reply for arguments that do not match, and what a failure leaves toward
// the server.
#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "imap/commands/mailbox_commands.h"
#include "imap/commands/relayed_commands.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_command.h"
#include "imap/session/scope_exit.h"
#include "mailproxy/common/mail_output.h"

namespace QELProxy {

namespace {

using MailboxHandler = QELError (*)(QELProxyNewIMAP4Context*, const u8*, u32);

void sRunHandler(RelayLine& line, MailboxHandler handler)
{
    const std::string& tag = line.tag();
    QEL_THROW_IF_ERROR("OldSchoolIMAPCommand::Run",
                       handler(&line.session().context,
                               reinterpret_cast<const u8*>(tag.data()),
                               static_cast<u32>(tag.size())));
}

void sDispatch(RelayLine& line, EIMAPCommandType type)
{
    switch (type) {
    case kIMAPCommand_STORE:
    case kIMAPCommand_UID_STORE:
        return RelaySTORE(line);
    case kIMAPCommand_COPY:
    case kIMAPCommand_UID_COPY:
        return RelayCOPY(line);
    case kIMAPCommand_SEARCH:
    case kIMAPCommand_UID_SEARCH:
        return RelaySEARCH(line);
    case kIMAPCommand_SUBSCRIBE:
    case kIMAPCommand_UNSUBSCRIBE:
    case kIMAPCommand_CREATE:
        return RelayMailboxCommand(line);
    case kIMAPCommand_CAPABILITY:
        return AnswerCAPABILITY(line);
    case kIMAPCommand_NOOP:
        return RelayNOOP(line);
    case kIMAPCommand_LIST:
    case kIMAPCommand_LSUB:
        return sRunHandler(line, &HandleLISTCommand);
    case kIMAPCommand_STATUS:
        return RelaySTATUS(line);
    case kIMAPCommand_CHECK:
    case kIMAPCommand_EXPUNGE:
        return RelayCHECK(line);
    case kIMAPCommand_CLOSE:
        return RelayCLOSE(line);
    case kIMAPCommand_APPEND:
        return sRunHandler(line, &HandleAPPENDCommand);
    case kIMAPCommand_LOGOUT:
        return RelayLOGOUT(line);
    case kIMAPCommand_STARTTLS:
        return AnswerSTARTTLS(line);
    case kIMAPCommand_OVID:
        return AnswerOVID(line);
    case kIMAPCommand_LOGIN:
        return RelayLOGIN(line);
    case kIMAPCommand_AUTHENTICATE:
        return RelayAUTHENTICATE(line);
    case kIMAPCommand_SELECT:
    case kIMAPCommand_EXAMINE:
        return sRunHandler(line, &HandleSELECTCommand);
    case kIMAPCommand_RENAME:
        return sRunHandler(line, &HandleRENAMECommand);
    case kIMAPCommand_DELETE:
        return sRunHandler(line, &HandleDELETECommand);
    default:
        _qelProxyLogCritical(&line.session().mailContext->header,
                             "returned impossible command value");
        QEL_THROW("OldSchoolIMAPCommand::Run", kQELError_MatchNotFound);
    }
}

// A command that failed before the server had all of it: what it queued
// toward the server is taken back, so the next command is not glued to it.
// When some of it already left, whatever followed could complete another,
// valid command: the session ends instead.
void sDropPartialCommand(IMAPProxy& session)
{
    RunningCommand& running = session.running;
    if (running.sentWhole || running.answered || running.queued == 0)
        return;
    QELProxyMailOutputBuffer& out = session.mailContext->serverOutput;
    if (running.outputAtStart <= out.used &&
        out.used - running.outputAtStart == running.queued) {
        std::memset(out.bytes + running.outputAtStart, 0, out.used - running.outputAtStart);
        out.used = running.outputAtStart;
        running.queued = 0;
        return;
    }
    _qelProxyLogDebug(&session.mailContext->header,
                      "part of a failed command went to the server; ending the session");
    session.state = kIMAPState_Ended;
    // Nor does the rest of it leave when the session's output is flushed.
    std::memset(out.bytes, 0, out.used);
    out.used = 0;
}

void sConsumeBoth(IMAPProxy& session)
{
    session.server.ConsumeReadBuffer();
    session.client.ConsumeReadBuffer();
}

} // namespace

void OldSchoolIMAPCommand::Run(IMAPProxy& proxy)
{
    // No piece of the command leaves by the clock while it is composed: a
    // failure can then still take back what was queued.
    QELProxyMailContext* mail = proxy.mailContext;
    if (mail->firstUnflushedMs != 0) {
        // What waits from before the command leaves now, which restarts the clock.
        QEL_THROW_IF_ERROR("OldSchoolIMAPCommand::Run",
                           QELProxyMailFlushOutputBuffers(mail, 1, 1));
        proxy.running.outputAtStart = mail->serverOutput.used;
    }
    const u32 interval = mail->flushIntervalMs;
    mail->flushIntervalMs = 0;
    ScopeExit restore([mail, interval] { mail->flushIntervalMs = interval; });
    RelayLine line(proxy, tag);
    try {
        sDispatch(line, type);
    } catch (const QELMatchNotFoundException&) {
        sDropPartialCommand(proxy);
        // Only the client's own line can be refused as a syntax error: once
        // it was read through, a no-match is a processing failure, and a
        // "rest of the line" would be the client's next command.
        if (proxy.running.lineDone || proxy.running.answered ||
            proxy.state == kIMAPState_Ended) {
            sConsumeBoth(proxy);
            throw;
        }
        proxy.RefuseParameters(tag, 0);
        proxy.running.answered = true;
        sConsumeBoth(proxy);
        return;
    } catch (...) {
        sDropPartialCommand(proxy);
        sConsumeBoth(proxy);
        throw;
    }
    sConsumeBoth(proxy);
}

} // namespace QELProxy
