// The two connection views on the mail context, the BAD back-off, the host
// events the frame raises itself, and reading numbers out of matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "core/service/tuning_options.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/frame/proxy.h"
#include "imap/frame/frame_fixture.h"

using namespace QELProxy;

namespace {

std::vector<unsigned> gSlept;

void RecordSleep(unsigned seconds)
{
    gSlept.push_back(seconds);
}

class IMAPConnectionTest : public IMAPFrameTest {
protected:
    void SetUp() override
    {
        IMAPFrameTest::SetUp();
        gSlept.clear();
        previous = SetBADResponseSleeper(RecordSleep);
    }
    void TearDown() override
    {
        SetBADResponseSleeper(previous);
        IMAPFrameTest::TearDown();
    }
    BADResponseSleepProc previous = nullptr;
};

TEST_F(IMAPConnectionTest, TenFreeBADsThenAPauseGrowingByATenthUpToSixSeconds)
{
    IMAPClientConnection client(*mail);
    for (int i = 0; i < 10; ++i)
        client.DelayBADResponse();
    EXPECT_TRUE(gSlept.empty());
    EXPECT_EQ(client.BADResponseDelay(), 0u);

    // The delay each pause leaves for the next one.
    std::vector<uint32_t> delays;
    for (int i = 0; i < 9; ++i) {
        client.DelayBADResponse();
        delays.push_back(client.BADResponseDelay());
    }
    EXPECT_EQ(delays,
              (std::vector<uint32_t>{1100, 1210, 1331, 1464, 1610, 1771, 1948, 2142, 2356}));
    EXPECT_EQ(gSlept, (std::vector<unsigned>{1, 1, 1, 1, 1, 1, 1, 1, 2}));
    EXPECT_TRUE(Logged("Delaying BAD response by 2 seconds"));
    for (int i = 0; i < 20; ++i)
        client.DelayBADResponse();
    EXPECT_EQ(client.BADResponseDelay(), 6000u);
    EXPECT_EQ(gSlept.back(), 6u);
    EXPECT_EQ(client.FreeBADResponses(), 0u);
}

TEST_F(IMAPConnectionTest, DecreaseResetsARunningDelayAndKeepsZero)
{
    IMAPClientConnection client(*mail);
    client.DecreaseBADResponseDelay();
    EXPECT_EQ(client.BADResponseDelay(), 0u);
    for (int i = 0; i < 10; ++i)
        client.DelayBADResponse();
    client.DecreaseBADResponseDelay();
    EXPECT_EQ(client.BADResponseDelay(), 0u);

    // From 5550 the next delay is capped at 6000; an OK brings it to 1000.
    for (int i = 0; i < 19; ++i)
        client.DelayBADResponse();
    EXPECT_EQ(client.BADResponseDelay(), 6000u);
    client.DecreaseBADResponseDelay();
    EXPECT_EQ(client.BADResponseDelay(), 1000u);
    // Copies keep the state at the time of the copy and never change ours.
    IMAPClientConnection copy(client);
    copy.DelayBADResponse();
    EXPECT_EQ(client.BADResponseDelay(), 1000u);
    EXPECT_EQ(client.FreeBADResponses(), 0u);
}

TEST_F(IMAPConnectionTest, EachSideSendsAndFlushesOnlyItsOwnBuffer)
{
    IMAPClientConnection client(*mail);
    IMAPServerConnection server(*mail);
    EXPECT_EQ(client.WriteDirection(), kQELProxyDirection_ToClient);
    EXPECT_EQ(client.ReadSide(), 1);
    EXPECT_EQ(server.WriteDirection(), kQELProxyDirection_ToServer);
    EXPECT_EQ(server.ReadSide(), 3);

    client.Send("* OK to client\r\n");
    server.Send("a1 NOOP\r\n");
    server.Flush();
    EXPECT_EQ(Writes(kQELProxyDirection_ToServer), std::vector<std::string>{"a1 NOOP\r\n"});
    EXPECT_TRUE(Writes(kQELProxyDirection_ToClient).empty());
    IMAPClientConnection copy(client);
    EXPECT_EQ(copy.Flush_nothrow(), 0);
    EXPECT_EQ(Writes(kQELProxyDirection_ToClient),
              std::vector<std::string>{"* OK to client\r\n"});
    EXPECT_EQ(Writes(kQELProxyDirection_ToServer).size(), 1u);
}

TEST_F(IMAPConnectionTest, AFailedWriteThrowsTheClassOfItsCode)
{
    host.AnswerWith(kQELProxyEvent_Write, -11989);
    IMAPServerConnection server(*mail);
    server.Send("a1 NOOP\r\n");
    EXPECT_THROW(server.Flush(), QELWriteFailedException);
    server.Send("a2 NOOP\r\n");
    EXPECT_EQ(server.Flush_nothrow(), -11989);

    // A send that fills the buffer writes it out and fails on the spot.
    const std::string block(kQELProxyMailOutputBufferSize + 1, 'x');
    try {
        server.Send(block);
        ADD_FAILURE() << "no exception";
    } catch (const QELNetworkException& e) {
        EXPECT_EQ(e.code(), -11989);
        EXPECT_EQ(e.loc().rfind("SendBytes:", 0), 0u);
    }
}

TEST_F(IMAPConnectionTest, ConsumeDropsTheBytesBeforeTheCursor)
{
    host.ClientSends("a1 NOOP\r\na2 NOOP\r\n");
    IMAPClientConnection client(*mail);
    QELProxyMailMatch line{};
    ASSERT_EQ(QELProxyMailReadBuffer(proxy->get(), 1, 9, &line), 0);
    client.ConsumeReadBuffer();
    const QELProxyData* window = client.ReadBuffer();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->cursor, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(window->buffer + window->dataOffset), 9),
              "a2 NOOP\r\n");
}

QELProxyMailMatch MatchOver(QELProxyData& window, std::string_view text)
{
    window.buffer = reinterpret_cast<u8*>(const_cast<char*>(text.data()));
    window.dataOffset = 0;
    window.dataLength = text.size();
    return {0, static_cast<i64>(text.size()), 1, &window};
}

TEST(IMAPMatchValue, NumbersAboveThirtyTwoBitsAreRefusedNotSaturated)
{
    QELProxyData window{};
    const QELProxyMailMatch unset{-1, -1, 0, nullptr};
    EXPECT_EQ(AsUInt32(unset), 0u);
    EXPECT_EQ(AsString(unset), "");

    const struct {
        const char* text;
        uint32_t value;
    } rows[] = {{"0042", 42}, {"0", 0}, {"4294967295", 4294967295u},
                {"00000000004294967295", 4294967295u}, {" 7x", 7}, {"", 0}, {"abc", 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(AsUInt32(MatchOver(window, row.text)), row.value) << row.text;
        EXPECT_EQ(AsString(MatchOver(window, row.text)), row.text);
    }
    for (const char* text : {"4294967296", "99999999999", "18446744073709551617"})
        EXPECT_THROW(AsUInt32(MatchOver(window, text)), QELMatchNotFoundException) << text;
}

// Logging and event dispatch need nothing of a context header but the SDK
// context, the handler and the user value: the cache's cleanup and
// self-test build such headers.
TEST_F(IMAPConnectionTest, AZeroFilledHeaderLogsAndDispatches)
{
    QELProxyContext header{};
    header.sdkContext = proxy->sdk();
    header.handler = &qeltest::TestHost::Handler;
    header.userValue = &host;
    entries.clear();
    _qelProxyLogStandard(&header, "cache: %s", "hello");
    EXPECT_TRUE(Logged("cache: hello"));

    QELProxyEvent event{};
    event.type = kQELProxyEvent_Select;
    event.context = reinterpret_cast<QELProxyContextRef>(&header);
    const size_t before = host.Count(kQELProxyEvent_Select);
    EXPECT_EQ(QELProxyLibCallEventHandler(&header, header.handler, header.userValue, &event), 0);
    EXPECT_EQ(host.Count(kQELProxyEvent_Select), before + 1);
}

// Unlike the core's dispatcher, SendEvent adds no journal node of its own.
TEST_F(IMAPConnectionTest, SendEventCallsTheHandlerOnceWithoutJournalBookkeeping)
{
    struct Probe : Proxy {
        using Proxy::Proxy;
        void FilterStream() override {}
        void Raise(QELProxyEvent& event) { SendEvent(event); }
    } probe(mail->header);

    QELProxyEvent event{};
    event.type = kQELProxyEvent_Select;
    event.context = proxy->get();
    const size_t nodes = recorder.Nodes().size();
    probe.Raise(event);
    EXPECT_EQ(host.Count(kQELProxyEvent_Select), 1u);
    EXPECT_EQ(recorder.Nodes().size(), nodes);
    ASSERT_EQ(QELProxyLibCallEventHandler(&mail->header, mail->header.handler,
                                          mail->header.userValue, &event), 0);
    EXPECT_GT(recorder.Nodes().size(), nodes);

    host.AnswerWith(kQELProxyEvent_Select, -11086);
    EXPECT_THROW(probe.Raise(event), QELSocketsTimedOutException);
    host.AnswerWith(kQELProxyEvent_Select, -11974);
    EXPECT_THROW(probe.Raise(event), QELMatchNotFoundException);
}

TEST_F(IMAPConnectionTest, PassthroughReturnsAtOnceAndTouchesNeitherSide)
{
    const size_t events = host.Events().size();
    PassthroughProxy passthrough(mail->header);
    passthrough.FilterStream();
    long idle = 5;
    passthrough.Idle(idle);
    EXPECT_EQ(idle, 5);
    EXPECT_EQ(host.Events().size(), events);
}

// The text options are snapshots: one taken stays valid while another
// thread replaces or resets the option.
TEST_F(IMAPConnectionTest, TextOptionsAreReadAsSnapshots)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("header-query='X-Query';"), 0);
    const QELProxyOptionText query = QELProxyGetEsotericText(kQELProxyOption_HeaderQuery);
    ASSERT_NE(query, nullptr);
    QELProxyResetEsotericTexts();
    EXPECT_EQ(*query, "X-Query");
    EXPECT_EQ(QELProxyGetEsotericText(kQELProxyOption_HeaderQuery), nullptr);
}

} // namespace
