// Building a 10 MiB message as an I/O vector of 4 KiB segments and
// flattening it, against one memcpy of the same bytes and against the same
// copies done by hand.
#include "core/buffers/iovec.h"

#include "ratio_reporter.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// glibc hands a freed heap top above its trim threshold (128 KiB) back to the
// kernel, so a case that frees 20 MiB of small blocks per iteration would pay
// page faults and the kernel's zeroing of 20 MiB every time, while the one
// 10 MiB block of the baselines stays mapped (glibc raises its mmap
// threshold after the first free). That, not the I/O vector, was most of
// the owned case's time. A long-running proxy's heap stays warm: so does the
// heap here, for every case alike.
const bool sWarmHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

constexpr size_t kMessage = 10 << 20;
constexpr size_t kSegment = 4096;

// The source has a gap byte after every segment so that no two references
// touch: the flatten then has to copy everything once.
const std::vector<u8>& ScatteredSource()
{
    static const std::vector<u8> source(kMessage + kMessage / kSegment, 'x');
    return source;
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<u8> from(kMessage, 'x');
    std::vector<u8> to(kMessage);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kMessage);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

// The flatten needs a fresh 10 MiB buffer; this is what that alone costs.
void BM_MallocMemcpyFree(benchmark::State& state)
{
    std::vector<u8> from(kMessage, 'x');
    for (auto _ : state) {
        void* to = std::malloc(kMessage);
        std::memcpy(to, from.data(), kMessage);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        std::free(to);
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

void BM_IOVecBuildAndFlattenScattered(benchmark::State& state)
{
    const u8* source = ScatteredSource().data();
    for (auto _ : state) {
        QELIOVec v{};
        for (size_t at = 0; at < kMessage; at += kSegment)
            QELIOVecAppendData(&v, source + at + at / kSegment, kSegment, kQELIOVecReference);
        const u8* data = nullptr;
        u32 length = 0;
        QELIOVecPeekData(&v, &data, &length);
        benchmark::DoNotOptimize(data);
        QELFreeIOVecData(&v);
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

// Consecutive references into one received buffer merge as they are added.
void BM_IOVecBuildAndFlattenContiguous(benchmark::State& state)
{
    std::vector<u8> source(kMessage, 'x');
    for (auto _ : state) {
        QELIOVec v{};
        for (size_t at = 0; at < kMessage; at += kSegment)
            QELIOVecAppendData(&v, source.data() + at, kSegment, kQELIOVecReference);
        const u8* data = nullptr;
        u32 length = 0;
        QELIOVecPeekData(&v, &data, &length);
        benchmark::DoNotOptimize(data);
        QELFreeIOVecData(&v);
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

// The owned case's work done by hand: a malloc and a copy per segment, one
// flat block and a copy of every segment into it, and the frees.
void BM_SegmentCopiesByHand(benchmark::State& state)
{
    std::vector<u8> source(kSegment, 'x');
    std::vector<void*> segments(kMessage / kSegment);
    for (auto _ : state) {
        for (void*& segment : segments) {
            segment = std::malloc(kSegment);
            std::memcpy(segment, source.data(), kSegment);
        }
        auto* flat = static_cast<u8*>(std::malloc(kMessage));
        for (size_t i = 0; i < segments.size(); ++i)
            std::memcpy(flat + i * kSegment, segments[i], kSegment);
        benchmark::DoNotOptimize(flat);
        benchmark::ClobberMemory();
        for (void* segment : segments)
            std::free(segment);
        std::free(flat);
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

// Owned 4 KiB copies, the way a rewritten message is assembled from new text.
void BM_IOVecBuildOwnedAndFlatten(benchmark::State& state)
{
    std::vector<u8> source(kSegment, 'x');
    for (auto _ : state) {
        QELIOVec v{};
        for (size_t at = 0; at < kMessage; at += kSegment)
            QELIOVecAppendDataCopy(&v, source.data(), kSegment, 1);
        const u8* data = nullptr;
        u32 length = 0;
        QELIOVecPeekData(&v, &data, &length);
        benchmark::DoNotOptimize(data);
        QELFreeIOVecData(&v);
    }
    state.SetBytesProcessed(state.iterations() * kMessage);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MallocMemcpyFree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IOVecBuildAndFlattenScattered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IOVecBuildAndFlattenContiguous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentCopiesByHand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IOVecBuildOwnedAndFlatten)->Unit(benchmark::kMicrosecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_IOVecBuildAndFlattenScattered", "BM_Memcpy"},
                               {"BM_IOVecBuildAndFlattenScattered", "BM_MallocMemcpyFree"},
                               {"BM_IOVecBuildAndFlattenContiguous", "BM_Memcpy"},
                               {"BM_IOVecBuildOwnedAndFlatten", "BM_Memcpy"},
                               {"BM_IOVecBuildOwnedAndFlatten", "BM_MallocMemcpyFree"},
                               {"BM_IOVecBuildOwnedAndFlatten", "BM_SegmentCopiesByHand"})
