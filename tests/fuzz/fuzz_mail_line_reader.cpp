// libFuzzer target: the mail layer's line readers over a peer that sends the
// input in reads of a size its first two bytes choose. Every reader in turn
// (plain lines, dot-stuffed lines, the eight line patterns, a one-line PCRE
// pattern) reads and consumes as a protocol would, with the maximum message
// size at 64 KiB. Invariants: the cursor never passes the data; a returned
// line ends at the first CR LF after its start; a match never reaches past
// that line; a stuffed or end line agrees with its first bytes.
#include "core/buffers/pattern_match.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"

#include "fuzz_mail_peer.h"

namespace {

using qelfuzz::kClient;
using qelfuzz::kMaximum;

const QELProxyPCRERegEx* sLinePattern()
{
    static QELProxyPCRERegEx pattern = [] {
        QELProxyPCRERegEx made{};
        qelfuzz::Check(
            QELProxyCompilePCRERegEx("^(?<line>(?:[^\\r]|\\r(?!\\n))*\\r\\n)", 0, &made) == 0);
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

void sCheckWindow(const QELProxyData* window)
{
    qelfuzz::Check(window->cursor <= window->dataLength);
    qelfuzz::Check(window->dataOffset + window->dataLength <= window->bufferSize);
    qelfuzz::Check(window->bufferSize <= kMaximum);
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
    const u64 lineEnd = qelfuzz::LineEndAfter(window, start);
    qelfuzz::Check(lineEnd != 0); // every reader waits for a whole line
    if (err == kQELError_MatchNotFound) {
        qelfuzz::Check(window->cursor == start);
        window->cursor = lineEnd; // a protocol answers and skips the line
    } else {
        qelfuzz::Check(err == 0);
        qelfuzz::Check(window->cursor <= lineEnd);
        const u8* line = window->buffer + window->dataOffset + start;
        const u64 length = lineEnd - start;
        if (which == 0 || which == 1)
            qelfuzz::Check(window->cursor == lineEnd);
        if (which == 1) {
            qelfuzz::Check((match.start >= 0) == (length == 3 && line[0] == '.'));
            qelfuzz::Check((stuffed.start >= 0) ==
                           (length > 3 && line[0] == '.' && line[1] == '.'));
        } else if (match.start >= 0) {
            qelfuzz::Check(static_cast<u64>(match.start) >= start);
            qelfuzz::Check(static_cast<u64>(match.end) <= lineEnd);
        }
    }
    QELProxyMailConsumeReadBuffer(mail, kClient);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qelfuzz::RunPeer(data, size, &QELProxyMailCompilePatterns,
                            [](QELProxyMailContext* mail, u32 step) {
                                return sReadOne(mail, step % (3 + kQELProxyMailPatternCount));
                            });
}
