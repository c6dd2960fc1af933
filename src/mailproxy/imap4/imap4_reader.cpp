// Reading the server's lines up to a tagged reply: one pass per line, each
// untagged response looked at on its way (mailbox size, expunges,
// capabilities, codes, search results), hidden or relayed to the client.
#include "mailproxy/imap4/imap4_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_server_cache.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_untagged.h"

namespace {

// What one pass found.
struct Pass {
    bool relay = true;
    bool finished = false;
    bool awaited = false; // the line carries the awaited tag
    u8 type = 0;
    u8 status = 0;        // the awaited reply's status word, when read
};

QELError sReadServer(QELProxyIMAP4Context& imap, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kIMAP4Server,
                                                    QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

bool sSameTag(const QELProxyMailMatch& found, const char* tag, u32 tagLength)
{
    if (static_cast<u64>(found.end - found.start) != tagLength)
        return false;
    const u8* bytes = QELProxyIMAP4MatchBytes(found);
    for (u32 i = 0; i < tagLength; ++i)
        if (std::tolower(bytes[i]) != std::tolower(static_cast<unsigned char>(tag[i])))
            return false;
    return true;
}

// A tag this context sent: "QEL_<tagID>_" and a counter below tagCounter.
bool sOwnTag(const QELProxyIMAP4Context& imap, const QELProxyMailMatch& found)
{
    char prefix[24];
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "QEL_%u_", imap.tagID);
    const u64 length = static_cast<u64>(found.end - found.start);
    if (prefixLength <= 0 || length <= static_cast<u64>(prefixLength))
        return false;
    const u8* bytes = QELProxyIMAP4MatchBytes(found);
    if (std::memcmp(bytes, prefix, static_cast<size_t>(prefixLength)) != 0)
        return false;
    u32 counter = 0;
    return QELProxyIMAP4ParseNumber(bytes + prefixLength, length - prefixLength, &counter) &&
           counter < imap.tagCounter;
}

QELError sStatusAndText(QELProxyIMAP4Context& imap, Pass& pass)
{
    QELProxyMailMatch status{};
    QELError err = sReadServer(imap, kQELProxyIMAP4Pattern_Response_Status, "%4i", &status);
    if (err != kQELError_NoErr)
        return err;
    pass.status = static_cast<u8>(status.group);
    pass.type = pass.status;
    return QELProxyIMAP4HandleResponseText(&imap, nullptr);
}

QELError sContinuation(QELProxyIMAP4Context& imap, u8 answerContinuation, Pass& pass)
{
    QELError err = QELProxyIMAP4HandleResponseText(&imap, nullptr);
    if (err == kQELError_MatchNotFound) {
        err = QELProxyMailMatchReadLine(&imap.mail, kIMAP4Server, &gQELProxyMailBase64StringRegEx,
                                        0, "");
        if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
            return err;
        err = QELProxyMailMatchReadLine(&imap.mail, kIMAP4Server, &gQELProxyMailEndOfLineRegEx,
                                        0, "");
    }
    if (err != kQELError_NoErr)
        return err;
    pass.type = kIMAP4Reply_Continuation;
    if (!answerContinuation) {
        pass.finished = true;
        return kQELError_NoErr;
    }
    pass.relay = false;
    return QELProxyMailSendBufferFlush(&imap.mail, kQELProxyDirection_ToServer, "*\r\n", 3);
}

QELError sPass(QELProxyIMAP4Context& imap, const char* tag, u32 tagLength, u8 answerContinuation,
               bool greeting, Pass& pass)
{
    QELProxyMailMatch found{};
    QELError err = sReadServer(imap, kQELProxyIMAP4Pattern_Response_Tag, "%1m", &found);
    if (err != kQELError_NoErr)
        return err;
    const u64 length = static_cast<u64>(found.end - found.start);
    const u8 first = *QELProxyIMAP4MatchBytes(found);
    if (length == 1 && first == '*') {
        QELProxyIMAP4UntaggedResult untagged{};
        err = QELProxyIMAP4HandleUntagged(&imap, &untagged);
        pass.relay = untagged.relay;
        pass.type = untagged.type;
        pass.finished = greeting;
        return err;
    }
    if (length == 1 && first == '+')
        return sContinuation(imap, answerContinuation, pass);
    if (sSameTag(found, tag, tagLength)) {
        pass.awaited = true;
        pass.finished = true;
        return sStatusAndText(imap, pass);
    }
    if (sOwnTag(imap, found))
        pass.relay = false; // a reply of the proxy's own, never the client's
    return sStatusAndText(imap, pass);
}

// Skips the rest of a line the patterns cannot read, literals included.
QELError sSkipLine(QELProxyIMAP4Context& imap)
{
    for (;;) {
        QELProxyMailMatch literal{};
        QELError err = sReadServer(imap, kQELProxyIMAP4Pattern_IMAPLine, "%9m", &literal);
        if (err == kQELError_MatchNotFound) {
            // Braces the line pattern cannot pass: the stream cannot be followed.
            _qelProxyLogDebug(&imap.mail.header, "server line cannot be skipped");
            imap.mail.state = kQELProxyMailStateClosing;
            return err;
        }
        if (err != kQELError_NoErr)
            return err;
        if (literal.start < 0)
            return kQELError_NoErr;
        err = QELProxyIMAP4ReadLiteralData(&imap, kIMAP4Server, &literal, nullptr);
        if (err != kQELError_NoErr) {
            imap.mail.state = kQELProxyMailStateClosing;
            return err;
        }
    }
}

QELError sRelay(QELProxyIMAP4Context& imap, const QELProxyMailMatch& lineStart)
{
    const QELProxyData* window = imap.mail.serverData;
    const u64 start = static_cast<u64>(lineStart.start);
    const u64 end = std::min(window->cursor, window->dataLength);
    if (end <= start)
        return kQELError_NoErr;
    return QELProxyMailSendBufferNoFlush(&imap.mail, kQELProxyDirection_ToClient,
                                         window->buffer + window->dataOffset + start,
                                         static_cast<u32>(end - start));
}

QELError sReadOneLine(QELProxyIMAP4Context& imap, const char* tag, u32 tagLength, u8 relayTagged,
                      u8 answerContinuation, bool greeting, Pass& pass,
                      QELProxyMailMatch& lineStart)
{
    QELProxyMailSaveCursor(&imap.mail, kIMAP4Server, &lineStart);
    QELError err = sPass(imap, tag, tagLength, answerContinuation, greeting, pass);
    if (err == kQELError_MatchNotFound) {
        if (greeting) {
            // The connecting step quotes the unreadable greeting itself.
            imap.mail.serverData->cursor = static_cast<u64>(lineStart.start);
            return err;
        }
        if (pass.awaited) {
            // The awaited reply, unreadable: it still completes the command.
            pass.type = pass.status != 0 ? pass.status : kIMAP4Reply_BAD;
            pass.relay = true;
        } else {
            pass.relay = false;
        }
        // From the line's start: the pass may have read past its end (a
        // number that passes 32 bits is refused after its CR LF matched).
        _qelProxyLogDebug(&imap.mail.header, "skipping an unreadable server line");
        imap.mail.serverData->cursor = static_cast<u64>(lineStart.start);
        err = sSkipLine(imap);
    }
    if (err != kQELError_NoErr)
        return err;
    if (pass.relay && (!pass.finished || relayTagged))
        err = sRelay(imap, lineStart);
    return err;
}

} // namespace

QELError QELProxyIMAP4ReadUntilTaggedReply(QELProxyIMAP4Context* imap, const char* tag,
                                           u32 tagLength, u8 relayTagged, u8 answerContinuation,
                                           u8* type, QELProxyMailMatch* line)
{
    if (imap == nullptr || tag == nullptr || tagLength == 0)
        return kQELError_BadParameters;
    const bool greeting = tagLength == 1 && tag[0] == '*';
    u8 lastType = 0;
    QELProxyMailMatch lineStart{};
    for (;;) {
        Pass pass{};
        const QELError err = sReadOneLine(*imap, tag, tagLength, relayTagged, answerContinuation,
                                          greeting, pass, lineStart);
        if (err != kQELError_NoErr)
            return err;
        lastType = pass.type;
        if (pass.finished || imap->mail.state == kQELProxyMailStateClosing)
            break;
    }
    if (type != nullptr)
        *type = lastType;
    if (line != nullptr) {
        *line = lineStart;
        line->end = static_cast<i64>(imap->mail.serverData->cursor);
    }
    return kQELError_NoErr;
}
