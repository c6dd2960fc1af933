// Dot-stuffing an I/O vector: every way of splitting the bytes into one to
// three segments gives the same stuffed lines; the inserted byte is one
// buffer owned once; an unstuffed vector is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/handoff/byte_stuffing.h"

namespace handofftest {
namespace {

std::string Bytes(const QELIOVec& vector)
{
    std::string bytes;
    for (u32 i = 0; i < vector.count; ++i)
        bytes.append(reinterpret_cast<const char*>(vector.items[i].data), vector.items[i].length);
    return bytes;
}

// `text` cut at `cuts` into owned segments (so that a wrong free shows under
// AddressSanitizer); every other segment is a reference into `text` when
// `mixed` is set.
QELIOVec Split(const std::string& text, const std::vector<size_t>& cuts, bool mixed)
{
    QELIOVec vector{};
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        const size_t length = ends[i] - from;
        if (mixed && i % 2 == 1) {
            EXPECT_EQ(QELIOVecAppendData(&vector, text.data() + from, static_cast<u32>(length), kQELIOVecReference),
                      0);
        } else {
            EXPECT_EQ(QELIOVecAppendDataCopy(&vector, text.data() + from, static_cast<u32>(length), 1), 0);
        }
        from = ends[i];
    }
    return vector;
}

// The inserted segments refer to one buffer holding the byte, owned by
// exactly one of them. (The message's own bytes are never one buffer seen
// twice.)
void ExpectOneSharedByte(const QELIOVec& vector, size_t insertions)
{
    std::map<const u8*, std::pair<size_t, size_t>> seen;  // uses, owning uses
    for (u32 i = 0; i < vector.count; ++i)
        if (vector.items[i].length == 1 && vector.items[i].data[0] == '.') {
            auto& [uses, owning] = seen[vector.items[i].data];
            ++uses;
            owning += vector.kinds[i] == kQELIOVecOwned ? 1 : 0;
        }
    size_t found = 0;
    for (const auto& [buffer, use] : seen)
        if (use.first == insertions) {
            ++found;
            EXPECT_EQ(use.second, 1u);
        }
    EXPECT_EQ(found, 1u);
}

TEST(ByteStuffing, EverySplitIntoUpToThreeSegmentsGivesTheSameLines)
{
    const std::string text = "A\r\n.B\r\n..C\r\n";
    const std::string stuffed = "A\r\n..B\r\n...C\r\n";
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t a = 1; a < text.size(); ++a) {
        splits.push_back({a});
        for (size_t b = a + 1; b < text.size(); ++b)
            splits.push_back({a, b});
    }
    ASSERT_EQ(splits.size(), 1u + 11u + 55u);  // 12 bytes: 11 places to cut
    for (const bool mixed : {false, true}) {
        for (const auto& cuts : splits) {
            SCOPED_TRACE(::testing::PrintToString(cuts) + (mixed ? " mixed" : " owned"));
            QELIOVec vector = Split(text, cuts, mixed);
            ASSERT_EQ(QELProxyMailByteStuffIOVecLines(&vector, '.'), 0);
            EXPECT_EQ(Bytes(vector), stuffed);
            ExpectOneSharedByte(vector, 2);
            QELFreeIOVecData(&vector);
        }
    }
}

TEST(ByteStuffing, LeadingByteOfTheVectorIsStuffedAndEmptySegmentsAreSkipped)
{
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::string stuffed;
    } const cases[] = {
        {"first byte", {".A\r\n"}, "..A\r\n"},
        {"first segment is the byte", {".", "A\r\n.\r\n"}, "..A\r\n..\r\n"},
        {"only the byte", {"."}, ".."},
        {"CR and LF in different segments", {"x\r", "\n", ".y"}, "x\r\n..y"},
        {"LF without CR", {"x\n.y\r\n"}, ""},
        {"byte not after a line end", {"a.b\r\nc.\r\n"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELIOVec vector{};
        for (const std::string& segment : c.segments)
            ASSERT_EQ(QELIOVecAppendDataCopy(&vector, segment.data(), static_cast<u32>(segment.size()), 1), 0);
        const std::string before = Bytes(vector);
        ASSERT_EQ(QELProxyMailByteStuffIOVecLines(&vector, '.'), 0);
        EXPECT_EQ(Bytes(vector), c.stuffed.empty() ? before : c.stuffed);
        QELFreeIOVecData(&vector);
    }
}

// Nothing to stuff: the vector is untouched, segment for segment, and the
// byte's buffer is freed (LeakSanitizer watches).
TEST(ByteStuffing, VectorWithoutStuffingIsLeftAsItWas)
{
    const std::string text = "A\r\nB.\r\n";
    QELIOVec vector = Split(text, {2, 5}, true);
    const u32 count = vector.count;
    const QELIOVecItem* items = vector.items;
    const u8* first = vector.items[0].data;
    ASSERT_EQ(QELProxyMailByteStuffIOVecLines(&vector, '.'), 0);
    EXPECT_EQ(vector.count, count);
    EXPECT_EQ(vector.items, items);
    EXPECT_EQ(vector.items[0].data, first);
    QELFreeIOVecData(&vector);

    QELIOVec empty{};
    EXPECT_EQ(QELProxyMailByteStuffIOVecLines(&empty, '.'), 0);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.items, nullptr);
    EXPECT_EQ(QELProxyMailByteStuffIOVecLines(nullptr, '.'), kQELError_BadParameters);
}

// Linear in the size: two hundred thousand stuffed lines in one segment.
TEST(ByteStuffing, ManyStuffedLinesInOnePass)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += ".x\r\n";
    QELIOVec vector{};
    ASSERT_EQ(QELIOVecAppendDataCopy(&vector, text.data(), static_cast<u32>(text.size()), 1), 0);
    ASSERT_EQ(QELProxyMailByteStuffIOVecLines(&vector, '.'), 0);
    EXPECT_EQ(QELIOVecCountBytes(&vector), text.size() + 200000);
    EXPECT_EQ(vector.count, 400000u);
    QELFreeIOVecData(&vector);
}

} // namespace
} // namespace handofftest
