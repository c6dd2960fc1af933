// Scrubbing a 10 MiB text part for forged annotation lines, with a '*' on
// every line and no forged line, next to copying the same bytes with
// memcpy: every text leaf of an annotated message is scrubbed, and the
// scrub works on a copy of each section. The same for an HTML part, read
// as shown (tags, references, styles), and for one whose every line is a
// look-alike deep inside unclosed coloured elements.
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

std::string Repeated(const std::string& line, size_t size = kBodySize)
{
    std::string body;
    while (body.size() < size)
        body += line;
    body.resize(size);
    return body;
}

void sScrub(benchmark::State& state, const std::string& type, const std::string& body, bool forged)
{
    QELContext* context = nullptr;
    QELNewContext(kQELAPIVersion, &context);
    const std::string message = "Content-Type: " + type + "; charset=utf-8\r\n\r\n" + body;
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
        if (scrubbed != forged)
            state.SkipWithError("scrubbed is not as expected");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    QELMailDeleteMessage(tree);
    QELFreeContext(context);
}

// No look-alike: the part stays as it is and one tree serves every run.
void Ours_ScrubHTMLPart(benchmark::State& state)
{
    sScrub(state, "text/html",
           Repeated("<p><b>*</b> item:&nbsp;QEL-free <span style='color: #DAE5F2'>text</span> &amp; more</p>\r\n"),
           false);
}

// Every line a look-alike, so every run rewrites the part and builds its
// own tree. The argument is the size in MiB: time grows in proportion.
void Ours_ScrubHTMLLookAlikesDeepInside(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::string body = Repeated("<div style='color:red'><font color=blue>*&nbsp;QEL x ", size);
    for (auto _ : state) {
        std::string text = "Content-Type: text/html\r\n\r\n" + body;
        QELMailMessage* tree = nullptr;
        QELContext* context = nullptr;
        QELNewContext(kQELAPIVersion, &context);
        QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()),
                                  static_cast<u32>(text.size()), nullptr, 0, &tree);
        u8 scrubbed = 0;
        benchmark::DoNotOptimize(QELMailSpoofDetectPart(context, QELMailPeekMessageTopPart(tree), &scrubbed));
        if (!scrubbed)
            state.SkipWithError("no look-alike found");
        QELMailDeleteMessage(tree);
        QELFreeContext(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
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
BENCHMARK(Ours_ScrubHTMLPart)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_ScrubHTMLLookAlikesDeepInside)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Memcpy)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"Ours_ScrubTextPart", "Baseline_Memcpy"})
