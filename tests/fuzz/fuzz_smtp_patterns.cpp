// libFuzzer target: the SMTP command and reply patterns over the lines of a
// peer that sends the input in reads of a size its first two bytes choose.
// Every complete line is read with each of the 18 patterns in turn through
// the mail layer's PCRE read, as the session reads it. Invariants: a match
// starts at the cursor and never ends past its line; a line that does not
// match leaves the cursor where it was; no pattern fails otherwise (no
// match or JIT stack limit the read does not recover from).
#include "core/buffers/byte_window.h"
#include "core/buffers/pattern_match.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/smtp/smtp_patterns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {

constexpr u8 kClient = 1;
constexpr u64 kMaximum = 65536;

struct Peer {
    const u8* data;
    size_t size;
    size_t at;
    size_t chunk;
};

QELError sDeliver(QELProxyEvent* event, void* user)
{
    auto* peer = static_cast<Peer*>(user);
    if (event->type != kQELProxyEvent_Read)
        return 0;
    QELProxyReadEvent& read = event->data.read;
    const size_t n = std::min({peer->chunk, size_t{read.capacity}, peer->size - peer->at});
    std::memcpy(read.buffer, peer->data + peer->at, n);
    peer->at += n;
    read.count = static_cast<u32>(n);
    return 0;
}

// The end of the first CR LF at or after `from` in the window, or 0.
u64 sLineEndAfter(const QELProxyData* window, u64 from)
{
    const u8* data = window->buffer + window->dataOffset;
    for (u64 i = from; i + 1 < window->dataLength; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n')
            return i + 2;
    return 0;
}

// Reads the next line with every pattern; false when the input is used up
// or the window is full.
bool sReadLine(QELProxyMailContext* mail)
{
    QELProxyData* window = mail->clientData;
    const u64 start = window->cursor;
    u64 lineEnd = 0;
    for (u32 number = 1; number <= kQELProxySMTPPatternCount; ++number) {
        QELProxyMailMatch whole{};
        const QELError err = QELProxyMailMatchPCREReadLine(
            mail, kClient, QELProxySMTPPattern(number), "m:*", &whole, nullptr);
        if (err == kQELError_NotConnected || err == kQELError_BufferTooSmall)
            return false;
        qelfuzz::Check(window->cursor <= window->dataLength);
        lineEnd = sLineEndAfter(window, start);
        qelfuzz::Check(lineEnd != 0); // the read waits for a whole line
        if (err == kQELError_MatchNotFound) {
            qelfuzz::Check(window->cursor == start);
            continue;
        }
        qelfuzz::Check(err == kQELError_NoErr);
        qelfuzz::Check(whole.start == static_cast<i64>(start));
        qelfuzz::Check(whole.end >= whole.start && static_cast<u64>(whole.end) <= lineEnd);
        qelfuzz::Check(window->cursor == static_cast<u64>(whole.end));
        window->cursor = start;
    }
    window->cursor = lineEnd; // the session answers and skips the line
    QELProxyMailConsumeReadBuffer(mail, kClient);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxyLibInit();
        return QELProxySMTPInit() == 0;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    Peer peer{data + 2, size - 2, 0, 1 + (data[0] | (size_t{data[1]} << 8)) % 4096};
    auto* mail = static_cast<QELProxyMailContext*>(std::calloc(1, sizeof(QELProxyMailContext)));
    mail->header.handler = &sDeliver;
    mail->header.userValue = &peer;
    qelfuzz::Check(QELProxyMailInitializeContextData(&mail->header) == 0);
    qelfuzz::Check(QELProxyDataSetMaxBufferSize(mail->clientData, kMaximum) == 0);
    while (sReadLine(mail)) {
    }
    QELProxyMailFreeContextData(&mail->header);
    std::free(mail);
    return 0;
}
