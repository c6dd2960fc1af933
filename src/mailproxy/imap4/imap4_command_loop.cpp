// One client command: its tag and word, the check of the session's state,
// the command's handler, and the one reply every failure becomes. A command
// that is refused or fails leaves both streams where the next command can
// start: the rest of its line is dropped, an outstanding proxy command is
// drained, and a half-queued command is taken back or ends the session.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/buffers/byte_window.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_session.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

const char kQELProxyIMAP4ClosingReply[] =
    "* BYE QEL Tesserand service not available, closing transmission channel\r\n";

namespace {

constexpr char kNoTag[] = "*";

u32 sLength(const QELProxyMailMatch& match)
{
    return match.end > match.start ? static_cast<u32>(match.end - match.start) : 0;
}

// A line that names LOGIN or AUTHENTICATE may carry a credential: the log
// then shows its length only.
bool sMayHoldCredential(std::string_view line)
{
    std::string upper(line);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper.find("LOGIN") != std::string::npos ||
           upper.find("AUTHENTICATE") != std::string::npos;
}

void sLogClientLine(QELProxyIMAP4Context* imap, const char* what, const QELProxyMailMatch& line)
{
    const u8* bytes = QELProxyIMAP4MatchBytes(line);
    u32 length = sLength(line);
    if (length >= 2)
        length -= 2;
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    // The whole line from its start decides, since the command word is
    // already behind the cursor.
    const QELProxyData* window = QELProxyMailWindow(&imap->mail, kIMAP4Client);
    const std::string_view whole(reinterpret_cast<const char*>(window->buffer + window->dataOffset),
                                 static_cast<size_t>(line.end > 0 ? line.end : 0));
    if (sMayHoldCredential(whole))
        _qelProxyLogDebug(&imap->mail.header, "%s: <%u bytes withheld>", what,
                          static_cast<unsigned>(length));
    else
        _qelProxyLogDebug(&imap->mail.header, "%s: %b", what, bytes, length);
}

// The count of a non-synchronising literal header "{n+}" CR LF that ends
// the line, or false.
bool sTrailingNonSyncLiteral(const u8* line, u32 length, u32* count)
{
    if (length < 6 || line[length - 1] != '\n' || line[length - 2] != '\r' ||
        line[length - 3] != '}' || line[length - 4] != '+')
        return false;
    u32 open = length - 4;
    while (open > 0 && line[open - 1] >= '0' && line[open - 1] <= '9')
        --open;
    if (open == 0 || line[open - 1] != '{' || open == length - 4)
        return false;
    return QELProxyIMAP4ParseNumber(line + open, length - 4 - open, count);
}

// Reads the rest of the client's line and drops it, with the bytes of any
// "{n+}" literals it ends in and the lines after them. `first` gets the
// first piece read (for the log).
QELError sDropRestOfLine(QELProxyIMAP4Context* imap, QELProxyMailMatch* first)
{
    QELProxyMailContext& mail = imap->mail;
    bool firstSet = false;
    for (;;) {
        QELProxyMailMatch rest{};
        QELError err = QELProxyMailReadLine(&mail, kIMAP4Client, &rest, 1, 1);
        if (err != kQELError_NoErr)
            return err;
        if (!firstSet && first != nullptr)
            *first = rest;
        firstSet = true;
        u32 count = 0;
        if (!sTrailingNonSyncLiteral(QELProxyIMAP4MatchBytes(rest), sLength(rest), &count))
            return kQELError_NoErr;
        const QELProxyData* window = QELProxyMailWindow(&mail, kIMAP4Client);
        if (window->cursor > window->maxBufferSize ||
            count > window->maxBufferSize - window->cursor) {
            mail.state = kQELProxyMailStateClosing;
            return kQELError_BufferTooSmall;
        }
        QELProxyMailMatch bytes{};
        err = QELProxyMailReadBuffer(&mail.header, kIMAP4Client, count, &bytes);
        if (err != kQELError_NoErr)
            return err;
    }
}

QELError sSendClient(QELProxyIMAP4Context* imap, const char* format, const std::string& tag)
{
    return QELProxyMailSendFormattedNoFlush(&imap->mail, kQELProxyDirection_ToClient, format,
                                            tag.data(), static_cast<u32>(tag.size()));
}

u32 sAllowedMask(u8 state)
{
    switch (state) {
    case kQELProxyIMAP4State_STARTTLSRequired: return kQELProxyIMAP4Allowed_STARTTLSRequired;
    case kQELProxyIMAP4State_NotAuthenticated: return kQELProxyIMAP4Allowed_NotAuthenticated;
    case kQELProxyIMAP4State_Authenticated: return kQELProxyIMAP4Allowed_Authenticated;
    case kQELProxyIMAP4State_Selected: return kQELProxyIMAP4Allowed_Selected;
    default: return 0;
    }
}

// The refusal of a command not allowed now, or null; a host that refuses
// event 53 makes the refusal a failure.
QELError sRefusal(QELProxyIMAP4Context* imap, u32 code, const char** reply)
{
    const QELProxyMailContext& mail = imap->mail;
    *reply = nullptr;
    const u8 state = mail.state;
    if (code == kIMAP4Cmd_LOGIN && mail.tlsWithClient == kQELProxyMailTLS_Require &&
        !mail.tlsUpWithClient) {
        *reply = "%b BAD Must issue a STARTTLS command first\r\n";
        return kQELError_NoErr;
    }
    if ((sAllowedMask(state) >> code & 1) != 0)
        return kQELError_NoErr;
    switch (state) {
    case kQELProxyIMAP4State_STARTTLSRequired:
        *reply = "%b BAD Must issue a STARTTLS command first\r\n";
        return kQELError_NoErr;
    case kQELProxyIMAP4State_NotAuthenticated: {
        const QELError answer = QELProxyIMAP4RaiseNoLogin(imap);
        if (answer == kQELError_NoErr)
            *reply = "%b BAD Authentication required\r\n";
        return answer;
    }
    case kQELProxyIMAP4State_Authenticated:
    case kQELProxyIMAP4State_Selected:
        *reply = "%b BAD Bad sequence of commands\r\n";
        return kQELError_NoErr;
    default:
        *reply = "%b BAD Bad sequence of commands (unknown state)\r\n";
        return kQELError_NoErr;
    }
}

QELError sDispatch(QELProxyIMAP4Relay* relay, u32 code)
{
    switch (code) {
    case kIMAP4Cmd_CAPABILITY: return QELProxyIMAP4AnswerCAPABILITY(relay);
    case kIMAP4Cmd_STARTTLS: return QELProxyIMAP4AnswerSTARTTLS(relay);
    case kIMAP4Cmd_OVID: return QELProxyIMAP4AnswerOVID(relay);
    case kIMAP4Cmd_LOGIN: return QELProxyIMAP4HandleLOGIN(relay);
    case kIMAP4Cmd_AUTHENTICATE: return QELProxyIMAP4HandleAUTHENTICATE(relay);
    default: return QELProxyIMAP4HandleRelayed(relay, code);
    }
}

// Grows the shadow to the server's count, new records pre-checked when the
// client handles its own decryption or the mailbox is ignored.
QELError sGrowShadow(QELProxyIMAP4Context* imap)
{
    const u32 count = QELProxyIMAP4CountShadowMessages(&imap->shadow);
    if (imap->existsCount <= count)
        return kQELError_NoErr;
    const u32 added = imap->existsCount - count;
    _qelProxyLogDebug(&imap->mail.header, "%d new messages, increasing shadow mailbox size",
                      static_cast<int>(added));
    const QELError err = QELProxyIMAP4AllocShadowMessages(
        &imap->shadow, added, imap->clientSentOVID || imap->folderIgnored ? 1 : 0);
    if (err == kQELError_NoErr)
        (void)QELProxyIMAP4PreloadIDMapMinimal(imap);
    return err;
}

QELError sUnrecognized(QELProxyIMAP4Context* imap, std::string* tag)
{
    QELProxyMailMatch found{};
    QELError err = QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client,
                                             QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_CmdTag),
                                             0, "%1m", &found);
    if (err == kQELError_NoErr)
        tag->assign(reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(found)),
                    sLength(found));
    else if (err != kQELError_MatchNotFound) {
        imap->mail.state = kQELProxyMailStateClosing;
        return err;
    }
    QELProxyMailMatch line{};
    err = sDropRestOfLine(imap, &line);
    if (err != kQELError_NoErr)
        return err;
    sLogClientLine(imap, "unrecognized command", line);
    return sSendClient(imap, "%b BAD Syntax error, command unrecognized\r\n", *tag);
}

// The command's journal node, current while it runs; none without the
// journal library.
u64 sOpenJournal()
{
    if (QELDBG_Procs() == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("imap-cmd", QELDBG_GetJournal());
    if (node != 0)
        QELDBG_PushJournal(node);
    return node;
}

// The one reply a failed command gets. A peer that is gone ends the session
// quietly.
QELError sMapResult(QELProxyIMAP4Context* imap, QELProxyIMAP4Relay* relay, QELError err,
                    const std::string& tag, u64 journal)
{
    QELProxyMailContext& mail = imap->mail;
    if (err == kQELError_NoErr)
        return kQELError_NoErr;
    if (err == kQELProxyIMAP4AnsweredByServer) {
        // The server's reply to the literal reached the client; the rest of
        // the literal's header line goes.
        const QELError dropped = relay->complete ? kQELError_NoErr : sDropRestOfLine(imap, nullptr);
        if (dropped != kQELError_NoErr)
            mail.state = kQELProxyMailStateClosing;
        return kQELError_NoErr;
    }
    if (IsQELNetworkError(err)) {
        mail.state = kQELProxyMailStateClosing;
        return kQELError_NoErr;
    }
    // A line that outgrew the window can be neither read nor skipped.
    if (err == kQELError_BufferTooSmall || err == kQELError_TooLarge)
        mail.state = kQELProxyMailStateClosing;
    // Part of the command that left for the server cannot be taken back.
    if (!relay->complete && !QELProxyIMAP4RelayWithdraw(relay))
        mail.state = kQELProxyMailStateClosing;
    if (mail.state != kQELProxyMailStateClosing && QELProxyIMAP4DrainProxyCommand(imap) != 0)
        mail.state = kQELProxyMailStateClosing;
    if (mail.state != kQELProxyMailStateClosing && !relay->complete) {
        QELProxyMailMatch rest{};
        const QELError dropped = sDropRestOfLine(imap, &rest);
        if (IsQELNetworkError(dropped)) {
            mail.state = kQELProxyMailStateClosing;
            return kQELError_NoErr;
        }
        if (dropped != kQELError_NoErr)
            mail.state = kQELProxyMailStateClosing;
        else if (err == kQELError_MatchNotFound) {
            sLogClientLine(imap, "unrecognized command parameters", rest);
            return sSendClient(imap, "%b BAD Syntax error in parameters or arguments\r\n", tag);
        }
    }
    _qelProxyLogDebug(&mail.header, "problems processing client command (error %d)", err);
    if (mail.state == kQELProxyMailStateClosing)
        return QELProxyMailSendFormattedNoFlush(&mail, kQELProxyDirection_ToClient, "%s",
                                                kQELProxyIMAP4ClosingReply);
    QELDBG_SetNote(journal, "BAD Requested action aborted");
    return sSendClient(imap, "%b BAD Requested action aborted: error in processing\r\n", tag);
}

bool sCompleteLineWaits(QELProxyMailContext& mail)
{
    const QELProxyData* window = QELProxyMailWindow(&mail, kIMAP4Client);
    const u8* data = window->buffer + window->dataOffset;
    const u64 length = window->dataLength;
    return length >= 2 && memmem(data, length, "\r\n", 2) != nullptr;
}

QELError sHandle(QELProxyIMAP4Context* imap, QELProxyIMAP4Relay* relay, std::string* tag,
                 u64 journal)
{
    QELProxyMailContext& mail = imap->mail;
    _qelProxyLogDebug(&mail.header, "reading command from client");
    QELError err = sGrowShadow(imap);
    if (err != kQELError_NoErr) {
        relay->complete = 1; // no command was read
        return err;
    }
    QELProxyMailMatch tagMatch{};
    QELProxyMailMatch word{};
    err = QELProxyMailMatchReadLine(&mail, kIMAP4Client,
                                    QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_Cmd), 0, "%1m%3i",
                                    &tagMatch, &word);
    if (err == kQELError_MatchNotFound) {
        err = sUnrecognized(imap, tag);
        relay->complete = 1; // nothing of it is left to drop
        return err;
    }
    if (err != kQELError_NoErr)
        return err;
    tag->assign(reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(tagMatch)),
                sLength(tagMatch));
    QELProxyIMAP4RelayBegin(relay, imap, tag->data(), static_cast<u32>(tag->size()));
    const u32 code = word.group;
    QELDBG_SetCountedText(journal, "tag", tag->data(), static_cast<u32>(tag->size()));
    QELDBG_SetInteger(journal, "cmd", static_cast<i32>(code));
    const char* reply = nullptr;
    err = sRefusal(imap, code, &reply);
    if (err != kQELError_NoErr)
        return err;
    if (reply != nullptr) {
        relay->complete = 1;
        err = sDropRestOfLine(imap, nullptr);
        return err == kQELError_NoErr ? sSendClient(imap, reply, *tag) : err;
    }
    return sDispatch(relay, code);
}

} // namespace

QELError QELProxyIMAP4HandleClientCommand(QELProxyIMAP4Context* imap)
{
    QELProxyMailContext& mail = imap->mail;
    mail.longLineSide = 0;
    const u64 node = sOpenJournal();
    std::optional<QELDBG_JournalNode> journal; // ends and pops the node
    if (node != 0)
        journal.emplace(node);
    std::string tag(kNoTag);
    QELProxyIMAP4Relay relay{};
    QELProxyIMAP4RelayBegin(&relay, imap, tag.data(), static_cast<u32>(tag.size()));
    QELError err = sHandle(imap, &relay, &tag, node);
    if (err != kQELError_NoErr)
        QELDBG_SetInteger(node, "err", err);
    err = sMapResult(imap, &relay, err, tag, node);
    QELProxyMailConsumeReadBuffer(&mail, kIMAP4Server);
    QELProxyMailConsumeReadBuffer(&mail, kIMAP4Client);
    if (!sCompleteLineWaits(mail)) {
        const QELError flushed = QELProxyMailFlushOutputBuffers(&mail, 1, 1);
        if (err == kQELError_NoErr && flushed != kQELError_NoErr && !IsQELNetworkError(flushed))
            err = flushed;
        if (IsQELNetworkError(flushed))
            mail.state = kQELProxyMailStateClosing;
    }
    return err;
}
