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

// Storage a test watches whole: each wipe that starts at its base tells
// whether all of it, past the window's logical size too, was zero then.
// The last such wipe before the storage is freed is its release.
struct Watched {
    const u8* base = nullptr;
    u64 capacity = 0;
    bool seen = false;
    bool zero = false;
} sWatched;

} // namespace

extern "C" void QELProxyDataTestObserveWipe(const u8* bytes, u64 length)
{
    bool zero = true;
    for (u64 i = 0; i < length; ++i)
        zero = zero && bytes[i] == 0;
    sWiped.push_back({bytes, length, zero});
    if (bytes == sWatched.base) {
        sWatched.seen = true;
        sWatched.zero = std::all_of(bytes, bytes + sWatched.capacity, [](u8 b) { return b == 0; });
    }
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

// What a window does to its storage, step by step, in wipe mode.
struct Step {
    enum Op { Append, Consume, Resize, SetMaximum, Cut, Free } op;
    u64 arg;
    bool newStorage; // the step must replace the storage
};

struct StorageCase {
    const char* name;
    u64 size, maximum;
    std::vector<Step> steps;
};

class WipeStorage : public ::testing::TestWithParam<StorageCase> {
protected:
    void TearDown() override
    {
        QELProxyFreeData(w);
        sWatched = {};
        sWiped.clear();
    }

    void Watch()
    {
        sWatched = {w->buffer, w->capacity, false, false};
    }
    // Everything but the data, in all of the storage, is zero.
    void ExpectStorageHoldsOnlyData(const std::string& model) const
    {
        ASSERT_GE(w->capacity, w->bufferSize);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset), w->dataLength), model);
        for (u64 i = 0; i < w->capacity; ++i) {
            if (i < w->dataOffset || i >= w->dataOffset + w->dataLength) {
                ASSERT_EQ(w->buffer[i], 0) << "byte " << i << " of " << w->capacity;
            }
        }
    }
    void Run(const Step& step, std::string& model)
    {
        switch (step.op) {
        case Step::Append: {
            const std::string text(step.arg, 'k');
            u8* at = nullptr;
            u32 room = 0;
            ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
            ASSERT_GE(room, text.size());
            std::memcpy(at, text.data(), text.size());
            ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + text.size()), kQELError_NoErr);
            model += text;
            break;
        }
        case Step::Consume:
            w->cursor = step.arg;
            QELProxyDataDeleteToCursor(w);
            model.erase(0, step.arg);
            break;
        case Step::Resize:
            ASSERT_EQ(QELProxyDataSetBufferSize(w, step.arg, 1), kQELError_NoErr);
            break;
        case Step::SetMaximum:
            ASSERT_EQ(QELProxyDataSetMaxBufferSize(w, step.arg), kQELError_NoErr);
            break;
        case Step::Cut:
            ASSERT_EQ(QELProxyDataSetSize(w, step.arg), kQELError_NoErr);
            model.resize(step.arg);
            break;
        case Step::Free:
            QELProxyFreeData(w);
            w = nullptr;
            break;
        }
    }

    QELProxyData* w = nullptr;
};

// Old storage is wholly zero when it is released, past the logical size
// too; storage in use holds only the data; growing at least doubles the
// storage (up to the maximum) and a resize within it keeps it.
TEST_P(WipeStorage, NoByteGivenUpIsLeft)
{
    const StorageCase& c = GetParam();
    ASSERT_EQ(QELProxyNewData(c.size, c.maximum, &w), kQELError_NoErr);
    QELProxyDataSetWipe(w, 1);
    std::string model;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        Watch();
        const u8* before = w->buffer;
        const u64 capacityBefore = w->capacity;
        Run(step, model);
        ASSERT_FALSE(HasFatalFailure()) << "step " << i;
        if (w == nullptr || w->buffer != before) {
            EXPECT_TRUE(sWatched.seen) << "step " << i << ": old storage freed unwiped";
            EXPECT_TRUE(sWatched.zero) << "step " << i << ": old storage not all zero";
        }
        if (w == nullptr)
            return;
        EXPECT_EQ(w->buffer != before, step.newStorage) << "step " << i;
        if (w->capacity > capacityBefore) {
            EXPECT_GE(w->capacity, std::min(2 * capacityBefore, w->maxBufferSize)) << "step " << i;
        }
        ExpectStorageHoldsOnlyData(model);
        ASSERT_FALSE(HasFatalFailure()) << "step " << i;
    }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Storage, WipeStorage,
    ::testing::Values(
        // Grows like the reader, by small steps: new storage only when the
        // capacity is passed, at least doubled, and no larger than the
        // maximum.
        StorageCase{"GrowInSteps", 64, 1000,
                    {{S::Append, 64, false}, {S::Resize, 80, true}, {S::Append, 16, false},
                     {S::Resize, 96, false}, {S::Resize, 128, false}, {S::Append, 48, false},
                     {S::Resize, 144, true}, {S::Resize, 300, true}, {S::Resize, 600, true},
                     {S::Resize, 1000, false}, {S::Free, 0, false}}},
        // Shrinks within the storage: data move down in place until the size
        // falls below a quarter of it; bytes beyond the logical size stay zero.
        StorageCase{"ShrinkWithin", 64, 1000,
                    {{S::Append, 60, false}, {S::Resize, 100, true}, {S::Append, 40, false},
                     {S::Consume, 90, false}, {S::Resize, 40, false}, {S::Resize, 120, false},
                     {S::Cut, 4, false}, {S::Resize, 33, false}, {S::Resize, 16, true},
                     {S::Free, 0, false}}},
        // Data near the end of a grown storage, then a lower maximum: the
        // data move down and the storage is given back.
        StorageCase{"LowerMaximum", 32, 4096,
                    {{S::Append, 32, false}, {S::Resize, 40, true}, {S::Append, 8, false},
                     {S::Consume, 30, false}, {S::SetMaximum, 24, true}, {S::Append, 6, false},
                     {S::Free, 0, false}}},
        // A full tail compacts within the storage; after the logical size
        // shrank below bytes that held data, freeing leaves nothing behind.
        StorageCase{"CompactShrinkAndFree", 16, 256,
                    {{S::Append, 16, false}, {S::Resize, 24, true}, {S::Append, 8, false},
                     {S::Consume, 20, false}, {S::Append, 20, false}, {S::Resize, 32, false},
                     {S::Append, 8, false}, {S::Consume, 28, false}, {S::Resize, 17, false},
                     {S::Free, 0, false}}}),
    [](const ::testing::TestParamInfo<StorageCase>& info) { return std::string(info.param.name); });

// A window grown to 16 MiB in the reader's 64 KiB steps zeroes each byte a
// bounded number of times: old storage is released only when the capacity
// doubles. Growing by copying the whole window at every step zeroed about
// 2 GiB here.
TEST(WipeGrowth, ZeroingIsLinearInTheSize)
{
    constexpr u64 kFinal = 16u << 20;
    constexpr u64 kStep = 64u << 10;
    QELProxyData* w = nullptr;
    ASSERT_EQ(QELProxyNewData(kStep, 100u << 20, &w), kQELError_NoErr);
    QELProxyDataSetWipe(w, 1);
    sWiped.clear();
    u64 zeroed = 0;
    int storages = 1;
    while (w->bufferSize < kFinal) {
        u8* at = nullptr;
        u32 room = 0;
        ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
        std::memset(at, 'm', room);
        ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + room), kQELError_NoErr);
        const u8* before = w->buffer;
        ASSERT_EQ(QELProxyDataSetBufferSize(w, w->bufferSize + kStep, 1), kQELError_NoErr);
        storages += w->buffer != before ? 1 : 0;
        for (const Wiped& range : sWiped)
            zeroed += range.length;
        sWiped.clear();
    }
    EXPECT_LE(zeroed, 2 * kFinal);
    EXPECT_LE(storages, 10); // 64 KiB doubled to 16 MiB
    QELProxyFreeData(w);
    sWiped.clear();
}

} // namespace
