// libFuzzer target: the TNEF reader (attribute walk, property scan, LZFu)
// and the compressed RTF decoder over fuzzed bytes. Every attachment listed
// lies inside the input, and no allocation is larger than 9 times the input
// and 1 MiB.
#include "fuzz_support.h"
#include "mail/tnef/compressed_rtf.h"
#include "mail/tnef/tnef_reader.h"
#include "support/failing_allocator.h"

#include "QELerrors.h"

#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const auto copy = qelfuzz::OwnCopy(bytes, size);
    const std::span<const u8> input(copy.get(), size);
    ResetLargestAllocation();
    std::vector<QELMailTNEFItem> items;
    const QELError error = QELMailReadTNEF(input, items);
    qelfuzz::Check(error == 0 || error == kQELError_CorruptData || error == kQELError_OutOfMemory);
    qelfuzz::Check(error == 0 || items.empty());
    for (const QELMailTNEFItem& item : items) {
        qelfuzz::Check(!item.name.empty());
        const std::span<const u8> data = item.Data();
        if (item.isBody)
            qelfuzz::Check(data.size() <= 9 * size + 207);
        else
            qelfuzz::Check(data.empty() || (data.data() >= input.data() && data.data() + data.size() <= input.data() + size));
    }
    std::vector<u8> rtf;
    if (QELMailDecodeCompressedRTF(input, rtf) == 0)
        qelfuzz::Check(rtf.size() <= 9 * size + 207);
    qelfuzz::Check(LargestAllocation() <= 9 * size + (1 << 20));
    return 0;
}
