// UID sets under ascending runs of Insert, Find and Remove, as a mailbox's
// known UIDs are built, checked and pruned: each call must cost constant
// time (the search starts at the range found last), so 4 million calls take
// about four times as long as 1 million. std::set<uint32_t> in the same run
// is the baseline. Every seventh UID is missing, so the set holds one range
// per six UIDs.
#include <cstdint>
#include <memory>
#include <set>

#include "imap/cache/uid_set.h"
#include "ratio_reporter.h"

namespace {

using QELProxy::UIDSet;

// The n-th UID of the run: 1..6, 8..13, 15..
uint32_t UIDAt(int64_t n)
{
    return uint32_t(n / 6 * 7 + n % 6 + 1);
}

template <class Set>
void Fill(Set& set, int64_t count)
{
    for (int64_t n = 0; n < count; ++n)
        set.insert(UIDAt(n));
}

// UIDSet under the container's names, so one body serves both.
struct UIDSetAdapter {
    UIDSet set;
    void insert(uint32_t uid) { set.Insert(uid); }
    bool contains(uint32_t uid) const { return set.Find(uid); }
    void erase(uint32_t uid) { set.Remove(uid); }
};

template <class Set>
void BM_Insert(benchmark::State& state)
{
    for (auto _ : state) {
        auto set = std::make_unique<Set>();
        Fill(*set, state.range(0));
        benchmark::DoNotOptimize(set.get());
        state.PauseTiming(); // freeing is not inserting
        set.reset();
        state.ResumeTiming();
    }
}

template <class Set>
void BM_Find(benchmark::State& state)
{
    Set set;
    Fill(set, state.range(0));
    for (auto _ : state) {
        int64_t found = 0;
        for (int64_t n = 0; n < state.range(0); ++n)
            found += set.contains(UIDAt(n));
        benchmark::DoNotOptimize(found);
    }
}

template <class Set>
void BM_Remove(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Set set;
        Fill(set, state.range(0));
        state.ResumeTiming();
        for (int64_t n = 0; n < state.range(0); ++n)
            set.erase(UIDAt(n));
        benchmark::DoNotOptimize(&set);
    }
}

#define QEL_UIDSET_BENCH(fn)                                                                   \
    BENCHMARK(fn<UIDSetAdapter>)->Name(#fn "/UIDSet")->Arg(1000000)->Arg(4000000)               \
        ->Unit(benchmark::kMillisecond);                                                        \
    BENCHMARK(fn<std::set<uint32_t>>)->Name(#fn "/std_set")->Arg(1000000)->Arg(4000000)         \
        ->Unit(benchmark::kMillisecond)

QEL_UIDSET_BENCH(BM_Insert);
QEL_UIDSET_BENCH(BM_Find);
QEL_UIDSET_BENCH(BM_Remove);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS(
    {"BM_Insert/UIDSet/4000000", "BM_Insert/UIDSet/1000000"},
    {"BM_Find/UIDSet/4000000", "BM_Find/UIDSet/1000000"},
    {"BM_Remove/UIDSet/4000000", "BM_Remove/UIDSet/1000000"},
    {"BM_Insert/std_set/4000000", "BM_Insert/std_set/1000000"},
    {"BM_Find/std_set/4000000", "BM_Find/std_set/1000000"},
    {"BM_Remove/std_set/4000000", "BM_Remove/std_set/1000000"},
    {"BM_Insert/UIDSet/4000000", "BM_Insert/std_set/4000000"},
    {"BM_Find/UIDSet/4000000", "BM_Find/std_set/4000000"},
    {"BM_Remove/UIDSet/4000000", "BM_Remove/std_set/4000000"})
