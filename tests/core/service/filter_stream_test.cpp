// Running a connection: stream-begin, the service's filter routine,
// stream-end, driven through the test host.
#include <gtest/gtest.h>

#include "QELproxy.h"
#include "core/service/event_dispatch.h"
#include "core/fake_services.h"
#include "harness/test_host.h"

namespace {

using qeltest::HostedContext;
using qeltest::TestHost;

class FilterStreamTest : public FakeServicesTest {
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    }
    TestHost host;
};

constexpr u32 kBegin = kQELProxyEvent_BeginStream;
constexpr u32 kEnd = kQELProxyEvent_EndStream;
constexpr u32 kRead = kQELProxyEvent_Read;
constexpr u32 kWrite = kQELProxyEvent_Write;

TEST_F(FilterStreamTest, RelaysBetweenStreamBeginAndEnd)
{
    host.ClientSends("hello, server\r\n");
    host.SetReadChunk(6);
    HostedContext proxy(host, kQELProxyService_POP3);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    EXPECT_EQ(proxy.Run(), kQELError_NoErr);
    EXPECT_EQ(host.ServerReceived(), "hello, server\r\n");
    EXPECT_EQ(host.ClientReceived(), "");
    const std::vector<u32> expected = {kBegin, kRead, kWrite, kRead, kWrite, kRead,
                                       kWrite, kRead, kEnd};
    EXPECT_EQ(host.EventTypes(), expected);
    for (const qeltest::HostEvent& event : host.Events())
        EXPECT_EQ(event.context, proxy.get());
}

TEST_F(FilterStreamTest, StreamBeginRefusalSkipsTheConnection)
{
    host.AnswerWith(kQELProxyEvent_BeginStream, kQELError_UserAbort);
    host.ClientSends("never read");
    HostedContext proxy(host, kQELProxyService_SMTP);
    EXPECT_EQ(proxy.Run(), kQELError_UserAbort);
    EXPECT_EQ(host.EventTypes(), std::vector<u32>{kBegin});
}

TEST_F(FilterStreamTest, FailingFilterSuppressesStreamEnd)
{
    fake::SetFilterBody([](QELProxyContext*) { return kQELError_NotConnected; });
    HostedContext proxy(host, kQELProxyService_IMAP4b);
    EXPECT_EQ(proxy.Run(), kQELError_NotConnected);
    EXPECT_EQ(host.EventTypes(), std::vector<u32>{kBegin});
}

TEST_F(FilterStreamTest, StreamEndAnswerIsTheResult)
{
    host.AnswerWith(kQELProxyEvent_EndStream, kQELError_WriteFailed);
    HostedContext proxy(host, kQELProxyService_OSCAR);
    EXPECT_EQ(proxy.Run(), kQELError_WriteFailed);
    EXPECT_EQ(host.EventTypes(), (std::vector<u32>{kBegin, kRead, kEnd}));
}

TEST_F(FilterStreamTest, WriteFailureEndsTheRelayWithTheHostsCode)
{
    host.ClientSends("x");
    host.AnswerWith(kQELProxyEvent_Write, kQELError_WriteFailed);
    HostedContext proxy(host, kQELProxyService_POP3);
    EXPECT_EQ(proxy.Run(), kQELError_WriteFailed);
    EXPECT_EQ(host.EventTypes(), (std::vector<u32>{kBegin, kRead, kWrite}));
}

TEST_F(FilterStreamTest, MessageWorkOnlyRunsNoConnection)
{
    HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    EXPECT_EQ(proxy.Run(), kQELError_NotAvailable);
    EXPECT_TRUE(host.Events().empty());
}

TEST_F(FilterStreamTest, ProtocolEventCarriesItsValues)
{
    int info = 0;
    QELProxyProtocolEvent seen{};
    host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
        seen = event.data.protocol;
        return kQELError_Busy;
    });
    HostedContext proxy(host, kQELProxyService_SMTP);
    EXPECT_EQ(QELProxySendProtocolEvent(proxy.get(), 3, 0x190002, 0, nullptr, &info),
              kQELError_Busy);
    EXPECT_EQ(seen.direction, 3);
    EXPECT_EQ(seen.id, 0x190002u);
    EXPECT_EQ(seen.reserved, 0u);
    EXPECT_EQ(seen.data, nullptr);
    EXPECT_EQ(seen.info, &info);
}

TEST_F(FilterStreamTest, ResponderAnswersWhatTheProxyWrote)
{
    // The relay reads only the client, so the server's answer stays queued:
    // it shows up as readable on a select.
    host.ClientSends("NOOP\r\n");
    host.OnServerWrite([](std::string_view sent) { return "OK " + std::string(sent); });
    HostedContext proxy(host, kQELProxyService_POP3);
    ASSERT_EQ(proxy.Run(), kQELError_NoErr);
    QELProxyEvent select{};
    select.type = kQELProxyEvent_Select;
    select.context = proxy.get();
    ASSERT_EQ(TestHost::Handler(&select, &host), 0);
    EXPECT_EQ(select.data.select.serverReadable, 1);
    EXPECT_EQ(select.data.select.clientReadable, 0);
}

} // namespace
