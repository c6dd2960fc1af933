// The host's accessors of read and write events.
#include <gtest/gtest.h>

#include "QELproxy.h"

namespace {

QELProxyEvent ReadEvent(u8* buffer, u32 capacity)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Read;
    event.data.read = {kQELProxyDirection_FromServer, buffer, 0, capacity};
    return event;
}

TEST(ReadEventSetBufferSize, StoresCountsUpToTheCapacity)
{
    u8 buffer[16];
    QELProxyEvent event = ReadEvent(buffer, sizeof buffer);
    EXPECT_EQ(QELProxyReadEventSetBufferSize(&event, 16), kQELError_NoErr);
    EXPECT_EQ(event.data.read.count, 16u);
    EXPECT_EQ(QELProxyReadEventSetBufferSize(&event, 0), kQELError_NoErr);
    EXPECT_EQ(event.data.read.count, 0u);

    event.data.read.count = 5;
    EXPECT_EQ(QELProxyReadEventSetBufferSize(&event, 17), kQELError_BadParameters);
    EXPECT_EQ(event.data.read.count, 5u);
    EXPECT_EQ(QELProxyReadEventSetBufferSize(nullptr, 1), kQELError_BadParameters);
}

TEST(ReadEventSetBufferSize, RefusesOtherEventsAndLeavesThemAlone)
{
    QELProxyWriteBuffer buffers[1] = {{nullptr, 7}};
    QELProxyEvent write{};
    write.type = kQELProxyEvent_Write;
    write.data.write = {kQELProxyDirection_ToClient, 1, buffers};
    const QELProxyEvent before = write;
    EXPECT_EQ(QELProxyReadEventSetBufferSize(&write, 0), kQELError_BadParameters);
    EXPECT_EQ(write.data.write.bufferCount, before.data.write.bufferCount);
    EXPECT_EQ(write.data.write.buffers, before.data.write.buffers);
}

TEST(WriteEventAccessors, EntriesInRangeOnly)
{
    u8 a[] = "abc";
    u8 b[] = "de";
    QELProxyWriteBuffer buffers[2] = {{a, 3}, {b, 2}};
    QELProxyEvent write{};
    write.type = kQELProxyEvent_Write;
    write.data.write = {kQELProxyDirection_ToServer, 2, buffers};
    EXPECT_EQ(QELProxyPeekWriteEventBuffer(&write, 0), a);
    EXPECT_EQ(QELProxyGetWriteEventBufferLength(&write, 0), 3u);
    EXPECT_EQ(QELProxyPeekWriteEventBuffer(&write, 1), b);
    EXPECT_EQ(QELProxyGetWriteEventBufferLength(&write, 1), 2u);

    EXPECT_EQ(QELProxyPeekWriteEventBuffer(&write, 2), nullptr);
    EXPECT_EQ(QELProxyGetWriteEventBufferLength(&write, 2), 0u);
    EXPECT_EQ(QELProxyPeekWriteEventBuffer(nullptr, 0), nullptr);
    EXPECT_EQ(QELProxyGetWriteEventBufferLength(nullptr, 0), 0u);

    u8 buffer[4];
    QELProxyEvent read = ReadEvent(buffer, sizeof buffer);
    EXPECT_EQ(QELProxyPeekWriteEventBuffer(&read, 0), nullptr);
    EXPECT_EQ(QELProxyGetWriteEventBufferLength(&read, 0), 0u);
}

} // namespace
