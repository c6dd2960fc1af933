// Serving a cached message to the client: RETR takes it whole, TOP its
// header block and a number of lines; both byte-stuffed and ended so that
// the client receives exactly the bytes the list's size counts.
#include <cstring>
#include <string_view>

#include "mail/tree/mail_bytes.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/handoff/byte_stuffing.h"
#include "mailproxy/pop3/pop3_message_list.h"

namespace {

constexpr std::string_view kRETRAnswer = "+OK message follows\r\n";
constexpr std::string_view kTOPAnswer = "+OK top of message follows\r\n";
constexpr std::string_view kEnd = ".\r\n";
constexpr std::string_view kEndAfterOpenLine = "\r\n.\r\n";

// The offset after the CR LF that ends the line starting at `from`, or -1.
i64 sAfterLine(std::string_view data, size_t from)
{
    const size_t end = data.find("\r\n", from);
    return end == std::string_view::npos ? -1 : static_cast<i64>(end + 2);
}

// The header block with its empty line, then up to `lines` further lines
// that end in CR LF. The split is the one a MIME parse makes, done as a
// plain scan so that a message the parser refuses still has a header
// block: the whole message when no empty line follows its headers.
u32 sTopLength(std::string_view data, i64 lines)
{
    size_t at = data.size();
    if (data.starts_with("\r\n"))
        at = 2;
    else if (const size_t blank = data.find("\r\n\r\n"); blank != std::string_view::npos)
        at = blank + 4;
    for (i64 i = 0; i < lines && at < data.size(); ++i) {
        const i64 next = sAfterLine(data, at);
        if (next < 0)
            break;
        at = static_cast<size_t>(next);
    }
    return static_cast<u32>(at);
}

QELError sAppend(QELIOVec* vector, std::string_view text)
{
    return QELIOVecAppendData(vector, text.data(), static_cast<u32>(text.size()),
                              kQELIOVecReference);
}

} // namespace

QELError QELProxyPOP3ServeMessage(QELProxyPOP3Context* pop3,
                                  const QELProxyPOP3MessageEntry& entry, i64 lines)
{
    const QELProxyMailCacheMessage* cached = entry.cachedMessage;
    const std::string_view data(reinterpret_cast<const char*>(cached->data), cached->dataLength);
    const u32 taken = lines < 0 ? cached->dataLength : sTopLength(data, lines);
    QELMailBytes answer;
    QELError err = kQELError_NoErr;
    if (taken > 0)
        err = QELIOVecAppendData(answer.get(), cached->data, taken, kQELIOVecReference);
    if (err == kQELError_NoErr)
        err = QELProxyMailByteStuffIOVecLines(answer.get(), '.');
    // The end line follows the last line's own CR LF: appending a CR LF
    // of our own would give the client an empty line the server never had.
    const bool open = taken > 0 && !data.substr(0, taken).ends_with("\r\n");
    if (err == kQELError_NoErr)
        err = sAppend(answer.get(), open ? kEndAfterOpenLine : kEnd);
    if (err == kQELError_NoErr) {
        const std::string_view first = lines < 0 ? kRETRAnswer : kTOPAnswer;
        err = QELIOVecInsertData(answer.get(), 0, first.data(), static_cast<u32>(first.size()),
                                 kQELIOVecReference);
    }
    if (err == kQELError_NoErr)
        err = QELProxyMailSendBuffersFlush(&pop3->mail, kQELProxyDirection_ToClient,
                                           answer.v.count, answer.v.items);
    return err;
}
