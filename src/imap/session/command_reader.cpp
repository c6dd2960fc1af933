// Reading one client command: its tag and command word, the state check,
// and the BAD replies for lines that are no command, carry bad arguments or
// come in the wrong state.
#include <algorithm>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/client_line.h"
#include "imap/session/imap_proxy.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy {

namespace {

constexpr u8 kClientSide = 1;
// Literal bytes that are dropped are read in pieces of this size, so that
// dropping a large literal never holds it in the window.
constexpr u32 kDropPiece = 0x10000;

// The client's bytes [start, end) of the window, offsets from its data start.
std::string_view sWindowBytes(const QELProxyMailContext& mail, uint64_t start, uint64_t end)
{
    const QELProxyData* window = mail.clientData;
    end = std::min<uint64_t>(end, window->dataLength);
    start = std::min(start, end);
    return {reinterpret_cast<const char*>(window->buffer + window->dataOffset + start),
            static_cast<size_t>(end - start)};
}

// Reads the rest of the current line (CRLF included) and moves past it.
QELProxyMailMatch sReadRestOfLine(QELProxyMailContext& mail, const char* where)
{
    QELProxyMailMatch rest{};
    QELException::ThrowIfIsQELErrorFunc(where, __LINE__,
                                        QELProxyMailReadLine(&mail, kClientSide, &rest, 1, 1));
    return rest;
}

EIMAPCommandType sUIDSubCommand(u32 group)
{
    switch (group) {
    case kIMAPCommand_FETCH:
        return kIMAPCommand_UID_FETCH;
    case kIMAPCommand_STORE:
        return kIMAPCommand_UID_STORE;
    case kIMAPCommand_SEARCH:
        return kIMAPCommand_UID_SEARCH;
    case kIMAPCommand_COPY:
        return kIMAPCommand_UID_COPY;
    default:
        return kIMAPCommand_UID;
    }
}

} // namespace

bool IMAPProxy::QueueNextClientCommand()
{
    std::string tag;
    try {
        QELProxyContext* header = &mailContext->header;
        _qelProxyLogDebug(header, "reading command from client");
        const uint64_t lineStart = client.ReadBuffer()->cursor;
        try {
            QELProxyMailMatch tagMatch{};
            QELProxyMailMatch typeMatch{};
            QELError err = QELProxyMailMatchReadLine(mailContext, kClientSide, &gCmdRegEx, 0,
                                                     "%1m%3i", &tagMatch, &typeMatch);
            if (err == kQELError_MatchNotFound)
                return RefuseUnrecognized(lineStart);
            QEL_THROW_IF_ERROR("QueueNextClientCommand", err);
            tag = tagMatch.start >= 0 ? AsString(tagMatch) : std::string("*");
            const std::string word = AsString(typeMatch);
            auto type = static_cast<EIMAPCommandType>(typeMatch.group);
            if (type == kIMAPCommand_UID) {
                QELProxyMailMatch sub{};
                err = QELProxyMailMatchReadLine(mailContext, kClientSide, &gUIDCmdRegEx, 0, "%4i",
                                                &sub);
                if (err == kQELError_NoErr)
                    type = sUIDSubCommand(sub.group);
                else if (err != kQELError_MatchNotFound)
                    QEL_THROW_IF_ERROR("QueueNextClientCommand", err);
            }
            _qelProxyLogDebug(header, "read %s command (tag %s) from client",
                              IMAPCommand::GetNameForType(type), tag.c_str());
            if (CheckStateForCommand(type, tag)) {
                commands.push_back(
                    std::shared_ptr<IMAPCommand>(IMAPCommand::NewIMAPCommand(*this, type, tag)));
                return true;
            }
            LogRefused(tag, word, lineStart);
            return false;
        } catch (const QELMatchNotFoundException&) {
            // A command object that read its arguments when made consumed
            // what it read: the line then starts at the data start.
            const uint64_t start = std::min(lineStart, client.ReadBuffer()->cursor);
            return RefuseParameters(tag.empty() ? std::string("*") : tag, start);
        }
    } catch (...) {
        state = kIMAPState_Ended;
        throw;
    }
}

bool IMAPProxy::RefuseUnrecognized(uint64_t lineStart)
{
    QELProxyMailMatch tagMatch{};
    const QELError err =
        QELProxyMailMatchReadLine(mailContext, kClientSide, &gCmdTagRegEx, 0, "%1m", &tagMatch);
    if (err != kQELError_MatchNotFound)
        QEL_THROW_IF_ERROR("QueueNextClientCommand", err);
    const std::string tag =
        err == kQELError_NoErr && tagMatch.start >= 0 ? AsString(tagMatch) : std::string("*");
    const QELProxyMailMatch rest = sReadRestOfLine(*mailContext, "QueueNextClientCommand");
    const std::string_view line = sWindowBytes(*mailContext, lineStart, rest.end);
    const std::string_view restBytes = AsStringView(rest);
    QELProxyContext* header = &mailContext->header;
    if (LineMayHoldCredential(mailContext->trafficGuard, line)) {
        const std::string word(CommandWordOf(line));
        _qelProxyLogDebug(header, "unrecognized command: %s %s <%u bytes withheld>", tag.c_str(),
                          word.c_str(), static_cast<unsigned>(restBytes.size()));
    } else {
        _qelProxyLogDebug(header, "unrecognized command: %b", restBytes.data(),
                          static_cast<u32>(restBytes.size()));
    }
    SendBAD(tag, " BAD Syntax error, command unrecognized\r\n");
    DropAnnouncedLiterals(line);
    return false;
}

bool IMAPProxy::RefuseParameters(const std::string& tag, uint64_t lineStart)
{
    const QELProxyMailMatch rest = sReadRestOfLine(*mailContext, "QueueNextClientCommand");
    const std::string_view line = sWindowBytes(*mailContext, lineStart, rest.end);
    const std::string_view restBytes = AsStringView(rest);
    QELProxyContext* header = &mailContext->header;
    if (LineMayHoldCredential(mailContext->trafficGuard, line)) {
        const std::string word(CommandWordOf(line));
        _qelProxyLogDebug(header, "unrecognized command parameters: %s %s <%u bytes withheld>",
                          tag.c_str(), word.c_str(), static_cast<unsigned>(restBytes.size()));
    } else {
        _qelProxyLogDebug(header, "unrecognized command parameters: %b", restBytes.data(),
                          static_cast<u32>(restBytes.size()));
    }
    SendBAD(tag, " BAD Syntax error in parameters or arguments\r\n");
    DropAnnouncedLiterals(line);
    return false;
}

void IMAPProxy::LogRefused(const std::string& tag, std::string_view word, uint64_t lineStart)
{
    const QELProxyMailMatch rest = sReadRestOfLine(*mailContext, "QueueNextClientCommand");
    const std::string_view line = sWindowBytes(*mailContext, lineStart, rest.end);
    const std::string_view restBytes = AsStringView(rest);
    const std::string wordText(word);
    QELProxyContext* header = &mailContext->header;
    if (LineMayHoldCredential(mailContext->trafficGuard, line)) {
        _qelProxyLogDebug(header, "bad sequence of commands: %s %s <%u bytes withheld>",
                          tag.c_str(), wordText.c_str(), static_cast<unsigned>(restBytes.size()));
    } else {
        _qelProxyLogDebug(header, "bad sequence of commands: %s %s%b", tag.c_str(),
                          wordText.c_str(), restBytes.data(), static_cast<u32>(restBytes.size()));
    }
    DropAnnouncedLiterals(line);
}

bool IMAPProxy::DiscardRestOfCommandLine()
{
    const QELProxyMailMatch rest = sReadRestOfLine(*mailContext, "DiscardRestOfCommandLine");
    return DropAnnouncedLiterals(AsStringView(rest));
}

bool IMAPProxy::DropAnnouncedLiterals(std::string_view line)
{
    // A client that assumes LITERAL+ sends a literal's bytes right behind
    // the line; were they read as commands, whoever wrote those bytes (the
    // sender of a message being appended, say) would command this session.
    uint32_t count = 0;
    for (LiteralTail tail = NonSynchronizingLiteralAtEnd(line, count); tail != LiteralTail::None;
         tail = NonSynchronizingLiteralAtEnd(line, count)) {
        QELProxyContext* header = &mailContext->header;
        if (tail == LiteralTail::Refused || count > client.ReadBuffer()->maxBufferSize) {
            _qelProxyLogDebug(header, "literal of a refused command too large; ending the session");
            state = kIMAPState_Ended;
            return false;
        }
        _qelProxyLogDebug(header, "dropping %u literal bytes of a refused command",
                          static_cast<unsigned>(count));
        client.ConsumeReadBuffer();
        for (uint32_t left = count; left > 0;) {
            const uint32_t piece = std::min(left, kDropPiece);
            QEL_THROW_IF_ERROR("DropAnnouncedLiterals",
                               QELProxyMailReadBuffer(header, kClientSide, piece, nullptr));
            client.ConsumeReadBuffer();
            left -= piece;
        }
        line = AsStringView(sReadRestOfLine(*mailContext, "DropAnnouncedLiterals"));
    }
    return true;
}

void IMAPProxy::SendBAD(const std::string& tag, const char* text)
{
    client.DelayBADResponse();
    client.Send(tag + text);
    client.Flush();
}

} // namespace QELProxy
