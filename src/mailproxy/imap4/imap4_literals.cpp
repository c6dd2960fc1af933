// Literals, numbers and quoted strings of the classic IMAP4 proxy, and the
// literal and predicate records. A literal's count is honoured only when it
// fits in 32 bits and in the window that must hold it: a literal the peer may
// already be sending and that cannot be honoured ends the session, since the
// proxy never resumes parsing inside one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_reader.h"

namespace {

constexpr char kReady[] = "+ Ready for additional command text\r\n";

bool sTookPart(const QELRegMatch& pair)
{
    return pair.start >= 0 && pair.end >= pair.start;
}

// True when `count` more bytes fit behind the window's cursor.
bool sFits(const QELProxyMailContext& mail, u8 side, u32 count)
{
    const QELProxyData* window = QELProxyMailWindow(&mail, side);
    return window->cursor <= window->maxBufferSize &&
           count <= window->maxBufferSize - window->cursor;
}

QELError sReadCount(QELProxyIMAP4Context& imap, u8 side, u32 count, QELProxyMailMatch* out)
{
    QELProxyMailMatch read{};
    const QELError err = QELProxyMailReadBuffer(&imap.mail.header, side, count, &read);
    if (err == kQELError_NoErr && out != nullptr)
        *out = read;
    return err;
}

void sCloseSession(QELProxyIMAP4Context& imap)
{
    imap.mail.state = kQELProxyMailStateClosing;
}

QELError sLiteralHandler(void* source, u32 /*nmatch*/, QELRegMatch* pairs, u32 group,
                         const char* /*spec*/, va_list /*outs*/, void* record)
{
    const auto* callback = static_cast<const QELProxyIMAP4MatchCallback*>(record);
    const QELRegMatch header = pairs[group];
    if (!sTookPart(header))
        return kQELError_NoErr;
    if (header.end != pairs[0].end)
        return kQELError_BadParameters;
    QELProxyIMAP4Context& imap = *callback->context;
    auto* window = static_cast<QELProxyData*>(source);
    const u8* bytes = window->buffer + window->dataOffset;
    if (callback->side == kIMAP4Client) {
        // The server must invite the bytes; its line reaches the client.
        u8 type = 0;
        const QELError err = QELProxyIMAP4ReadUntilTaggedReply(
            &imap, callback->tag, callback->tagLength, 1, 0, &type, nullptr);
        if (err != kQELError_NoErr)
            return err;
        if (imap.mail.state == kQELProxyMailStateClosing || type == kIMAP4Reply_BYE)
            return kQELError_BadServerReply;
        if (type != kIMAP4Reply_Continuation)
            return kQELProxyIMAP4AnsweredByServer;
        const QELError flushed =
            QELProxyMailFlushOutputBuffer(&imap.mail, kQELProxyDirection_ToClient);
        if (flushed != kQELError_NoErr)
            return flushed;
        bytes = window->buffer + window->dataOffset; // the window may have moved
    }
    u32 count = 0;
    if (!QELProxyIMAP4LiteralCount(bytes + header.start,
                                   static_cast<u64>(header.end - header.start), &count)) {
        sCloseSession(imap);
        return kQELError_BadParameters;
    }
    window->cursor = std::min(static_cast<u64>(header.end), window->dataLength);
    if (!sFits(imap.mail, callback->side, count)) {
        // The peer may be sending the bytes already.
        sCloseSession(imap);
        return kQELError_BufferTooSmall;
    }
    QELProxyMailMatch literal{};
    QELError err = sReadCount(imap, callback->side, count, &literal);
    if (err != kQELError_NoErr)
        return err;
    literal.group = group;
    if (callback->out != nullptr)
        *callback->out = literal;
    pairs[0].end = static_cast<i64>(window->cursor);
    if (callback->sendOn) {
        const u8 direction = callback->side == kIMAP4Client ? kQELProxyDirection_ToServer
                                                            : kQELProxyDirection_ToClient;
        err = QELProxyMailSendBufferNoFlush(&imap.mail, direction,
                                            QELProxyIMAP4MatchBytes(literal), count);
    }
    return err;
}

QELError sPredicateHandler(void* source, u32 nmatch, QELRegMatch* pairs, u32 group,
                           const char* spec, va_list outs, void* record)
{
    const auto* predicate = static_cast<const QELProxyIMAP4BinaryPredicate*>(record);
    const bool equal = predicate->a != nullptr && predicate->b != nullptr &&
                       std::memcmp(predicate->a, predicate->b, predicate->length) == 0;
    void* chosen = equal ? predicate->onEqual : predicate->onDifferent;
    if (chosen == nullptr)
        return kQELError_NoErr;
    const QELProxyRegMatchHandlerProc handler = static_cast<QELProxyRegMatchHandler*>(chosen)->handler;
    return handler(source, nmatch, pairs, group, spec, outs, chosen);
}

} // namespace

const u8* QELProxyIMAP4MatchBytes(const QELProxyMailMatch& match)
{
    const auto* window = static_cast<const QELProxyData*>(match.source);
    return window->buffer + window->dataOffset + match.start;
}

bool QELProxyIMAP4ParseNumber(const u8* digits, u64 length, u32* value)
{
    if (length == 0)
        return false;
    u64 n = 0;
    for (u64 i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        n = n * 10 + static_cast<u64>(digits[i] - '0');
        if (n > UINT32_MAX)
            return false;
    }
    *value = static_cast<u32>(n);
    return true;
}

bool QELProxyIMAP4LiteralCount(const u8* header, u64 length, u32* count)
{
    // "{" digits "}" CR LF
    if (length < 5 || header[0] != '{' || header[length - 3] != '}' ||
        header[length - 2] != '\r' || header[length - 1] != '\n')
        return false;
    return QELProxyIMAP4ParseNumber(header + 1, length - 4, count);
}

QELError QELProxyIMAP4ReadLiteralData(QELProxyIMAP4Context* imap, u8 side,
                                      const QELProxyMailMatch* header, QELProxyMailMatch* out)
{
    if (imap == nullptr || header == nullptr || header->start < 0 || header->source == nullptr)
        return kQELError_BadParameters;
    u32 count = 0;
    if (!QELProxyIMAP4LiteralCount(QELProxyIMAP4MatchBytes(*header),
                                   static_cast<u64>(header->end - header->start), &count) ||
        !sFits(imap->mail, side, count)) {
        if (side != kIMAP4Client)
            sCloseSession(*imap); // the server is sending the bytes
        return kQELError_BufferTooSmall;
    }
    if (side == kIMAP4Client) {
        const QELError err = QELProxyMailSendBufferFlush(&imap->mail, kQELProxyDirection_ToClient,
                                                         kReady, sizeof kReady - 1);
        if (err != kQELError_NoErr)
            return err;
    }
    return sReadCount(*imap, side, count, out);
}

QELError QELProxyIMAP4DecodeQuoted(const u8* text, u32 length, u8** out, u32* outLength)
{
    if (out == nullptr || outLength == nullptr || (text == nullptr && length != 0))
        return kQELError_BadParameters;
    u32 from = 0;
    u32 to = length;
    if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
        from = 1;
        to = length - 1;
    } else if (length >= 1 && text[0] == '"') {
        from = 1;
    }
    auto* decoded = static_cast<u8*>(std::malloc(to - from + 1));
    if (decoded == nullptr)
        return kQELError_OutOfMemory;
    u32 used = 0;
    // Only a backslash before a quote or a backslash escapes; the closing
    // quote is always dropped, so "a\\" ends in one backslash.
    for (u32 i = from; i < to; ++i) {
        if (text[i] == '\\') {
            if (i + 1 >= to)
                break; // a backslash at the very end is dropped
            if (text[i + 1] == '\\' || text[i + 1] == '"')
                ++i;
        }
        decoded[used++] = text[i];
    }
    *out = decoded;
    *outLength = used;
    return kQELError_NoErr;
}

QELProxyIMAP4MatchCallback* QELProxyIMAP4MatchCallbackInit(QELProxyIMAP4MatchCallback* record,
                                                           QELProxyIMAP4Context* imap, u8 side,
                                                           const char* tag, u32 tagLength,
                                                           u8 sendOn, QELProxyMailMatch* out)
{
    *record = {&sLiteralHandler, imap, side, tag, tagLength, sendOn, out};
    return record;
}

QELProxyIMAP4BinaryPredicate* QELProxyIMAP4BinaryPredicateInit(QELProxyIMAP4BinaryPredicate* record,
                                                               const void* a, const void* b,
                                                               u32 length, void* onEqual,
                                                               void* onDifferent)
{
    *record = {&sPredicateHandler, a, b, length, onEqual, onDifferent};
    return record;
}
