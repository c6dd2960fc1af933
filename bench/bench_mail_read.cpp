// A 10 MiB dot-stuffed message read through the mail layer's byte-stuffed
// line reader and consumed line by line (host reads of 4 KiB, the window in
// wipe mode), against a plain memchr scan for the same CR LF pairs (and,
// for reference, against the host's copies plus that scan).
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kTotal = 10 << 20;
constexpr u32 kReadSize = 4096;

// 78-byte lines, every 20th dot-stuffed, then the end line.
const std::string& Message()
{
    static const std::string message = [] {
        std::string out;
        out.reserve(kTotal + 80);
        for (size_t line = 0; out.size() + 78 < kTotal; ++line) {
            std::string text(76, static_cast<char>('a' + line % 26));
            if (line % 20 == 0)
                text[0] = text[1] = '.';
            out.append(text).append("\r\n");
        }
        return out.append(".\r\n");
    }();
    return message;
}

// The host's copy, as a socket read would make it (kept out of line, so the
// compiler does not expand it into a slower inline copy).
__attribute__((noinline)) void HostCopy(u8* to, const char* from, size_t n)
{
    std::memcpy(to, from, n);
}

struct Peer {
    const std::string* bytes;
    size_t at;
};

QELError Deliver(QELProxyEvent* event, void* user)
{
    auto* peer = static_cast<Peer*>(user);
    if (event->type != kQELProxyEvent_Read)
        return 0;
    QELProxyReadEvent& read = event->data.read;
    const size_t n = std::min<size_t>({kReadSize, read.capacity, peer->bytes->size() - peer->at});
    HostCopy(read.buffer, peer->bytes->data() + peer->at, n);
    peer->at += n;
    read.count = static_cast<u32>(n);
    return 0;
}

// The plain scan: every CR found by memchr, counted when LF follows.
size_t ScanLines(const u8* data, size_t length)
{
    size_t lines = 0;
    for (size_t at = 0; at + 1 < length;) {
        const auto* cr = static_cast<const u8*>(std::memchr(data + at, '\r', length - 1 - at));
        if (cr == nullptr)
            break;
        at = static_cast<size_t>(cr - data) + 1;
        lines += data[at] == '\n';
    }
    return lines;
}

void BM_MemchrScan(benchmark::State& state)
{
    const std::string& message = Message();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ScanLines(reinterpret_cast<const u8*>(message.data()), message.size()));
    state.SetBytesProcessed(state.iterations() * Message().size());
}

// What the host's reads alone cost on top of the scan: the same 4 KiB
// copies into one buffer, then the same scan; for reference.
void BM_HostCopyAndScan(benchmark::State& state)
{
    const std::string& message = Message();
    std::vector<u8> buffer(message.size());
    for (auto _ : state) {
        for (size_t at = 0; at < message.size(); at += kReadSize)
            HostCopy(buffer.data() + at, message.data() + at,
                     std::min<size_t>(kReadSize, message.size() - at));
        benchmark::DoNotOptimize(ScanLines(buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(state.iterations() * Message().size());
}

void BM_ByteStuffedReader(benchmark::State& state)
{
    const char* option = state.range(0) ? "less-regex=1" : "less-regex=0";
    QELProxyLibSetEsotericOptions(option);
    Peer peer{&Message(), 0};
    size_t stuffedLines = 0;
    for (auto _ : state) {
        auto* mail = static_cast<QELProxyMailContext*>(std::calloc(1, sizeof(QELProxyMailContext)));
        mail->header.handler = &Deliver;
        mail->header.userValue = &peer;
        QELProxyMailInitializeContextData(&mail->header);
        peer.at = 0;
        for (;;) {
            QELProxyMailMatch end{}, stuffed{};
            if (QELProxyMailMatchReadByteStuffedLine(mail, 1, &end, &stuffed) != 0) {
                state.SkipWithError("read failed");
                break;
            }
            stuffedLines += stuffed.start >= 0;
            QELProxyMailConsumeReadBuffer(mail, 1);
            if (end.start >= 0)
                break;
        }
        QELProxyMailFreeContextData(&mail->header);
        std::free(mail);
    }
    benchmark::DoNotOptimize(stuffedLines);
    state.SetBytesProcessed(state.iterations() * Message().size());
}

} // namespace

BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostCopyAndScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByteStuffedReader)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QELProxyLibInit();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter{{"BM_ByteStuffedReader/1", "BM_MemchrScan"},
                           {"BM_ByteStuffedReader/0", "BM_MemchrScan"},
                           {"BM_HostCopyAndScan", "BM_MemchrScan"},
                           {"BM_ByteStuffedReader/1", "BM_HostCopyAndScan"}};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    QELProxyLibCleanup();
    return 0;
}
