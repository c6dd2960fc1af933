// The mail layer's hand-off and dot-stuffing on 10 MiB. A message that needs
// no processing goes through a MsgWorkOnly context and comes back as the
// caller's bytes by reference, measured against a memcpy of the same bytes;
// stuffing a vector of 4 KiB segments is measured against a memchr scan of
// the same bytes for their line feeds.
#include "QELproxy.h"
#include "QELsdk.h"
#include "core/buffers/iovec.h"
#include "mailproxy/handoff/byte_stuffing.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 10u << 20;
constexpr u32 kSegment = 4096;

// About 10 MiB: a text part and base64 attachments, as received mail.
const std::string& Message()
{
    static const std::string message = [] {
        std::string m = "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                        "Subject: Archive\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\n"
                        "--=_outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                        "The archive is attached.\r\n";
        const std::string base64Line = std::string(76, 'Q') + "\r\n";
        for (int part = 0; m.size() < kSize; ++part) {
            m += "--=_outer\r\nContent-Type: application/octet-stream; name=\"part" + std::to_string(part) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (int i = 0; i < 2000; ++i)
                m += base64Line;
        }
        return m + "--=_outer--\r\n";
    }();
    return message;
}

// 10 MiB of 78-byte lines, every tenth beginning with a dot.
const std::string& Lines()
{
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < kSize; ++i)
            t += (i % 10 == 0 ? "." : "x") + std::string(75, 'a') + "\r\n";
        return t;
    }();
    return text;
}

QELError sIgnore(QELProxyEvent*, void*)
{
    return 0;
}

void BM_HandoffUnchanged(benchmark::State& state)
{
    const std::string& message = Message();
    QELContext* sdk = nullptr;
    QELProxyContextRef context = nullptr;
    if (QELNewContext(kQELAPIVersion, &sdk) != 0 || QELProxyLibInit() != 0 ||
        QELProxyNewContext(sdk, kQELProxyService_MsgWorkOnly, &sIgnore, nullptr, &context) != 0) {
        state.SkipWithError("no MsgWorkOnly context");
        return;
    }
    QELProxyMailProcessMessageOptions options;
    QELProxyMailInitProcessMessageOptions(&options);
    for (auto _ : state) {
        QELIOVec* output = QELNewIOVec();
        const QELError error =
            QELProxyMailIOVecSetToProcessedMessage(context, output, reinterpret_cast<const u8*>(message.data()),
                                                   static_cast<u32>(message.size()), &options, nullptr, nullptr,
                                                   nullptr);
        if (error != 0 || output->count != 1 || output->items[0].data != reinterpret_cast<const u8*>(message.data()))
            state.SkipWithError("the message did not come back by reference");
        QELFreeIOVec(output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    QELProxyFreeContext(context);
    QELProxyLibCleanup();
    QELFreeContext(sdk);
}
BENCHMARK(BM_HandoffUnchanged)->Unit(benchmark::kMillisecond);

void BM_MemcpyMessage(benchmark::State& state)
{
    const std::string& message = Message();
    std::vector<char> copy(message.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), message.data(), message.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_MemcpyMessage)->Unit(benchmark::kMillisecond);

void BM_ByteStuff4KiBSegments(benchmark::State& state)
{
    const std::string& text = Lines();
    for (auto _ : state) {
        state.PauseTiming();
        QELIOVec vector{};
        // Owned copies: references to touching bytes would merge into one.
        for (size_t at = 0; at < text.size(); at += kSegment)
            QELIOVecAppendDataCopy(&vector, text.data() + at,
                                   static_cast<u32>(std::min<size_t>(kSegment, text.size() - at)), 1);
        if (vector.count != (text.size() + kSegment - 1) / kSegment)
            state.SkipWithError("the vector does not hold 4 KiB segments");
        state.ResumeTiming();
        if (QELProxyMailByteStuffIOVecLines(&vector, '.') != 0)
            state.SkipWithError("stuffing failed");
        state.PauseTiming();
        QELFreeIOVecData(&vector);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ByteStuff4KiBSegments)->Unit(benchmark::kMillisecond);

void BM_MemchrLineFeeds(benchmark::State& state)
{
    const std::string& text = Lines();
    for (auto _ : state) {
        size_t lines = 0;
        for (size_t at = 0; at < text.size(); at += kSegment) {
            const size_t end = std::min<size_t>(at + kSegment, text.size());
            for (const char* p = text.data() + at;
                 (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text.data() + end - p))));
                 ++p)
                ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrLineFeeds)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_HandoffUnchanged", "BM_MemcpyMessage"},
                               {"BM_ByteStuff4KiBSegments", "BM_MemchrLineFeeds"})
