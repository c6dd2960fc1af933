// Clumping a large FETCH set: 100,000 members inserted, split into clumps of
// 52 and each clump written as a sequence set, against the same work on a
// bare std::set and std::string.
#include "imap/session/id_set_tree.h"

#include "ratio_reporter.h"

#include <set>
#include <string>

namespace {

constexpr uint32_t kMembers = 100000;
constexpr uint32_t kClump = 52;

void BM_IDSetTreeClumps(benchmark::State& state)
{
    for (auto _ : state) {
        QELProxy::IDSetTree set;
        for (uint32_t id = 1; id <= kMembers; ++id)
            set.Insert(id * 2 - (id % 3 == 0)); // runs and gaps
        size_t bytes = 0;
        QELProxy::IDSetTree clump;
        while (set.Split(kClump, &clump)) {
            bytes += clump.AsString().size();
            clump.Clear();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void AppendRun(std::string& text, uint32_t first, uint32_t last)
{
    if (!text.empty())
        text += ',';
    text += std::to_string(first);
    if (last != first)
        text += ':' + std::to_string(last);
}

void BM_StdSetClumps(benchmark::State& state)
{
    for (auto _ : state) {
        std::set<uint32_t> set;
        for (uint32_t id = 1; id <= kMembers; ++id)
            set.insert(id * 2 - (id % 3 == 0));
        size_t bytes = 0;
        while (!set.empty()) {
            std::string text;
            uint32_t first = 0, last = 0;
            for (uint32_t n = 0; n < kClump && !set.empty(); ++n) {
                const uint32_t id = *set.begin();
                set.erase(set.begin());
                if (first != 0 && id == last + 1) {
                    last = id;
                    continue;
                }
                if (first != 0)
                    AppendRun(text, first, last);
                first = last = id;
            }
            AppendRun(text, first, last);
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(BM_IDSetTreeClumps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetClumps)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_IDSetTreeClumps", "BM_StdSetClumps"})
