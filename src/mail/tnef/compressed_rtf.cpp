// Decoding PR_RTF_COMPRESSED values: the header checks, stored (MELA) data
// and the LZFu window decoder.
#include "mail/tnef/compressed_rtf.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/byte_order.h"

#include <array>
#include <cstring>
#include <new>

namespace {

constexpr u32 kHeaderLength = 16;
constexpr u32 kWindowSize = 4096;

// A 2-byte reference yields at most 17 bytes and costs 2 bytes plus its share
// of a control byte, so no valid value expands 9 times; a larger claim is
// refused before anything is allocated.
constexpr u64 kMaxExpansion = 9;

// Decodes `data` into exactly `rawSize` bytes. The end marker (a reference
// to the write position) or the end of the data before that is corrupt
// data; a reference that passes the raw size is cut there.
QELError sDecodeLZFu(std::span<const u8> data, u32 rawSize, std::vector<u8>& rtf)
{
    std::array<u8, kWindowSize> window{};
    std::memcpy(window.data(), kQELMailRTFDictionary, kQELMailRTFDictionaryLength);
    u32 writePosition = kQELMailRTFDictionaryLength;
    rtf.reserve(rawSize);
    size_t in = 0;
    auto put = [&](u8 byte) {
        window[writePosition] = byte;
        writePosition = (writePosition + 1) % kWindowSize;
        rtf.push_back(byte);
    };
    while (rtf.size() < rawSize && in < data.size()) {
        const u8 control = data[in++];
        for (int bit = 0; bit < 8 && rtf.size() < rawSize; ++bit) {
            if (in >= data.size())
                break;
            if ((control & (1u << bit)) == 0) {
                put(data[in++]);
                continue;
            }
            if (data.size() - in < 2)
                return kQELError_CorruptData;
            const u32 word = QELEndianToUInt16(0, &data[in]);
            in += 2;
            const u32 offset = word >> 4;
            if (offset == writePosition)
                return kQELError_CorruptData;  // the end marker, before raw size
            const u32 length = (word & 0xF) + 2;
            // Byte by byte: a reference may overlap the bytes it writes.
            for (u32 i = 0; i < length && rtf.size() < rawSize; ++i)
                put(window[(offset + i) % kWindowSize]);
        }
    }
    return rtf.size() == rawSize ? 0 : kQELError_CorruptData;
}

} // namespace

QELError QELMailDecodeCompressedRTF(std::span<const u8> value, std::vector<u8>& rtf)
{
    rtf.clear();
    if (value.size() < kHeaderLength)
        return QELProxyLogResult(kQELError_CorruptData, "compressed RTF short header");
    const u64 compressedSize = QELStorageToUInt32(&value[0]);
    const u32 rawSize = QELStorageToUInt32(&value[4]);
    const u32 magic = QELStorageToUInt32(&value[8]);
    if (compressedSize + 4 != value.size())
        return QELProxyLogResult(kQELError_CorruptData, "compressed RTF size");
    if (rawSize > kQELMailRTFMaxRawSize)
        return QELProxyLogResult(kQELError_OutOfMemory, "compressed RTF raw size");
    if (rawSize > kMaxExpansion * compressedSize + kQELMailRTFDictionaryLength)
        return QELProxyLogResult(kQELError_CorruptData, "compressed RTF expansion");
    const std::span<const u8> data = value.subspan(kHeaderLength);
    try {
        if (magic == kQELMailRTFMagicUncompressed) {
            rtf.assign(data.begin(), data.end());
            return 0;
        }
        if (magic != kQELMailRTFMagicCompressed)
            return QELProxyLogResult(kQELError_CorruptData, "compressed RTF magic");
        const QELError error = sDecodeLZFu(data, rawSize, rtf);
        if (error)
            rtf.clear();
        return error ? QELProxyLogResult(error, "compressed RTF data") : 0;
    } catch (const std::bad_alloc&) {
        rtf.clear();
        return QELProxyLogResult(kQELError_OutOfMemory, "compressed RTF memory");
    }
}
