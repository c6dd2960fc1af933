#include "core/buffers/iovec.h"

#include "QELerrors.h"
#include "QELsdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

struct IOVecDeleter {
    void operator()(QELIOVec* v) const { QELFreeIOVec(v); }
};
using IOVec = std::unique_ptr<QELIOVec, IOVecDeleter>;

IOVec NewIOVec()
{
    IOVec v(QELNewIOVec());
    EXPECT_TRUE(v);
    return v;
}

const u8* Bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

// The vector's bytes, read without flattening it.
std::string Content(const QELIOVec* v)
{
    std::string out;
    for (u32 i = 0; i < v->count; ++i)
        out.append(reinterpret_cast<const char*>(v->items[i].data), v->items[i].length);
    return out;
}

u8* OwnedCopy(const std::string& s)
{
    auto* p = static_cast<u8*>(std::malloc(s.size() ? s.size() : 1));
    std::memcpy(p, s.data(), s.size());
    return p;
}

// Vectors of references built by hand, for layouts the library itself never
// makes (empty segments, unmerged touching references).
IOVec HandBuiltReferences(const std::vector<std::pair<const char*, u32>>& segments)
{
    IOVec v = NewIOVec();
    v->count = static_cast<u32>(segments.size());
    // Room for growth as the vector's own functions would leave it.
    const size_t slots = std::max<size_t>(64, segments.size());
    v->items = static_cast<QELIOVecItem*>(std::calloc(slots, sizeof(QELIOVecItem)));
    v->kinds = static_cast<i32*>(std::calloc(slots, sizeof(i32)));
    for (size_t i = 0; i < segments.size(); ++i)
        v->items[i] = {Bytes(segments[i].first), segments[i].second, 0};
    return v;
}

IOVec HandBuilt(const std::vector<std::string>& segments, std::vector<std::string>& storage)
{
    storage = segments;
    std::vector<std::pair<const char*, u32>> references;
    for (const std::string& s : storage)
        references.emplace_back(s.c_str(), static_cast<u32>(s.size()));
    return HandBuiltReferences(references);
}

TEST(IOVec, TouchingReferencesMerge)
{
    const char* text = "0123456789";
    IOVec v = NewIOVec();
    ASSERT_EQ(QELIOVecAppendData(v.get(), text, 3, kQELIOVecReference), 0);
    ASSERT_EQ(QELIOVecAppendData(v.get(), text + 3, 3, kQELIOVecReference), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(v.get(), text + 6, 4, 0), 0);
    ASSERT_EQ(v->count, 1u);
    EXPECT_EQ(v->items[0].data, Bytes(text));
    EXPECT_EQ(v->items[0].length, 10u);

    // A reference that does not touch starts a new segment.
    ASSERT_EQ(QELIOVecAppendData(v.get(), text, 2, kQELIOVecReference), 0);
    EXPECT_EQ(v->count, 2u);
    EXPECT_EQ(Content(v.get()), "012345678901");
}

TEST(IOVec, OwnedBytesMergeWithAFollowingReference)
{
    u8* buffer = OwnedCopy("headbody");
    IOVec v = NewIOVec();
    ASSERT_EQ(QELIOVecAppendData(v.get(), buffer + 4, 4, kQELIOVecReference), 0);
    ASSERT_EQ(QELIOVecInsertData(v.get(), 0, buffer, 4, kQELIOVecOwned), 0);
    ASSERT_EQ(v->count, 1u);
    EXPECT_EQ(v->items[0].data, buffer);
    EXPECT_EQ(v->items[0].length, 8u);
    EXPECT_EQ(v->kinds[0], kQELIOVecOwned); // released with the vector
}

TEST(IOVec, EmptySegmentsAreNeverStored)
{
    IOVec v = NewIOVec();
    QELIOVecItem item{OwnedCopy(""), 0, 0};
    ASSERT_EQ(QELIOVecAppendDataItem(v.get(), &item, kQELIOVecOwned), 0);
    EXPECT_EQ(item.data, nullptr); // released (the leak checker would see it otherwise)
    EXPECT_EQ(v->count, 0u);
    ASSERT_EQ(QELIOVecAppendDataCopy(v.get(), "x", 0, 1), 0);
    ASSERT_EQ(QELIOVecAppendFormattedData(v.get(), "%s", ""), 0);
    EXPECT_EQ(v->count, 0u);
}

// Segments the crypto layer allocated go back to it (the leak checker sees
// any that do not).
TEST(IOVec, SDKSegmentsAreReleasedByTheCryptoLayer)
{
    IOVec v = NewIOVec();
    for (int i = 0; i < 3; ++i) {
        void* block = QELNewData(QELGetDefaultMemoryMgr(), 16);
        ASSERT_NE(block, nullptr);
        std::memcpy(block, "sdk-owned-bytes!", 16);
        ASSERT_EQ(QELIOVecAppendData(v.get(), block, 16, kQELIOVecOwnedBySDK), 0);
    }
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELIOVecPeekData(v.get(), &data, &length), 0); // flattening releases them
    EXPECT_EQ(length, 48u);
    EXPECT_EQ(v->kinds[0], kQELIOVecOwned);

    QELIOVecAppendData(v.get(), QELNewData(QELGetDefaultMemoryMgr(), 4), 4, kQELIOVecOwnedBySDK);
    u8* claimed = nullptr;
    ASSERT_EQ(QELIOVecClaimData(v.get(), &claimed, &length), 0);
    EXPECT_EQ(length, 52u);
    std::free(claimed);
    QELFreeIOVecMem(nullptr, kQELIOVecOwnedBySDK);
}

TEST(IOVec, BadArguments)
{
    QELIOVecItem item{nullptr, 3, 0};
    IOVec v = NewIOVec();
    EXPECT_EQ(QELIOVecAppendDataItem(v.get(), &item, 0), kQELError_BadParameters);
    EXPECT_EQ(QELIOVecAppendData(nullptr, "x", 1, 0), kQELError_BadParameters);
    EXPECT_EQ(QELIOVecAppendIOVec(v.get(), v.get()), kQELError_BadParameters);
    u8* data = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELIOVecClaimData(v.get(), nullptr, &length), kQELError_BadParameters);
    EXPECT_EQ(QELIOVecClaimData(nullptr, &data, &length), kQELError_BadParameters);
    QELFreeIOVec(nullptr);
    QELFreeIOVecData(nullptr);
}

TEST(IOVec, InsertionPositionsAndFormatting)
{
    IOVec v = NewIOVec();
    ASSERT_EQ(QELIOVecAppendDataCopy(v.get(), "world", 5, 1), 0);
    ASSERT_EQ(QELIOVecInsertDataCopy(v.get(), 0, "hello ", 6, 1), 0);
    ASSERT_EQ(QELIOVecInsertFormattedData(v.get(), 99, "%c%d", '!', 42), 0); // clamped
    ASSERT_EQ(QELIOVecAppendFormattedData(v.get(), " %s", "end"), 0);
    EXPECT_EQ(Content(v.get()), "hello world!42 end");
    EXPECT_EQ(QELIOVecCountBytes(v.get()), 18u);
    for (u32 i = 0; i < v->count; ++i)
        EXPECT_EQ(v->kinds[i], kQELIOVecOwned);
}

TEST(IOVec, MovingAVectorClampsTheIndexAndMovesTheReserve)
{
    IOVec destination = NewIOVec();
    IOVec source = NewIOVec();
    QELIOVecAppendDataCopy(destination.get(), "ab", 2, 1);
    QELIOVecAppendDataCopy(source.get(), "cd", 2, 1);
    QELIOVecAppendData(source.get(), "ef", 2, kQELIOVecReference);
    source->reserve = QELNewIOVec();
    QELIOVecAppendDataCopy(source->reserve, "kept", 4, 1);

    ASSERT_EQ(QELIOVecInsertIOVec(destination.get(), 1000, source.get()), 0);
    EXPECT_EQ(Content(destination.get()), "abcdef");
    EXPECT_EQ(destination->count, 3u); // moved segments are not merged
    EXPECT_EQ(destination->kinds[2], kQELIOVecReference);
    EXPECT_EQ(source->count, 0u);
    EXPECT_EQ(source->items, nullptr);
    EXPECT_EQ(source->reserve, nullptr);
    ASSERT_NE(destination->reserve, nullptr);
    EXPECT_EQ(Content(destination->reserve), "kept");

    // A second reserve is appended to the one destination already has.
    source->reserve = QELNewIOVec();
    QELIOVecAppendDataCopy(source->reserve, "more", 4, 1);
    ASSERT_EQ(QELIOVecInsertIOVec(destination.get(), 0, source.get()), 0);
    EXPECT_EQ(Content(destination->reserve), "keptmore");
    EXPECT_EQ(destination->reserve->reserve, nullptr);
}

TEST(IOVec, ReferencingAnotherVectorKeepsItsOrder)
{
    const char* text = "0123456789";
    IOVec destination = NewIOVec();
    QELIOVecAppendData(destination.get(), text + 5, 5, kQELIOVecReference);
    IOVec source = NewIOVec();
    // Its first segment ends where destination's first segment begins; its
    // second must still come in between.
    QELIOVecAppendData(source.get(), text, 5, kQELIOVecReference);
    QELIOVecAppendDataCopy(source.get(), "zz", 2, 1);
    ASSERT_EQ(QELIOVecInsertIOVecCopy(destination.get(), 0, source.get(), 0), 0);
    EXPECT_EQ(Content(destination.get()), "01234zz56789");
    EXPECT_EQ(Content(source.get()), "01234zz");
    for (u32 i = 0; i < destination->count; ++i)
        EXPECT_EQ(destination->kinds[i], kQELIOVecReference);

    // The last segment may merge forward.
    IOVec tail = NewIOVec();
    QELIOVecAppendData(tail.get(), text + 3, 2, kQELIOVecReference);
    IOVec target = NewIOVec();
    QELIOVecAppendDataCopy(target.get(), "<", 1, 1);
    QELIOVecAppendData(target.get(), text + 5, 5, kQELIOVecReference);
    ASSERT_EQ(QELIOVecInsertIOVecCopy(target.get(), 1, tail.get(), 0), 0);
    EXPECT_EQ(target->count, 2u);
    EXPECT_EQ(Content(target.get()), "<3456789");

    // A copy is one owned segment; an empty source adds nothing.
    IOVec copied = NewIOVec();
    ASSERT_EQ(QELIOVecAppendIOVecCopy(copied.get(), source.get(), 1), 0);
    ASSERT_EQ(copied->count, 1u);
    EXPECT_EQ(copied->kinds[0], kQELIOVecOwned);
    EXPECT_EQ(Content(copied.get()), "01234zz");
    IOVec empty = NewIOVec();
    ASSERT_EQ(QELIOVecAppendIOVecCopy(copied.get(), empty.get(), 1), 0);
    ASSERT_EQ(QELIOVecAppendIOVecCopy(copied.get(), empty.get(), 0), 0);
    EXPECT_EQ(copied->count, 1u);

    // A vector may reference itself.
    ASSERT_EQ(QELIOVecAppendIOVecCopy(copied.get(), copied.get(), 0), 0);
    EXPECT_EQ(Content(copied.get()), "01234zz01234zz");
}

TEST(IOVec, FindBufferAcrossSegments)
{
    std::vector<std::string> storage;
    IOVec v = HandBuilt({"xxab", "c", "", "dexab", "cdz"}, storage);
    u32 item = 99, offset = 99;
    ASSERT_TRUE(QELIOVecFindBuffer(v.get(), 0, 0, Bytes("abcde"), 5, &item, &offset));
    EXPECT_EQ(item, 0u);
    EXPECT_EQ(offset, 2u);
    // From a later position (normalised from segment 0): the second occurrence.
    ASSERT_TRUE(QELIOVecFindBuffer(v.get(), 0, 5, Bytes("abcd"), 4, &item, &offset));
    EXPECT_EQ(item, 3u);
    EXPECT_EQ(offset, 3u);
    item = offset = 77;
    EXPECT_FALSE(QELIOVecFindBuffer(v.get(), 0, 5, Bytes("abcde"), 5, &item, &offset));
    EXPECT_EQ(item, 77u); // untouched
    ASSERT_TRUE(QELIOVecFindBuffer(v.get(), 0, 4, Bytes(""), 0, &item, &offset));
    EXPECT_EQ(item, 1u);
    EXPECT_EQ(offset, 0u);

    QELIOVecNormalizeOffset(v.get(), 0, 5, &item, &offset);
    EXPECT_EQ(item, 3u);
    EXPECT_EQ(offset, 0u);
    QELIOVecNormalizeOffset(v.get(), 1, 100, &item, &offset);
    EXPECT_EQ(item, 5u);
    EXPECT_EQ(offset, 91u);
}

TEST(IOVec, StartsAndEndsWith)
{
    std::vector<std::string> storage;
    IOVec v = HandBuilt({"ab", "c\r", "\n", ""}, storage);
    EXPECT_TRUE(QELIOVecEndsWith(v.get(), Bytes("\r\n"), 2));
    EXPECT_TRUE(QELIOVecEndsWith(v.get(), Bytes("abc\r\n"), 5));
    EXPECT_FALSE(QELIOVecEndsWith(v.get(), Bytes("xabc\r\n"), 6));
    EXPECT_FALSE(QELIOVecEndsWith(v.get(), Bytes("b\n"), 2));
    EXPECT_TRUE(QELIOVecEndsWith(v.get(), nullptr, 0));

    EXPECT_TRUE(QELIOVecStartsWith(v.get(), 0, Bytes("abc"), 3));
    EXPECT_TRUE(QELIOVecStartsWith(v.get(), 1, Bytes("bc\r\n"), 4));
    EXPECT_FALSE(QELIOVecStartsWith(v.get(), 1, Bytes("bc\r\nx"), 5));
    EXPECT_TRUE(QELIOVecStartsWith(v.get(), 5, Bytes(""), 0));
    EXPECT_FALSE(QELIOVecStartsWith(v.get(), 6, Bytes(""), 0));
}

TEST(IOVec, PeekFlattensOnlyWhenNeeded)
{
    const char* text = "0123456789";
    IOVec v = NewIOVec();
    const u8* data = Bytes("x");
    u32 length = 9;
    ASSERT_EQ(QELIOVecPeekData(v.get(), &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    // Touching references in a hand-built layout merge without copying.
    IOVec touching = HandBuiltReferences({{text, 4}, {text + 4, 6}});
    ASSERT_EQ(QELIOVecPeekData(touching.get(), &data, &length), 0);
    EXPECT_EQ(touching->count, 1u);
    EXPECT_EQ(data, Bytes(text));
    EXPECT_EQ(length, 10u);

    QELIOVecAppendData(v.get(), text, 4, kQELIOVecReference);
    QELIOVecAppendDataCopy(v.get(), "--", 2, 1);
    ASSERT_EQ(QELIOVecPeekData(v.get(), &data, nullptr), 0);
    ASSERT_EQ(v->count, 1u);
    EXPECT_EQ(v->kinds[0], kQELIOVecOwned);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "0123--");
}

TEST(IOVec, EmitHandsOverTheSegment)
{
    IOVec v = NewIOVec();
    const u8* data = nullptr;
    u32 length = 7;
    i32 kind = 7;
    ASSERT_EQ(QELIOVecEmitBuffer(v.get(), 0, &data, &length, &kind), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kind, 0);

    QELIOVecAppendDataCopy(v.get(), "owned", 5, 1);
    ASSERT_EQ(QELIOVecEmitBuffer(v.get(), 0, &data, &length, &kind), 0);
    EXPECT_EQ(kind, kQELIOVecOwned);
    EXPECT_EQ(v->kinds[0], kQELIOVecReference);
    EXPECT_EQ(v->count, 1u);
    QELFreeIOVecMem(const_cast<u8*>(data), kind);

    // A reference into a reserve comes out as an owned copy.
    QELFreeIOVecData(v.get());
    u8* kept = OwnedCopy("reserved");
    QELIOVecAppendData(v.get(), kept, 8, kQELIOVecOwned);
    QELIOVecAppendData(v.get(), kept + 2, 3, kQELIOVecReference);
    ASSERT_EQ(QELIOVecReserveAndClear(v.get()), 0);
    EXPECT_EQ(v->count, 0u);
    QELIOVecAppendData(v.get(), kept + 2, 3, kQELIOVecReference);
    ASSERT_EQ(QELIOVecEmitBuffer(v.get(), 1, &data, &length, &kind), 0);
    EXPECT_EQ(kind, kQELIOVecOwned);
    EXPECT_NE(data, kept + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "ser");
    EXPECT_EQ(v->count, 0u);
    QELFreeIOVecMem(const_cast<u8*>(data), kind);
}

TEST(IOVec, ClaimHandsOverOrCopies)
{
    IOVec v = NewIOVec();
    u8* data = reinterpret_cast<u8*>(1);
    u32 length = 1;
    ASSERT_EQ(QELIOVecClaimData(v.get(), &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    u8* owned = OwnedCopy("abc");
    QELIOVecAppendData(v.get(), owned, 3, kQELIOVecOwned);
    ASSERT_EQ(QELIOVecClaimData(v.get(), &data, &length), 0);
    EXPECT_EQ(data, owned);
    EXPECT_EQ(v->kinds[0], kQELIOVecReference);
    std::free(data);

    QELFreeIOVecData(v.get());
    QELIOVecAppendData(v.get(), "xyz", 3, kQELIOVecReference);
    ASSERT_EQ(QELIOVecClaimData(v.get(), &data, &length), 0);
    EXPECT_NE(data, Bytes("xyz"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "xyz");
    std::free(data);
}

TEST(IOVec, ReserveKeepsBuffersAlive)
{
    IOVec keeper = NewIOVec();
    IOVec source = NewIOVec();
    u8* owned = OwnedCopy("payload");
    QELIOVecAppendData(source.get(), owned, 7, kQELIOVecOwned);
    QELIOVecAppendData(source.get(), "ref", 3, kQELIOVecReference);
    ASSERT_EQ(QELIOVecAddIOVecToReserve(keeper.get(), source.get()), 0);
    EXPECT_EQ(source->count, 0u);
    EXPECT_EQ(source->reserve, nullptr);
    ASSERT_NE(keeper->reserve, nullptr);
    EXPECT_EQ(keeper->count, 0u);
    // References into the kept buffer stay valid while keeper lives.
    QELIOVecAppendData(keeper.get(), owned + 3, 4, kQELIOVecReference);
    EXPECT_EQ(Content(keeper.get()), "load");
    ASSERT_EQ(QELIOVecAllocBuffers(keeper.get()), 0);
    EXPECT_EQ(keeper->kinds[0], kQELIOVecOwned);
    EXPECT_NE(keeper->items[0].data, owned + 3);
}

// Thousands of random insertions, moves, copies and flattenings against a
// std::string, checking content and layout after each step.
TEST(IOVec, RandomOperationsAgreeWithAString)
{
    std::mt19937 rng(7);
    std::string backing(4096, '\0');
    for (char& c : backing)
        c = static_cast<char>('a' + rng() % 4);
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };

    IOVec v = NewIOVec();
    std::string model;
    u32 nextRef = 0; // consecutive references exercise merging
    auto bytePosition = [&](u32 index) {
        u64 at = 0;
        for (u32 i = 0; i < std::min(index, v->count); ++i)
            at += v->items[i].length;
        return static_cast<size_t>(at);
    };

    for (int step = 0; step < 4000; ++step) {
        const u32 index = pick(v->count + 2);
        const size_t at = bytePosition(index);
        const u32 length = pick(40);
        u32 start = pick(static_cast<u32>(backing.size()) - 40);
        if (rng() % 2) {
            start = nextRef % (static_cast<u32>(backing.size()) - 40);
        }
        nextRef = start + length;
        const std::string piece = backing.substr(start, length);
        switch (pick(8)) {
        case 0:
        case 1:
            ASSERT_EQ(QELIOVecInsertData(v.get(), index, backing.data() + start, length, 0), 0);
            model.insert(at, piece);
            break;
        case 2:
            ASSERT_EQ(QELIOVecInsertDataCopy(v.get(), index, piece.data(), length, 1), 0);
            model.insert(at, piece);
            break;
        case 3:
            ASSERT_EQ(QELIOVecInsertFormattedData(v.get(), index, "<%d>", step), 0);
            model.insert(at, "<" + std::to_string(step) + ">");
            break;
        case 4: {
            IOVec other = NewIOVec();
            QELIOVecAppendDataCopy(other.get(), piece.data(), length, 1);
            QELIOVecAppendData(other.get(), backing.data(), 3, 0);
            ASSERT_EQ(QELIOVecInsertIOVec(v.get(), index, other.get()), 0);
            model.insert(at, piece + backing.substr(0, 3));
            EXPECT_EQ(other->count, 0u);
            break;
        }
        case 5: {
            IOVec other = NewIOVec();
            QELIOVecAppendData(other.get(), backing.data() + start, length, 0);
            QELIOVecAppendData(other.get(), backing.data() + start + length, 5, 0);
            QELIOVecAppendData(other.get(), "#", 1, 0); // outlives `other`
            ASSERT_EQ(QELIOVecInsertIOVecCopy(v.get(), index, other.get(), rng() % 2), 0);
            model.insert(at, backing.substr(start, length + 5) + "#");
            break;
        }
        case 6:
            if (step % 10 == 0) {
                const u8* data = nullptr;
                u32 size = 0;
                ASSERT_EQ(QELIOVecPeekData(v.get(), &data, &size), 0);
                ASSERT_LE(v->count, 1u);
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(data), size), model);
            }
            break;
        default: {
            // Searches agree with the model.
            const size_t from = model.empty() ? 0 : pick(static_cast<u32>(model.size()));
            const std::string needle = backing.substr(pick(4000), 1 + pick(4));
            u32 item = 0, offset = 0;
            const bool found = QELIOVecFindBuffer(v.get(), 0, static_cast<u32>(from),
                                                  Bytes(needle.c_str()),
                                                  static_cast<u32>(needle.size()), &item, &offset);
            const size_t expected = model.find(needle, from);
            ASSERT_EQ(found, expected != std::string::npos) << step;
            if (found) {
                ASSERT_EQ(bytePosition(item) + offset, expected) << step;
            }
            EXPECT_EQ(QELIOVecEndsWith(v.get(), Bytes(needle.c_str()),
                                       static_cast<u32>(needle.size())),
                      model.size() >= needle.size() &&
                          model.compare(model.size() - needle.size(), needle.size(),
                                        needle) == 0);
            EXPECT_EQ(QELIOVecStartsWith(v.get(), static_cast<u32>(from),
                                         Bytes(needle.c_str()),
                                         static_cast<u32>(needle.size())),
                      model.compare(from, needle.size(), needle) == 0);
        }
        }
        ASSERT_EQ(Content(v.get()), model) << "step " << step;
        ASSERT_EQ(QELIOVecCountBytes(v.get()), model.size());
        for (u32 i = 0; i < v->count; ++i) {
            ASSERT_GT(v->items[i].length, 0u);
            ASSERT_EQ(v->items[i].reserved, 0u);
            ASSERT_TRUE(v->kinds[i] == 0 || v->kinds[i] == 1);
        }
        if (model.size() > 20000) { // start over now and then
            QELFreeIOVecData(v.get());
            model.clear();
        }
    }
}

} // namespace
