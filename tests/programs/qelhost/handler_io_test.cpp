// qelhost's answers to the read, write and select events, called with
// records built from the public header over loopback TCP connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;
using qelhost::Side;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Bytes still waiting in a socket.
size_t Pending(int fd)
{
    char probe[4096];
    const ssize_t got = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

void WaitUntilReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
}

TEST(ReadEvent, TakesAtMostTheCapacityAndLeavesTheRestInTheSocket)
{
    for (const auto& [direction, side] :
         {std::pair{kQELProxyDirection_FromClient, Side::Client},
          std::pair{kQELProxyDirection_FromServer, Side::Server}}) {
        LoopbackConnection loop;
        const int peer = side == Side::Client ? loop.client.get() : loop.server.get();
        ASSERT_TRUE(SendAll(peer, "0123456789abcdefghij"));
        WaitUntilReadable(loop.sideFd(side));
        u8 bytes[16];
        std::fill(std::begin(bytes), std::end(bytes), u8{'#'});
        QELProxyEvent event = ReadEvent(direction, bytes, 8);
        ASSERT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_EQ(event.data.read.count, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), "01234567########");
        // Nothing was read ahead: the other twelve bytes are still queued.
        EXPECT_EQ(Pending(loop.sideFd(side)), 12u);
    }
}

TEST(ReadEvent, CountPresetByTheConsoleIsReplaced)
{
    LoopbackConnection loop;
    ASSERT_TRUE(SendAll(loop.client.get(), "help\r\n"));
    u8 bytes[64];
    QELProxyEvent event = ReadEvent(kQELProxyDirection_FromClient, bytes, sizeof bytes, sizeof bytes);
    ASSERT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_EQ(event.data.read.count, 6u);
}

TEST(ReadEvent, EndOfStreamGivesCountZero)
{
    LoopbackConnection loop;
    loop.client.reset();
    u8 bytes[8];
    QELProxyEvent event = ReadEvent(kQELProxyDirection_FromClient, bytes, sizeof bytes, 8);
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_EQ(event.data.read.count, 0u);
}

TEST(ReadEvent, SilenceBeyondTheTimeoutGivesWaitTimedOut)
{
    LoopbackConnection loop({.ioTimeout = 300ms});
    u8 bytes[8];
    QELProxyEvent event = ReadEvent(kQELProxyDirection_FromServer, bytes, sizeof bytes);
    const auto start = Clock::now();
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), kQELError_WaitTimedOut);
    EXPECT_GE(ElapsedMs(start), 290);
    EXPECT_LT(ElapsedMs(start), 2000);
}

TEST(ReadEvent, ResetGivesReadFailedNotTheOSCode)
{
    LoopbackConnection loop;
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(loop.client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    loop.client.reset(); // sends RST
    WaitUntilReadable(loop.sideFd(Side::Client));
    u8 bytes[8];
    QELProxyEvent event = ReadEvent(kQELProxyDirection_FromClient, bytes, sizeof bytes);
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), kQELError_ReadFailed);
}

TEST(ReadEvent, UnreachableServerReadsAsClosedAndRefusesWrites)
{
    LoopbackConnection loop({.serverReachable = false});
    u8 bytes[8];
    QELProxyEvent read = ReadEvent(kQELProxyDirection_FromServer, bytes, sizeof bytes, 8);
    EXPECT_EQ(HandleProxyEvent(&read, loop.connection.get()), 0);
    EXPECT_EQ(read.data.read.count, 0u);
    u8 text[] = "QUIT\r\n";
    std::vector<QELProxyWriteBuffer> buffers{{text, 6}};
    QELProxyEvent write = WriteEvent(kQELProxyDirection_ToServer, buffers);
    EXPECT_EQ(HandleProxyEvent(&write, loop.connection.get()), kQELError_NotConnected);
    QELProxyEvent select = SelectEvent(kQELProxyDirection_FromServer, 5000);
    EXPECT_EQ(HandleProxyEvent(&select, loop.connection.get()), 0);
    EXPECT_EQ(select.data.select.serverReadable, 1); // the read then sees the close
}

TEST(ReadEvent, BadRecordsAreRefused)
{
    LoopbackConnection loop;
    u8 bytes[8];
    QELProxyEvent wrongSide = ReadEvent(kQELProxyDirection_ToClient, bytes, sizeof bytes);
    QELProxyEvent noBuffer = ReadEvent(kQELProxyDirection_FromClient, nullptr, 8);
    QELProxyEvent noRoom = ReadEvent(kQELProxyDirection_FromClient, bytes, 0);
    for (QELProxyEvent* event : {&wrongSide, &noBuffer, &noRoom})
        EXPECT_EQ(HandleProxyEvent(event, loop.connection.get()), kQELError_BadParameters);
}

TEST(WriteEvent, BuffersArriveCompleteAndInOrderThroughASmallSendBuffer)
{
    LoopbackConnection loop;
    // Short writes: a small send buffer, and a reader that drains slowly.
    const int small = 4096;
    ASSERT_EQ(setsockopt(loop.sideFd(Side::Server), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::vector<std::string> parts;
    for (char c : std::string("ABC"))
        parts.push_back(std::string(200000, c) + std::to_string(parts.size()));
    parts.push_back(""); // an empty buffer is fine
    std::vector<QELProxyWriteBuffer> buffers;
    for (std::string& part : parts)
        buffers.push_back({reinterpret_cast<u8*>(part.data()), static_cast<u32>(part.size())});

    std::string received;
    std::thread slowReader([&] {
        char chunk[8192];
        for (;;) {
            const ssize_t got = ::recv(loop.server.get(), chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            received.append(chunk, static_cast<size_t>(got));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QELProxyEvent event = WriteEvent(kQELProxyDirection_ToServer, buffers);
    const QELError result = HandleProxyEvent(&event, loop.connection.get());
    ::shutdown(loop.sideFd(Side::Server), SHUT_WR);
    slowReader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, parts[0] + parts[1] + parts[2]);
}

TEST(WriteEvent, PeerGoneGivesWriteFailed)
{
    LoopbackConnection loop;
    loop.client.reset();
    std::string big(4 << 20, 'x');
    std::vector<QELProxyWriteBuffer> buffers{{reinterpret_cast<u8*>(big.data()),
                                              static_cast<u32>(big.size())}};
    QELProxyEvent event = WriteEvent(kQELProxyDirection_ToClient, buffers);
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), kQELError_WriteFailed);
}

TEST(WriteEvent, PeerThatNeverReadsGivesWriteFailedAfterTheTimeout)
{
    LoopbackConnection loop({.ioTimeout = 300ms});
    std::string big(16 << 20, 'x');
    std::vector<QELProxyWriteBuffer> buffers{{reinterpret_cast<u8*>(big.data()),
                                              static_cast<u32>(big.size())}};
    QELProxyEvent event = WriteEvent(kQELProxyDirection_ToClient, buffers);
    const auto start = Clock::now();
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), kQELError_WriteFailed);
    EXPECT_GE(ElapsedMs(start), 290);
    EXPECT_LT(ElapsedMs(start), 3000);
}

TEST(SelectEvent, WaitsNoLongerThanItsTimeout)
{
    LoopbackConnection loop;
    for (const u32 timeout : {0u, 250u}) {
        QELProxyEvent event = SelectEvent(0, timeout);
        const auto start = Clock::now();
        ASSERT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_EQ(event.data.select.clientReadable, 0);
        EXPECT_EQ(event.data.select.serverReadable, 0);
        EXPECT_GE(ElapsedMs(start), static_cast<long>(timeout) - 10);
        EXPECT_LT(ElapsedMs(start), static_cast<long>(timeout) + 1000);
    }
}

struct SelectCase {
    const char* name;
    bool clientBytes;
    bool serverBytes;
    u8 direction;
    u8 clientReadable;
    u8 serverReadable;
};

class SelectFlags : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectFlags, FollowTheSidesThatHaveBytes)
{
    const SelectCase& c = GetParam();
    LoopbackConnection loop;
    if (c.clientBytes) {
        ASSERT_TRUE(SendAll(loop.client.get(), "x"));
        WaitUntilReadable(loop.sideFd(Side::Client));
    }
    if (c.serverBytes) {
        ASSERT_TRUE(SendAll(loop.server.get(), "y"));
        WaitUntilReadable(loop.sideFd(Side::Server));
    }
    QELProxyEvent event = SelectEvent(c.direction, 100);
    ASSERT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_EQ(event.data.select.clientReadable, c.clientReadable);
    EXPECT_EQ(event.data.select.serverReadable, c.serverReadable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectFlags,
    ::testing::Values(SelectCase{"ClientOnEither", true, false, 0, 1, 0},
                      SelectCase{"ServerOnEither", false, true, 0, 0, 1},
                      SelectCase{"BothOnEither", true, true, 0, 1, 1},
                      SelectCase{"ClientAskedServerHas", false, true, kQELProxyDirection_FromClient, 0, 0},
                      SelectCase{"ServerAskedBothHave", true, true, kQELProxyDirection_FromServer, 0, 1}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return info.param.name; });

TEST(Stop, AWaitingReadReturnsCountZeroWhenTheConnectionIsStopped)
{
    LoopbackConnection loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        loop.connection->requestStop();
    });
    u8 bytes[8];
    QELProxyEvent event = ReadEvent(kQELProxyDirection_FromClient, bytes, sizeof bytes);
    const auto start = Clock::now();
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_EQ(event.data.read.count, 0u);
    EXPECT_LT(ElapsedMs(start), 1500);
    stopper.join();
}

} // namespace
