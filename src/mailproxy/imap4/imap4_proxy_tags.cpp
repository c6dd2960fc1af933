// The proxy's own commands toward the server: tags "QEL_<tagID>_<counter>",
// the reply read to that tag, the drain of a command whose read failed, and
// the record through which a match spec runs the reader.
#include <algorithm>
#include <cstdio>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_reader.h"

namespace {

// "QEL_" u32 "_" five or more digits, and room for the terminator.
constexpr size_t kTagSize = 4 + 10 + 1 + 10 + 1;

u32 sFormatTag(const QELProxyIMAP4Context& imap, u32 counter, char (&tag)[kTagSize])
{
    const int length = std::snprintf(tag, sizeof tag, "QEL_%u_%05u", imap.tagID, counter);
    return length > 0 ? static_cast<u32>(length) : 0;
}

QELError sReadOutstanding(QELProxyIMAP4Context& imap, u8 relayTagged, u8* type,
                          QELProxyMailMatch* line)
{
    char tag[kTagSize];
    const u32 tagLength = sFormatTag(imap, imap.outstandingTag - 1, tag);
    const QELError err =
        QELProxyIMAP4ReadUntilTaggedReply(&imap, tag, tagLength, relayTagged, 1, type, line);
    if (err == kQELError_NoErr) {
        imap.outstandingTag = 0;
        if (line != nullptr)
            line->start = std::min(line->start + tagLength + 1, line->end);
    }
    return err;
}

QELError sResponseHandler(void* source, u32 /*nmatch*/, QELRegMatch* pairs, u32 group,
                          const char* /*spec*/, va_list /*outs*/, void* record)
{
    const auto* callback = static_cast<const QELProxyIMAP4MatchResponseCallback*>(record);
    const QELRegMatch found = pairs[group];
    if (found.start < 0 || found.end < found.start)
        return kQELError_NoErr;
    if (found.end != pairs[0].end)
        return kQELError_BadParameters;
    auto* window = static_cast<QELProxyData*>(source);
    window->cursor = std::min(static_cast<u64>(found.end), window->dataLength);
    const QELError err = QELProxyIMAP4ReadUntilTaggedReply(
        callback->context, callback->tag, callback->tagLength, callback->relayTagged,
        callback->answerContinuation, callback->type, callback->line);
    if (err != kQELError_NoErr)
        return err;
    if (callback->line != nullptr)
        callback->line->group = group;
    pairs[0].end = static_cast<i64>(window->cursor);
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyIMAP4SendTaggedCommandToServer(QELProxyIMAP4Context* imap, u8 relayTagged,
                                                u8* type, QELProxyMailMatch* line,
                                                const char* format, ...)
{
    if (imap == nullptr || format == nullptr)
        return kQELError_BadParameters;
    if (imap->outstandingTag != 0)
        return kQELError_InternalError; // the last command's reply is still unread
    char tag[kTagSize];
    const u32 tagLength = sFormatTag(*imap, imap->tagCounter, tag);
    ++imap->tagCounter;
    QELError err = QELProxyMailSendFormattedNoFlush(&imap->mail, kQELProxyDirection_ToServer,
                                                    "%b ", tag, tagLength);
    if (err == kQELError_NoErr) {
        va_list args;
        va_start(args, format);
        err = QELProxyMailSendFormattedvFlush(&imap->mail, kQELProxyDirection_ToServer, format,
                                              args);
        va_end(args);
    }
    if (err != kQELError_NoErr)
        return err;
    imap->outstandingTag = imap->tagCounter; // the counter just used, plus one
    return sReadOutstanding(*imap, relayTagged, type, line);
}

QELError QELProxyIMAP4DrainProxyCommand(QELProxyIMAP4Context* imap)
{
    if (imap == nullptr || imap->outstandingTag == 0)
        return kQELError_NoErr;
    const QELProxyIMAP4FetchCommandInfo* fetchInfo = imap->fetchInfo;
    imap->fetchInfo = nullptr; // no current FETCH: its data are not the client's
    const QELError err = sReadOutstanding(*imap, 0, nullptr, nullptr);
    imap->fetchInfo = const_cast<QELProxyIMAP4FetchCommandInfo*>(fetchInfo);
    if (err != kQELError_NoErr)
        imap->mail.state = kQELProxyMailStateClosing;
    return err;
}

QELProxyIMAP4MatchResponseCallback* QELProxyIMAP4MatchResponseCallbackInit(
    QELProxyIMAP4MatchResponseCallback* record, QELProxyIMAP4Context* imap, const char* tag,
    u32 tagLength, u8 relayTagged, u8 answerContinuation, u8* type, QELProxyMailMatch* line)
{
    *record = {&sResponseHandler, imap, tag, tagLength, relayTagged, answerContinuation, type, line};
    return record;
}
