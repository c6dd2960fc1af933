// Scrubbing a 10 MiB text part for forged annotation lines, with a '*' on
// every line and no forged line, next to copying the same bytes with
// memcpy: every text leaf of an annotated message is scrubbed, and the
// scrub works on a copy of each section.
#include "mail/annotate/spoof_defence.h"
#include "mail/tree/mail_tree.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBodySize = 10 * 1024 * 1024;

const std::string& Body()
{
    static const std::string body = [] {
        std::string b;
        while (b.size() < kBodySize)
            b += "* item: QEL-free text of a bulleted line, as lists in mail have\r\n";
        b.resize(kBodySize);
        return b;
    }();
    return body;
}

void Ours_ScrubTextPart(benchmark::State& state)
{
    QELContext* context = nullptr;
    QELNewContext(kQELAPIVersion, &context);
    const std::string message = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + Body();
    QELMailMessage* tree = nullptr;
    if (QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(message.data()),
                                  static_cast<u32>(message.size()), nullptr, 0, &tree) != 0) {
        state.SkipWithError("tree");
        return;
    }
    QELMailPart* part = QELMailPeekMessageTopPart(tree);
    for (auto _ : state) {
        u8 scrubbed = 0;
        benchmark::DoNotOptimize(QELMailSpoofDetectPart(context, part, &scrubbed));
        if (scrubbed)
            state.SkipWithError("a forged line where there is none");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    QELMailDeleteMessage(tree);
    QELFreeContext(context);
}

void Baseline_Memcpy(benchmark::State& state)
{
    const std::string& body = Body();
    std::vector<char> copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

} // namespace

BENCHMARK(Ours_ScrubTextPart)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Memcpy)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"Ours_ScrubTextPart", "Baseline_Memcpy"})
