#include "core/buffers/byte_window.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct WindowDeleter {
    void operator()(QELProxyData* w) const { QELProxyFreeData(w); }
};
using Window = std::unique_ptr<QELProxyData, WindowDeleter>;

Window MakeWindow(u64 size, u64 maximum)
{
    QELProxyData* w = nullptr;
    EXPECT_EQ(QELProxyNewData(size, maximum, &w), kQELError_NoErr);
    return Window(w);
}

// Writes text behind the data through the window's own calls.
void Append(QELProxyData* w, const std::string& text)
{
    u8* at = nullptr;
    u32 room = 0;
    ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
    ASSERT_GE(room, text.size());
    std::memcpy(at, text.data(), text.size());
    ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + text.size()), kQELError_NoErr);
}

std::string Data(const QELProxyData* w)
{
    return std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset), w->dataLength);
}

const u8* Bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

TEST(ByteWindow, NewWindowIsEmpty)
{
    Window w = MakeWindow(16, 64);
    ASSERT_TRUE(w);
    EXPECT_NE(w->buffer, nullptr);
    EXPECT_EQ(w->bufferSize, 16u);
    EXPECT_EQ(w->maxBufferSize, 64u);
    EXPECT_EQ(w->dataOffset + w->dataLength + w->cursor + w->growthStep, 0u);
    EXPECT_EQ(QELProxyNewData(1, 1, nullptr), kQELError_BadParameters);
    QELProxyFreeData(nullptr);
}

TEST(ByteWindow, FullBufferRefusesThenCompactsAfterConsuming)
{
    Window w = MakeWindow(16, 64);
    Append(w.get(), "0123456789abcdef");
    u8* at = reinterpret_cast<u8*>(1);
    u32 room = 99;
    EXPECT_EQ(QELProxyDataWriteBuffer(w.get(), &at, &room), kQELError_BufferTooSmall);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(room, 0u);

    w->cursor = 4;
    QELProxyDataDeleteToCursor(w.get());
    EXPECT_EQ(w->dataOffset, 4u); // consuming moves no bytes
    EXPECT_EQ(w->cursor, 0u);
    ASSERT_EQ(QELProxyDataWriteBuffer(w.get(), &at, &room), kQELError_NoErr);
    EXPECT_EQ(w->dataOffset, 0u);
    EXPECT_EQ(room, 4u);
    EXPECT_EQ(at, w->buffer + 12);
    EXPECT_EQ(Data(w.get()), "456789abcdef");
}

TEST(ByteWindow, ConsumingEverythingReturnsToOffsetZero)
{
    Window w = MakeWindow(16, 64);
    Append(w.get(), "abc");
    w->cursor = 3;
    QELProxyDataDeleteToCursor(w.get());
    EXPECT_EQ(w->dataLength, 0u);
    EXPECT_EQ(w->dataOffset, 0u);
    QELProxyDataDeleteToCursor(nullptr);
}

TEST(ByteWindow, SetBufferSizeLimits)
{
    struct Case {
        u64 size;
        u8 adjust;
        QELError result;
        u64 bufferSize;
    };
    // Window of 16 bytes, maximum 64, holding 10 bytes at offset 4.
    const Case cases[] = {
        {100, 0, kQELError_BufferTooSmall, 16}, // above the maximum
        {100, 1, 0, 64},                        // adjusted to the maximum
        {5, 0, kQELError_BufferTooSmall, 16},   // below the data length
        {5, 1, 0, 10},                          // adjusted to the data length
        {32, 0, 0, 32},
        {12, 0, 0, 12}, // data no longer fit at offset 4: moved to 0
    };
    for (const Case& c : cases) {
        Window w = MakeWindow(16, 64);
        Append(w.get(), "xxxx0123456789");
        w->cursor = 4;
        QELProxyDataDeleteToCursor(w.get());
        w->cursor = 2;
        EXPECT_EQ(QELProxyDataSetBufferSize(w.get(), c.size, c.adjust), c.result) << c.size;
        EXPECT_EQ(w->bufferSize, c.bufferSize) << c.size;
        EXPECT_EQ(Data(w.get()), "0123456789") << c.size;
        EXPECT_EQ(w->cursor, 2u);
        EXPECT_LE(w->dataOffset + w->dataLength, w->bufferSize);
    }
}

TEST(ByteWindow, AdjustDoesNotShrinkTowardsALowerMaximum)
{
    // A maximum below the current size is no reason to grow "to the maximum".
    Window w = MakeWindow(32, 16);
    EXPECT_EQ(QELProxyDataSetBufferSize(w.get(), 40, 1), kQELError_BufferTooSmall);
    EXPECT_EQ(w->bufferSize, 32u);
}

TEST(ByteWindow, SetSizeBeyondTheBufferIsRefused)
{
    Window w = MakeWindow(8, 8);
    EXPECT_EQ(QELProxyDataSetSize(w.get(), 9), kQELError_BufferTooSmall);
    EXPECT_EQ(w->dataLength, 0u);
    EXPECT_EQ(QELProxyDataSetSize(w.get(), 8), kQELError_NoErr);
}

TEST(ByteWindow, SetSizePastTheEndReplacesTheDataAtZero)
{
    Window w = MakeWindow(16, 16);
    Append(w.get(), "0123456789");
    w->cursor = 6;
    QELProxyDataDeleteToCursor(w.get());
    ASSERT_EQ(w->dataOffset, 6u);
    ASSERT_EQ(QELProxyDataSetSize(w.get(), 12), kQELError_NoErr);
    EXPECT_EQ(w->dataOffset, 0u);
    EXPECT_EQ(w->dataLength, 12u);
    EXPECT_EQ(Data(w.get()).substr(0, 4), "6789");
}

TEST(ByteWindow, LoweringTheMaximumShrinksAndKeepsTheData)
{
    Window w = MakeWindow(64, 64);
    Append(w.get(), std::string(50, '-') + "0123456789");
    w->cursor = 50;
    QELProxyDataDeleteToCursor(w.get());
    ASSERT_EQ(QELProxyDataSetMaxBufferSize(w.get(), 32), kQELError_NoErr);
    EXPECT_EQ(w->maxBufferSize, 32u);
    EXPECT_EQ(w->bufferSize, 32u);
    EXPECT_EQ(w->dataOffset, 22u);
    EXPECT_EQ(Data(w.get()), "0123456789");

    // Below the data length: the data end at their own length.
    ASSERT_EQ(QELProxyDataSetMaxBufferSize(w.get(), 4), kQELError_NoErr);
    EXPECT_EQ(w->dataOffset, 0u);
    EXPECT_EQ(w->bufferSize, 10u);
    EXPECT_EQ(Data(w.get()), "0123456789");
}

TEST(ByteWindow, CreatedAboveItsMaximum)
{
    // The maximum is not checked at creation; a compaction then trims the
    // buffer to the data, and an adjusting resize brings it to the maximum.
    Window w = MakeWindow(16, 8);
    Append(w.get(), "0123456789abcdef");
    w->cursor = 10;
    QELProxyDataDeleteToCursor(w.get());
    u8* at = nullptr;
    u32 room = 0;
    EXPECT_EQ(QELProxyDataWriteBuffer(w.get(), &at, &room), kQELError_BufferTooSmall);
    EXPECT_EQ(w->bufferSize, 6u);
    EXPECT_EQ(Data(w.get()), "abcdef");
    ASSERT_EQ(QELProxyDataSetBufferSize(w.get(), 8192, 1), kQELError_NoErr);
    ASSERT_EQ(QELProxyDataWriteBuffer(w.get(), &at, &room), kQELError_NoErr);
    EXPECT_EQ(room, 2u);
}

TEST(ByteWindow, DeleteFromOffset)
{
    struct Case {
        u64 offset, count, cursorBefore;
        const char* left;
        u64 cursorAfter;
    };
    const Case cases[] = {
        {10, 5, 11, "0123456789", 10}, // cut at the end; cursor inside moves to the start
        {2, 3, 8, "0156789ab", 5},     // cursor behind moves back
        {2, 3, 1, "0156789ab", 1},     // cursor before stays
        {12, 1, 3, "0123456789ab", 3}, // at the end: nothing
        {40, 1, 3, "0123456789ab", 3},
        {0, 12, 12, "", 0},
    };
    for (const Case& c : cases) {
        Window w = MakeWindow(16, 16);
        Append(w.get(), "0123456789ab");
        w->cursor = c.cursorBefore;
        QELProxyDataDeleteFromOffset(w.get(), c.offset, c.count);
        EXPECT_EQ(Data(w.get()), c.left) << c.offset << "+" << c.count;
        EXPECT_EQ(w->cursor, c.cursorAfter) << c.offset << "+" << c.count;
    }
}

TEST(ByteWindow, Searches)
{
    Window w = MakeWindow(32, 32);
    Append(w.get(), "--xyz\r\nab\r\nab\r\n");
    w->cursor = 2;
    QELProxyDataDeleteToCursor(w.get()); // data: "xyz\r\nab\r\nab\r\n"
    const u8* crlf = Bytes("\r\n");
    struct Case {
        i64 start;
        const char* needle;
        i64 length;
        i64 first;
    };
    const Case cases[] = {
        {0, "\r\n", 2, 3},  {4, "\r\n", 2, 7},  {0, "xyz", 3, 0},
        {1, "xyz", 3, -1},  {-1, "x", 1, -1},   {0, "x", 0, -1},
        {12, "\n", 1, 12},  {13, "\n", 1, -1},  {400, "\n", 1, -1},
        {11, "\r\n", 2, 11}, {12, "\r\nX", 3, -1}, // longer than what is left
    };
    for (const Case& c : cases)
        EXPECT_EQ(QELProxyDataFindBufferOffset(w.get(), c.start, Bytes(c.needle), c.length),
                  c.first)
            << c.start << " " << c.needle;

    EXPECT_EQ(QELProxyDataFindLastBufferOffset(w.get(), 0, crlf, 2), 11);
    EXPECT_EQ(QELProxyDataFindLastBufferOffset(w.get(), 0, Bytes("ab"), 2), 9);
    EXPECT_EQ(QELProxyDataFindLastBufferOffset(w.get(), 10, Bytes("ab"), 2), -1);
    EXPECT_EQ(QELProxyDataFindLastBufferOffset(w.get(), 99, Bytes("ab"), 2), -1);

    EXPECT_EQ(QELProxyDataCountMatches(w.get(), 0, crlf, 2), 3u);
    EXPECT_EQ(QELProxyDataCountMatches(w.get(), 4, crlf, 2), 2u);
    EXPECT_EQ(QELProxyDataCountMatches(w.get(), 0, crlf, 0), 0u);

    // Matches do not overlap.
    Window v = MakeWindow(8, 8);
    Append(v.get(), "aaaaa");
    EXPECT_EQ(QELProxyDataCountMatches(v.get(), 0, Bytes("aa"), 2), 2u);
}

// A reader's loop: grow in steps, append pieces, consume lines. Content survives.
TEST(ByteWindow, ReaderLoopKeepsEveryByte)
{
    Window w = MakeWindow(8, 4096);
    std::string sent, received;
    for (int i = 0; i < 300; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        sent += line;
        u8* at = nullptr;
        u32 room = 0;
        while (QELProxyDataWriteBuffer(w.get(), &at, &room) != kQELError_NoErr ||
               room < line.size()) {
            ASSERT_EQ(QELProxyDataSetBufferSize(w.get(), w->bufferSize + 8, 1), kQELError_NoErr);
        }
        Append(w.get(), line);
        const i64 end = QELProxyDataFindBufferOffset(w.get(), w->cursor,
                                                     Bytes("\r\n"), 2);
        if (i % 3 == 2 && end >= 0) {
            w->cursor = static_cast<u64>(end) + 2;
            received += Data(w.get()).substr(0, w->cursor);
            QELProxyDataDeleteToCursor(w.get());
        }
    }
    received += Data(w.get());
    EXPECT_EQ(received, sent);
    EXPECT_LE(w->bufferSize, 4096u);
}

} // namespace
