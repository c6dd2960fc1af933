// Text extraction from 16 MiB of generated HTML, next to a memchr scan for
// '<' over the same bytes: the cost of tokenizing and decoding entities
// over the least any HTML reader must do.
#include "mail/html/html_text.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr size_t kInputSize = 16 * 1024 * 1024;

// Mail-like HTML: paragraphs of words with inline tags, entities, links
// and now and then a comment.
const std::string& Document()
{
    static const std::string html = [] {
        std::string h = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                        "<title>Newsletter</title></head><body>";
        std::mt19937 random(3);
        static const char* const words[] = {"the", "quarterly", "report", "caf&eacute;", "&amp;", "numbers",
                                            "&lt;draft&gt;", "&#8364;", "team", "review"};
        while (h.size() < kInputSize) {
            h += "<p class=\"body\">";
            for (int w = 0; w < 20; ++w) {
                if (random() % 9 == 0)
                    h += "<b>";
                h += words[random() % 10];
                h += random() % 9 == 0 ? "</b> " : " ";
            }
            if (random() % 5 == 0)
                h += "<a href=\"https://example.com/x?a=1&amp;b=2\">link</a>";
            if (random() % 11 == 0)
                h += "<!-- tracking comment -->";
            h += "</p>\r\n";
        }
        h.resize(kInputSize);
        return h;
    }();
    return html;
}

void Ours_ExtractTextFromHTML(benchmark::State& state)
{
    const std::string& html = Document();
    for (auto _ : state) {
        char* text = nullptr;
        u32 length = 0;
        QELMailExtractTextFromHTML(html.data(), static_cast<u32>(html.size()), &text, &length);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

void Baseline_MemchrForTags(benchmark::State& state)
{
    const std::string& html = Document();
    for (auto _ : state) {
        size_t tags = 0;
        const char* at = html.data();
        const char* end = at + html.size();
        while ((at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at))))) {
            ++tags;
            ++at;
        }
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

} // namespace

BENCHMARK(Ours_ExtractTextFromHTML)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_MemchrForTags)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"Ours_ExtractTextFromHTML", "Baseline_MemchrForTags"})
