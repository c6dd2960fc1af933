// Appending 10 MiB to a byte window in reads of 1 to 8 KiB and consuming
// it line by line, against copying the same reads into one flat buffer
// (with and without the same search for line ends).
#include "core/buffers/byte_window.h"

#include "ratio_reporter.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kTotal = 10 << 20;

// Read sizes of 1 to 8 KiB, fixed for every run.
const std::vector<u32>& ReadSizes()
{
    static const std::vector<u32> sizes = [] {
        std::mt19937 rng(1);
        std::vector<u32> out;
        for (size_t total = 0; total < kTotal;) {
            const u32 n = 1024 + static_cast<u32>(rng() % (7 * 1024 + 1));
            out.push_back(n);
            total += n;
        }
        return out;
    }();
    return sizes;
}

// Text of 78-byte lines, as a server sends a message.
const std::vector<u8>& Stream()
{
    static const std::vector<u8> stream = [] {
        std::vector<u8> out(kTotal + 8192, 'm');
        for (size_t at = 76; at + 1 < out.size(); at += 78) {
            out[at] = '\r';
            out[at + 1] = '\n';
        }
        return out;
    }();
    return stream;
}

void BM_FlatCopyOfReads(benchmark::State& state)
{
    const std::vector<u8>& stream = Stream();
    std::vector<u8> flat(stream.size());
    for (auto _ : state) {
        size_t at = 0;
        for (u32 n : ReadSizes()) {
            std::memcpy(flat.data() + at, stream.data() + at, n);
            at += n;
        }
        benchmark::DoNotOptimize(flat.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// The same reads copied flat and scanned for the same line ends.
void BM_FlatCopyAndLineScan(benchmark::State& state)
{
    const std::vector<u8>& stream = Stream();
    std::vector<u8> flat(stream.size());
    for (auto _ : state) {
        size_t at = 0;
        size_t lineStart = 0;
        for (u32 n : ReadSizes()) {
            std::memcpy(flat.data() + at, stream.data() + at, n);
            at += n;
            const std::string_view data(reinterpret_cast<const char*>(flat.data()), at);
            for (size_t end; (end = data.find("\r\n", lineStart, 2)) != data.npos;)
                lineStart = end + 2;
        }
        benchmark::DoNotOptimize(lineStart);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_WindowAppendAndConsume(benchmark::State& state)
{
    const std::vector<u8>& stream = Stream();
    static const u8 kCRLF[] = {'\r', '\n'};
    for (auto _ : state) {
        QELProxyData* w = nullptr;
        QELProxyNewData(8192, 65536, &w);
        size_t at = 0;
        for (u32 n : ReadSizes()) {
            // A reader takes what fits, growing the window when it is full.
            while (n > 0) {
                u8* tail = nullptr;
                u32 room = 0;
                if (QELProxyDataWriteBuffer(w, &tail, &room) != 0) {
                    QELProxyDataSetBufferSize(w, w->bufferSize + 8192, 1);
                    continue;
                }
                const u32 got = std::min(n, room);
                std::memcpy(tail, stream.data() + at, got);
                QELProxyDataSetSize(w, w->dataLength + got);
                at += got;
                n -= got;
            }
            // Consume every complete line.
            for (i64 end; (end = QELProxyDataFindBufferOffset(w, w->cursor, kCRLF, 2)) >= 0;)
                w->cursor = static_cast<u64>(end) + 2;
            QELProxyDataDeleteToCursor(w);
        }
        QELProxyFreeData(w);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

BENCHMARK(BM_FlatCopyOfReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatCopyAndLineScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowAppendAndConsume)->Unit(benchmark::kMicrosecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_WindowAppendAndConsume", "BM_FlatCopyOfReads"},
                               {"BM_WindowAppendAndConsume", "BM_FlatCopyAndLineScan"})
