// Compressed RTF values: LZFu round trips through the tests' compressor,
// stored values, the header checks and the ends of LZFu data.
#include "mail/tnef/compressed_rtf.h"
#include "mail/tnef/tnef_writer.h"
#include "support/failing_allocator.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qeltest;

std::string Decode(const std::string& value, QELError* error = nullptr)
{
    std::vector<u8> rtf;
    const QELError result =
        QELMailDecodeCompressedRTF({reinterpret_cast<const u8*>(value.data()), value.size()}, rtf);
    if (error)
        *error = result;
    else
        EXPECT_EQ(result, 0);
    return std::string(rtf.begin(), rtf.end());
}

std::string LongRTF()
{
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\fbidis \\deff0{\\fonttbl\r\n";
    for (int i = 0; i < 400; ++i)
        rtf += "{\\f" + std::to_string(i) + "\\fswiss Arial;}\\par line " + std::to_string(i * 7919 % 1000) + "\r\n";
    return rtf + "}";
}

TEST(CompressedRTFTest, LZFuRoundTrips)
{
    const std::string cases[] = {
        "",
        "x",
        // Starts like the dictionary: references into it.
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman Arial;}}\r\n\\par hello}",
        // A run: references that overlap the bytes they write.
        std::string(300, 'a') + "b" + std::string(40, 'a'),
        // More than the window: positions wrap.
        LongRTF(),
        std::string("\0\x01\xff binary \0\0\0", 13),
    };
    for (const std::string& rtf : cases) {
        LZFuStats stats;
        EXPECT_EQ(Decode(CompressRTF(rtf, &stats)), rtf) << rtf.substr(0, 40);
    }
    LZFuStats stats;
    (void)CompressRTF(cases[2], &stats);
    EXPECT_GT(stats.dictionaryReferences, 0u);
    EXPECT_GT(stats.literals, 0u);
    (void)CompressRTF(cases[3], &stats);
    EXPECT_LT(stats.literals + stats.references, 40u);
}

TEST(CompressedRTFTest, StoredDataIsTakenAsItIs)
{
    EXPECT_EQ(Decode(StoreRTF("{\\rtf1 stored}")), "{\\rtf1 stored}");
    EXPECT_EQ(Decode(StoreRTF("")), "");
}

TEST(CompressedRTFTest, RefusesBadValues)
{
    const std::string text = "{\\rtf1 some text, some text}";
    const std::string good = CompressRTF(text);
    const std::string data = good.substr(16);
    const u32 raw = static_cast<u32>(text.size());
    struct Case {
        const char* what;
        std::string value;
        QELError expected;
    } cases[] = {
        {"shorter than its header", good.substr(0, 15), kQELError_CorruptData},
        {"compressed size too small", RTFValue(u32(data.size() + 11), raw, kQELMailRTFMagicCompressed, data),
         kQELError_CorruptData},
        {"compressed size too large", RTFValue(u32(data.size() + 13), raw, kQELMailRTFMagicCompressed, data),
         kQELError_CorruptData},
        {"compressed size near 2^32", RTFValue(0xFFFFFFFF, raw, kQELMailRTFMagicCompressed, data),
         kQELError_CorruptData},
        {"raw size above the limit", RTFValue(12, 0x20000001, kQELMailRTFMagicCompressed, ""),
         kQELError_OutOfMemory},
        {"raw size beyond any expansion", RTFValue(u32(data.size() + 12), u32(9 * (data.size() + 12) + 208),
                                                   kQELMailRTFMagicCompressed, data),
         kQELError_CorruptData},
        {"unknown magic", RTFValue(u32(data.size() + 12), raw, 0x12345678, data), kQELError_CorruptData},
        // A control byte of literals, and only three of them.
        {"data ends before raw size", RTFValue(16, 5, kQELMailRTFMagicCompressed, std::string("\0abc", 4)),
         kQELError_CorruptData},
        {"end marker before raw size", RTFValue(u32(data.size() + 12), raw + 1, kQELMailRTFMagicCompressed, data),
         kQELError_CorruptData},
        // A control byte announcing a reference, and one byte of it.
        {"half a reference", RTFValue(14, 5, kQELMailRTFMagicCompressed, "\x01\x00"), kQELError_CorruptData},
    };
    for (const Case& c : cases) {
        QELError error = 0;
        EXPECT_EQ(Decode(c.value, &error), "") << c.what;
        EXPECT_EQ(error, c.expected) << c.what;
    }
}

TEST(CompressedRTFTest, StopsAtRawSize)
{
    // The data goes on past the raw size: the output is cut there, also
    // inside a reference.
    const std::string rtf = std::string(64, 'z') + "tail";
    const std::string data = CompressRTF(rtf).substr(16);
    for (const u32 raw : {1u, 2u, 10u, 64u, 66u}) {
        const std::string value = RTFValue(u32(data.size() + 12), raw, kQELMailRTFMagicCompressed, data);
        EXPECT_EQ(Decode(value), rtf.substr(0, raw)) << raw;
    }
}

TEST(CompressedRTFTest, AClaimedRawSizeAllocatesNothingLarge)
{
    // 16 bytes claiming 0x1FFFFFFF bytes of RTF, and the same with some
    // data behind it.
    for (const std::string& value :
         {RTFValue(12, 0x1FFFFFFF, kQELMailRTFMagicCompressed, ""),
          RTFValue(16, 0x1FFFFFFF, kQELMailRTFMagicCompressed, "\xff\x00\x10\x00")}) {
        ResetLargestAllocation();
        QELError error = 0;
        (void)Decode(value, &error);
        EXPECT_EQ(error, kQELError_CorruptData);
        EXPECT_LE(LargestAllocation(), size_t{1} << 20);
    }
}

} // namespace
