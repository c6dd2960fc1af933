// The tests' TNEF writer and LZFu compressor; see tnef_writer.h.
#include "mail/tnef/tnef_writer.h"

#include "mail/tnef/compressed_rtf.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qeltest {

namespace {

constexpr u32 kWindowSize = 4096;
constexpr size_t kMaxReference = 17;

std::string sFilled(std::string_view bytes)
{
    std::string out(bytes);
    out.append((4 - out.size() % 4) % 4, '\0');
    return out;
}

std::string sCountedValues(const std::vector<std::string>& values)
{
    std::string out = U32(static_cast<u32>(values.size()));
    for (const std::string& value : values)
        out += U32(static_cast<u32>(value.size())) + sFilled(value);
    return out;
}

// The window as the decoder keeps it, and the greedy longest match.
class LZFuWindow {
public:
    LZFuWindow() { std::memcpy(fBytes.data(), kQELMailRTFDictionary, kQELMailRTFDictionaryLength); }
    u32 WritePosition() const { return fWrite; }
    void Put(u8 byte)
    {
        fBytes[fWrite] = byte;
        fWrite = (fWrite + 1) % kWindowSize;
    }
    // Longest match of `ahead` from `offset`, reading bytes this very copy
    // writes (an overlapping reference) as the decoder will.
    size_t MatchLength(u32 offset, std::string_view ahead) const
    {
        size_t k = 0;
        for (; k < ahead.size(); ++k) {
            const u32 at = (offset + k) % kWindowSize;
            const u32 distance = (at + kWindowSize - fWrite) % kWindowSize;
            const u8 source = distance < k ? static_cast<u8>(ahead[distance]) : fBytes[at];
            if (source != static_cast<u8>(ahead[k]))
                break;
        }
        return k;
    }

private:
    std::array<u8, kWindowSize> fBytes{};
    u32 fWrite = kQELMailRTFDictionaryLength;
};

} // namespace

std::string U32(u32 value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string U16(u16 value)
{
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

u32 CompressedRTFCRC(std::string_view data)
{
    static const std::array<u32, 256> table = [] {
        std::array<u32, 256> made{};
        for (u32 n = 0; n < 256; ++n) {
            u32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    u32 crc = 0;
    for (const char c : data)
        crc = table[(crc ^ static_cast<u8>(c)) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::string RTFValue(u32 compressedSize, u32 rawSize, u32 magic, std::string_view data)
{
    const u32 crc = magic == kQELMailRTFMagicCompressed ? CompressedRTFCRC(data) : 0;
    return U32(compressedSize) + U32(rawSize) + U32(magic) + U32(crc) + std::string(data);
}

std::string CompressRTF(std::string_view rtf, LZFuStats* stats)
{
    LZFuStats counted;
    LZFuWindow window;
    std::string data, tokens;
    u8 control = 0;
    int bit = 0;
    auto endToken = [&] {
        if (++bit < 8)
            return;
        data += static_cast<char>(control);
        data += tokens;
        tokens.clear();
        control = 0;
        bit = 0;
    };
    auto reference = [&](u32 offset, size_t length) {
        control |= static_cast<u8>(1u << bit);
        const u32 word = (offset << 4) | static_cast<u32>(length);
        tokens += static_cast<char>(word >> 8);
        tokens += static_cast<char>(word & 0xFF);
    };
    size_t i = 0;
    while (i < rtf.size()) {
        const std::string_view ahead = rtf.substr(i, kMaxReference);
        size_t best = 0;
        u32 bestOffset = 0;
        for (u32 offset = 0; offset < kWindowSize; ++offset) {
            if (offset == window.WritePosition())
                continue;  // the end marker's offset
            const size_t length = window.MatchLength(offset, ahead);
            if (length > best) {
                best = length;
                bestOffset = offset;
            }
        }
        if (best >= 2) {
            reference(bestOffset, best - 2);
            ++counted.references;
            if (bestOffset < kQELMailRTFDictionaryLength && i + kQELMailRTFDictionaryLength < kWindowSize)
                ++counted.dictionaryReferences;
        } else {
            best = 1;
            tokens += rtf[i];
            ++counted.literals;
        }
        for (size_t k = 0; k < best; ++k)
            window.Put(static_cast<u8>(rtf[i + k]));
        i += best;
        endToken();
    }
    reference(window.WritePosition(), 0);
    data += static_cast<char>(control);
    data += tokens;
    if (stats)
        *stats = counted;
    return RTFValue(static_cast<u32>(data.size() + 12), static_cast<u32>(rtf.size()), kQELMailRTFMagicCompressed,
                    data);
}

std::string StoreRTF(std::string_view rtf)
{
    return RTFValue(static_cast<u32>(rtf.size() + 12), static_cast<u32>(rtf.size()), kQELMailRTFMagicUncompressed,
                    rtf);
}

void MAPIBlock::AppendValue(u32 tag, std::string_view value)
{
    fProperties += U32(tag);
    fProperties += value;
    ++fCount;
}

MAPIBlock& MAPIBlock::Fixed(u32 tag, std::string_view value)
{
    AppendValue(tag, sFilled(value));
    return *this;
}

MAPIBlock& MAPIBlock::Counted(u32 tag, const std::vector<std::string>& values)
{
    AppendValue(tag, sCountedValues(values));
    return *this;
}

MAPIBlock& MAPIBlock::MultiFixed(u32 tag, const std::vector<std::string>& values)
{
    std::string value = U32(static_cast<u32>(values.size()));
    for (const std::string& one : values)
        value += sFilled(one);
    AppendValue(tag, value);
    return *this;
}

MAPIBlock& MAPIBlock::NamedId(u32 tag, u32 id, std::string_view value)
{
    const std::string guid(16, '\x42');
    AppendValue(tag, guid + U32(0) + U32(id) + std::string(value));
    return *this;
}

MAPIBlock& MAPIBlock::NamedString(u32 tag, std::u16string_view name, std::string_view value)
{
    std::string utf16;
    for (const char16_t c : name)
        utf16 += U16(static_cast<u16>(c));
    utf16 += U16(0);
    const std::string guid(16, '\x43');
    AppendValue(tag, guid + U32(1) + U32(static_cast<u32>(utf16.size())) + sFilled(utf16) + std::string(value));
    return *this;
}

MAPIBlock& MAPIBlock::Raw(std::string_view bytes)
{
    fProperties += bytes;
    ++fCount;
    return *this;
}

std::string MAPIBlock::Bytes() const
{
    return U32(fCount) + fProperties;
}

TNEFWriter::TNEFWriter() : fStream(U32(0x223E9F78) + U16(0x0001)) {}

TNEFWriter& TNEFWriter::Attribute(u8 level, u32 id, std::string_view data)
{
    u32 sum = 0;
    for (const char c : data)
        sum += static_cast<u8>(c);
    fStream += static_cast<char>(level);
    fStream += U32(id) + U32(static_cast<u32>(data.size()));
    fStream += data;
    fStream += U16(static_cast<u16>(sum));
    return *this;
}

TNEFWriter& TNEFWriter::MessageHead()
{
    Attribute(1, 0x00089006, U32(0x00010000));                      // version
    Attribute(1, 0x00069007, U32(1252) + U32(0));                   // code page
    return Attribute(1, 0x00078008, std::string("IPM.Note\0", 9));  // class
}

TNEFWriter& TNEFWriter::MessageProperties(const MAPIBlock& block)
{
    return Attribute(1, kMessageProperties, block.Bytes());
}

TNEFWriter& TNEFWriter::Attachment(const char* title, const std::string* data, const MAPIBlock* properties)
{
    // Rendering data: type, position, width, height, flags.
    Attribute(2, kAttachRenderData, U16(1) + U32(0xFFFFFFFF) + U16(0) + U16(0) + U32(0));
    if (title)
        Attribute(2, kAttachTitle, *title ? std::string(title) + '\0' : std::string());
    if (data)
        Attribute(2, kAttachData, *data);
    if (properties)
        Attribute(2, kAttachProperties, properties->Bytes());
    return *this;
}

TNEFWriter& TNEFWriter::Bytes(std::string_view raw)
{
    fStream += raw;
    return *this;
}

} // namespace qeltest
