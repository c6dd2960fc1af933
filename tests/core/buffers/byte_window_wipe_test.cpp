// Wipe mode of byte windows: every byte the window gives up (consumed,
// deleted, cut off, moved away from, an old buffer, the freed buffer) is
// zeroed before it is released, seen through the library's wipe seam; under
// random operations the window agrees with a model and holds only zeros
// outside its data.
#include "core/buffers/byte_window.h"
#include "core/buffers/test_seams.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Wiped {
    const u8* at;
    u64 length;
    bool zero; // every byte was zero when the seam saw it
};
std::vector<Wiped> sWiped;

} // namespace

extern "C" void QELProxyDataTestObserveWipe(const u8* bytes, u64 length)
{
    bool zero = true;
    for (u64 i = 0; i < length; ++i)
        zero = zero && bytes[i] == 0;
    sWiped.push_back({bytes, length, zero});
}

namespace {

class WipeMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyNewData(32, 64, &w), kQELError_NoErr);
        std::memset(w->buffer, 0xEE, w->bufferSize); // what malloc might have left
        QELProxyDataSetWipe(w, 1);
        sWiped.clear();
    }
    void TearDown() override
    {
        QELProxyFreeData(w);
        sWiped.clear();
    }

    void Append(const std::string& text)
    {
        u8* at = nullptr;
        u32 room = 0;
        ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
        ASSERT_GE(room, text.size());
        std::memcpy(at, text.data(), text.size());
        ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + text.size()), kQELError_NoErr);
    }
    std::string Data() const
    {
        return std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset), w->dataLength);
    }
    // Every byte outside the data is zero, and every range the seam saw was.
    void ExpectOnlyDataLeft() const
    {
        for (u64 i = 0; i < w->bufferSize; ++i) {
            if (i < w->dataOffset || i >= w->dataOffset + w->dataLength) {
                ASSERT_EQ(w->buffer[i], 0) << "byte " << i;
            }
        }
        for (const Wiped& range : sWiped)
            ASSERT_TRUE(range.zero);
    }
    // The seam saw exactly this range (relative to the buffer now, or to
    // `base` when given).
    bool SawWipe(u64 offset, u64 length, const u8* base = nullptr) const
    {
        const u8* at = (base != nullptr ? base : w->buffer) + offset;
        return std::any_of(sWiped.begin(), sWiped.end(), [&](const Wiped& range) {
            return range.at == at && range.length == length;
        });
    }

    QELProxyData* w = nullptr;
};

TEST_F(WipeMode, EveryWayOfGivingUpBytesZeroesThem)
{
    ExpectOnlyDataLeft(); // turning the mode on cleared what lay there
    Append("PASS secret\r\nNOOP");

    // Consumed: the bytes before the cursor, where they were.
    w->cursor = 13;
    QELProxyDataDeleteToCursor(w);
    EXPECT_TRUE(SawWipe(0, 13));
    EXPECT_EQ(Data(), "NOOP");
    ExpectOnlyDataLeft();

    // Compacted: with the tail full the data move to the start, and the part
    // of their old place they no longer cover is zeroed.
    Append("\r\n" + std::string(13, 'x'));
    u8* at = nullptr;
    u32 room = 0;
    ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
    EXPECT_EQ(w->dataOffset, 0u);
    EXPECT_TRUE(SawWipe(19, 13));
    ExpectOnlyDataLeft();

    // Deleted inside the data, and cut off the end.
    QELProxyDataDeleteFromOffset(w, 1, 2); // "NP\r\nxxx..."
    EXPECT_TRUE(SawWipe(17, 2));
    ASSERT_EQ(QELProxyDataSetSize(w, 2), kQELError_NoErr);
    EXPECT_TRUE(SawWipe(2, 15));
    EXPECT_EQ(Data(), "NP");
    ExpectOnlyDataLeft();

    // Grown: a new buffer; the old one is zeroed whole before it is freed.
    const u8* old = w->buffer;
    sWiped.clear();
    ASSERT_EQ(QELProxyDataSetBufferSize(w, 48, 0), kQELError_NoErr);
    EXPECT_EQ(sWiped.size(), 1u);
    EXPECT_TRUE(SawWipe(0, 32, old));
    EXPECT_EQ(Data(), "NP");
    ExpectOnlyDataLeft();
}

TEST_F(WipeMode, FreeingZeroesTheWholeBuffer)
{
    Append("AUTH PLAIN AGFsaWNlAHNlY3JldA==");
    const u8* buffer = w->buffer;
    const u64 size = w->bufferSize;
    QELProxyFreeData(w);
    w = nullptr;
    ASSERT_EQ(sWiped.size(), 1u);
    EXPECT_EQ(sWiped[0].at, buffer);
    EXPECT_EQ(sWiped[0].length, size);
    EXPECT_TRUE(sWiped[0].zero);
}

// Random operations against a std::string model.
TEST_F(WipeMode, RandomOperationsKeepTheDataAndOnlyTheData)
{
    std::mt19937 rng(20);
    std::string model;
    auto random = [&rng](u64 bound) { return bound == 0 ? 0 : rng() % bound; };
    for (int step = 0; step < 4000; ++step) {
        switch (rng() % 7) {
        case 0:
        case 1: {
            u8* at = nullptr;
            u32 room = 0;
            if (QELProxyDataWriteBuffer(w, &at, &room) != kQELError_NoErr)
                break;
            std::string text(random(room) + 1, '\0');
            for (char& c : text)
                c = static_cast<char>('a' + rng() % 26);
            text.resize(std::min<size_t>(text.size(), room));
            std::memcpy(at, text.data(), text.size());
            ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + text.size()), kQELError_NoErr);
            model += text;
            break;
        }
        case 2:
            w->cursor = random(w->dataLength + 1);
            model.erase(0, w->cursor);
            QELProxyDataDeleteToCursor(w);
            break;
        case 3: {
            const u64 offset = random(w->dataLength + 2);
            const u64 count = random(8);
            if (offset < model.size())
                model.erase(offset, count);
            QELProxyDataDeleteFromOffset(w, offset, count);
            break;
        }
        case 4:
            QELProxyDataSetBufferSize(w, random(128), static_cast<u8>(rng() % 2));
            break;
        case 5:
            if (QELProxyDataSetMaxBufferSize(w, 8 + random(120)) != kQELError_NoErr)
                ADD_FAILURE();
            break;
        case 6: {
            const u64 length = random(w->dataLength + 1);
            ASSERT_EQ(QELProxyDataSetSize(w, length), kQELError_NoErr);
            model.resize(length);
            break;
        }
        }
        ASSERT_EQ(Data(), model) << "step " << step;
        ExpectOnlyDataLeft();
        sWiped.clear();
    }
}

} // namespace
