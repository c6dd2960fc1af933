// libFuzzer target: dot-stuffing a vector whose segments split the input
// where the fuzzer says (the first byte gives the number of cuts, the next
// ones their places), each segment an owned copy or a reference in turn.
// The stuffed bytes must equal a plain model's, and freeing the vector must
// release every buffer once (ASan and LSan watch).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "fuzz_support.h"
#include "mailproxy/handoff/byte_stuffing.h"

namespace {

std::string Model(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lineStart = i == 0 || (i >= 2 && text[i - 2] == '\r' && text[i - 1] == '\n');
        if (lineStart && text[i] == '.')
            out += '.';
        out += text[i];
    }
    return out;
}

std::string Bytes(const QELIOVec& vector)
{
    std::string bytes;
    for (u32 i = 0; i < vector.count; ++i)
        bytes.append(reinterpret_cast<const char*>(vector.items[i].data), vector.items[i].length);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > UINT32_MAX)
        return 0;
    const size_t cutCount = data[0] % 8;
    if (size < 1 + cutCount)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(text.empty() ? 0 : data[1 + i] % (text.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(text.size());

    QELIOVec vector{};
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const u32 length = static_cast<u32>(cuts[i] - from);
        if (i % 2 == 0)
            qelfuzz::Check(QELIOVecAppendDataCopy(&vector, text.data() + from, length, 1) == 0);
        else
            qelfuzz::Check(QELIOVecAppendData(&vector, text.data() + from, length, kQELIOVecReference) == 0);
        from = cuts[i];
    }
    qelfuzz::Check(QELProxyMailByteStuffIOVecLines(&vector, '.') == 0);
    qelfuzz::Check(Bytes(vector) == Model(text));
    for (u32 i = 0; i < vector.count; ++i)
        qelfuzz::Check(vector.items[i].length > 0);
    QELFreeIOVecData(&vector);
    return 0;
}
