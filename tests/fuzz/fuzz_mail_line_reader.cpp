// libFuzzer target: the mail layer's line readers over a peer that sends the
// input in reads of a size its first two bytes choose. Every reader in turn
// (plain lines, dot-stuffed lines, the eight line patterns, a one-line PCRE
// pattern) reads and consumes as a protocol would, with the maximum message
// size at 64 KiB. Invariants: the cursor never passes the data; a returned
// line ends at the first CR LF after its start; a match never reaches past
// that line; a stuffed or end line agrees with its first bytes.
#include "core/buffers/byte_window.h"
#include "core/buffers/pattern_match.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u8 kClient = 1;
constexpr u64 kMaximum = 65536;

void sCheck(bool condition)
{
    if (!condition)
        std::abort();
}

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

const QELProxyPCRERegEx* sLinePattern()
{
    static QELProxyPCRERegEx pattern = [] {
        QELProxyPCRERegEx made{};
        sCheck(QELProxyCompilePCRERegEx("^(?<line>(?:[^\\r]|\\r(?!\\n))*\\r\\n)", 0, &made) == 0);
        return made;
    }();
    return &pattern;
}

const QELRegEx* sPattern(u32 index)
{
    static const QELRegEx* const kPatterns[kQELProxyMailPatternCount] = {
        &gQELProxyMailLineRegEx,           &gQELProxyMailFWSRegEx,
        &gQELProxyMailBase64LineRegEx,     &gQELProxyMailBase64StringRegEx,
        &gQELProxyMailEndOfLineRegEx,      QELProxyMailSASLParameterRegEx(),
        &gQELProxyMailAUTHBase64LineRegEx, &gQELProxyMailAUTHBase64StringRegEx};
    return kPatterns[index];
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

void sCheckWindow(const QELProxyData* window)
{
    sCheck(window->cursor <= window->dataLength);
    sCheck(window->dataOffset + window->dataLength <= window->bufferSize);
    sCheck(window->bufferSize <= kMaximum);
}

// One read by reader `which`; false when the input is used up or the window
// is full.
bool sReadOne(QELProxyMailContext* mail, u32 which)
{
    QELProxyData* window = mail->clientData;
    const u64 start = window->cursor;
    QELProxyMailMatch match{}, stuffed{};
    QELError err = 0;
    if (which == 0) {
        err = QELProxyMailReadLine(mail, kClient, &match, 1, 1);
    } else if (which == 1) {
        err = QELProxyMailMatchReadByteStuffedLine(mail, kClient, &match, &stuffed);
    } else if (which <= 1 + kQELProxyMailPatternCount) {
        err = QELProxyMailMatchReadLine(mail, kClient, sPattern(which - 2), 0, "%0m", &match);
    } else {
        err = QELProxyMailMatchPCREReadLine(mail, kClient, sLinePattern(), "m:*", &match,
                                            nullptr);
    }
    sCheckWindow(window);
    if (err == kQELError_NotConnected || err == kQELError_BufferTooSmall)
        return false;
    const u64 lineEnd = sLineEndAfter(window, start);
    sCheck(lineEnd != 0); // every reader waits for a whole line
    if (err == kQELError_MatchNotFound) {
        sCheck(window->cursor == start);
        window->cursor = lineEnd; // a protocol answers and skips the line
    } else {
        sCheck(err == 0);
        sCheck(window->cursor <= lineEnd);
        const u8* line = window->buffer + window->dataOffset + start;
        const u64 length = lineEnd - start;
        if (which == 0 || which == 1)
            sCheck(window->cursor == lineEnd);
        if (which == 1) {
            sCheck((match.start >= 0) == (length == 3 && line[0] == '.'));
            sCheck((stuffed.start >= 0) == (length > 3 && line[0] == '.' && line[1] == '.'));
        } else if (match.start >= 0) {
            sCheck(static_cast<u64>(match.start) >= start);
            sCheck(static_cast<u64>(match.end) <= lineEnd);
        }
    }
    QELProxyMailConsumeReadBuffer(mail, kClient);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxyLibInit();
        return QELProxyMailCompilePatterns() == 0;
    }();
    sCheck(ready);
    if (size < 2)
        return 0;
    Peer peer{data + 2, size - 2, 0, 1 + (data[0] | (size_t{data[1]} << 8)) % 4096};
    auto* mail = static_cast<QELProxyMailContext*>(std::calloc(1, sizeof(QELProxyMailContext)));
    mail->header.handler = &sDeliver;
    mail->header.userValue = &peer;
    sCheck(QELProxyMailInitializeContextData(&mail->header) == 0);
    sCheck(QELProxyDataSetMaxBufferSize(mail->clientData, kMaximum) == 0);
    for (u32 step = 0; sReadOne(mail, step % (3 + kQELProxyMailPatternCount)); ++step) {
    }
    QELProxyMailFreeContextData(&mail->header);
    std::free(mail);
    return 0;
}
