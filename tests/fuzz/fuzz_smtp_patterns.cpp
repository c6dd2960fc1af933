// libFuzzer target: the SMTP command and reply patterns over the lines of a
// peer that sends the input in reads of a size its first two bytes choose.
// Every complete line is read with each of the 18 patterns in turn through
// the mail layer's PCRE read, as the session reads it. Invariants: a match
// starts at the cursor and never ends past its line; a line that does not
// match leaves the cursor where it was; no pattern fails otherwise (no
// match or JIT stack limit the read does not recover from).
#include "core/buffers/pattern_match.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/smtp/smtp_patterns.h"

#include "fuzz_mail_peer.h"

namespace {

using qelfuzz::kClient;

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
        lineEnd = qelfuzz::LineEndAfter(window, start);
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
    return qelfuzz::RunPeer(data, size, &QELProxySMTPInit,
                            [](QELProxyMailContext* mail, u32) { return sReadLine(mail); });
}
