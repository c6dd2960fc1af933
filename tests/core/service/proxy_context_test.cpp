// Creating and freeing contexts, the Peek accessors, log levels and idle.
#include <gtest/gtest.h>

#include "QELproxy.h"
#include "QELsdk.h"
#include "core/service/service_registry.h"
#include "core/fake_services.h"
#include "harness/test_host.h"
#include "core/log_capture.h"

namespace {

using qeltest::HostedContext;
using qeltest::TestHost;

class ProxyContextTest : public FakeServicesTest {
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELFreeContext(sdk);
        FakeServicesTest::TearDown();
    }

    QELContext* sdk = nullptr;
    TestHost host;
};

TEST_F(ProxyContextTest, EveryRowByItsPort)
{
    struct Case {
        u16 service;
        u16 served;
        const char* name;
    };
    const Case cases[] = {
        {25, 25, "SMTP"},   {110, 110, "POP3"},          {143, 144, "IMAP4b"},
        {144, 144, "IMAP4b"}, {15990, 15990, "Debug"},    {65535, 65535, "MsgWorkOnly"},
        {5190, 5190, "OSCAR"}, {4443, 4443, "OSCARDC"},
    };
    for (const Case& c : cases) {
        HostedContext proxy(host, c.service);
        ASSERT_EQ(proxy.created(), kQELError_NoErr) << c.service;
        EXPECT_EQ(QELProxyPeekService(proxy.get()), c.served);
        EXPECT_STREQ(QELProxyPeekServiceName(proxy.get()), c.name);
        EXPECT_EQ(QELProxyPeekContext(proxy.get()), proxy.sdk());
        EXPECT_EQ(QELProxyPeekMemoryMgr(proxy.get()), QELPeekContextMemoryMgr(proxy.sdk()));
        EXPECT_EQ(QELProxyPeekEventHandler(proxy.get()), &TestHost::Handler);
        EXPECT_EQ(QELProxyPeekUserValue(proxy.get()), &host);
        EXPECT_EQ(QELProxyPeekLogLevel(proxy.get()), kQELProxyLogLevel_Standard);
    }
}

TEST_F(ProxyContextTest, NewIMAPOptionChoosesTheRowOf143)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("new-imap=0"), 0);
    HostedContext classic(host, 143);
    ASSERT_EQ(classic.created(), kQELError_NoErr);
    EXPECT_EQ(QELProxyPeekService(classic.get()), 143);
    EXPECT_STREQ(QELProxyPeekServiceName(classic.get()), "IMAP4");
}

TEST_F(ProxyContextTest, RefusedArguments)
{
    const auto marker = reinterpret_cast<QELProxyContextRef>(0x1);
    QELProxyContextRef out = marker;
    EXPECT_EQ(QELProxyNewContext(sdk, 80, &TestHost::Handler, nullptr, &out),
              kQELError_UnknownService);
    EXPECT_EQ(out, marker);
    EXPECT_EQ(QELProxyNewContext(nullptr, 25, &TestHost::Handler, nullptr, &out),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyNewContext(sdk, 25, nullptr, nullptr, &out), kQELError_BadParameters);
    EXPECT_EQ(out, marker);
    EXPECT_EQ(QELProxyNewContext(sdk, 25, &TestHost::Handler, nullptr, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxyFreeContext(nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyFilterStream(nullptr), kQELError_BadParameters);

    // A null user value is fine.
    ASSERT_EQ(QELProxyNewContext(sdk, 25, &TestHost::Handler, nullptr, &out), kQELError_NoErr);
    EXPECT_EQ(QELProxyPeekUserValue(out), nullptr);
    EXPECT_EQ(QELProxyFreeContext(out), kQELError_NoErr);
}

TEST_F(ProxyContextTest, FailingServiceLeavesNoContext)
{
    fake::FailNewContext(kQELError_OutOfMemory);
    QELProxyContextRef out = reinterpret_cast<QELProxyContextRef>(0x1);
    EXPECT_EQ(QELProxyNewContext(sdk, 110, &TestHost::Handler, nullptr, &out),
              kQELError_OutOfMemory);
    EXPECT_EQ(out, nullptr); // and nothing leaks (the sanitizer build checks)
}

TEST_F(ProxyContextTest, RowWithoutItsLayerRefusesContexts)
{
    QELProxyRegisterService(kQELProxyService_OSCAR, nullptr);
    QELProxyContextRef out = nullptr;
    EXPECT_EQ(QELProxyNewContext(sdk, 5190, &TestHost::Handler, nullptr, &out),
              kQELError_NotAvailable);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ProxyContextTest, IdleDefaultsAndTheSMTPRoutine)
{
    u32 next = 0;
    EXPECT_EQ(QELProxyIdle(nullptr, &next), kQELError_NoErr);
    EXPECT_EQ(next, 0x7fffffffu);
    EXPECT_EQ(QELProxyIdle(nullptr, nullptr), kQELError_NoErr);

    HostedContext pop3(host, 110);
    next = 0;
    EXPECT_EQ(QELProxyIdle(pop3.get(), &next), kQELError_NoErr);
    EXPECT_EQ(next, 0x7fffffffu);

    HostedContext smtp(host, 25);
    EXPECT_EQ(QELProxyIdle(smtp.get(), &next), kQELError_NoErr);
    EXPECT_EQ(next, 1234u);
    EXPECT_EQ(QELProxyIdle(smtp.get(), nullptr), kQELError_NoErr); // a slot of its own
}

class PeekOnNullTest : public LogCapture {};

TEST_F(PeekOnNullTest, EveryPeekNamesItself)
{
    EXPECT_EQ(QELProxyPeekUserValue(nullptr), nullptr);
    EXPECT_EQ(Only(), "QELProxyPeekUserValue passed an invalid proxy!!!");
    EXPECT_EQ(QELProxyPeekEventHandler(nullptr), nullptr);
    EXPECT_EQ(Only(), "QELProxyPeekEventHandler passed an invalid proxy!!!");
    EXPECT_EQ(QELProxyPeekServiceName(nullptr), nullptr);
    EXPECT_EQ(Only(), "QELProxyPeekServiceName passed an invalid proxy!!!");
    EXPECT_EQ(QELProxyPeekService(nullptr), 0);
    EXPECT_EQ(Only(), "QELProxyPeekService passed an invalid proxy!!!");
    EXPECT_EQ(QELProxyPeekMemoryMgr(nullptr), nullptr);
    EXPECT_EQ(Only(), "QELProxyPeekMemoryMgr passed an invalid proxy!!!");
    EXPECT_EQ(QELProxyPeekContext(nullptr), nullptr);
    EXPECT_EQ(Only(), "QELProxyPeekContext passed an invalid proxy!!!");
}

TEST_F(PeekOnNullTest, LogLevelSlotsByHandle)
{
    LogEverything();
    EXPECT_EQ(QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_Debug), 0);
    EXPECT_EQ(QELProxyPeekLogLevel(kQELProxyGlobalLogLevel), kQELProxyLogLevel_Debug);
    EXPECT_EQ(Only(), "setting global log level to: debug");

    EXPECT_EQ(QELProxySetLogLevel(nullptr, kQELProxyLogLevel_None), 0);
    EXPECT_EQ(QELProxyPeekLogLevel(nullptr), kQELProxyLogLevel_None);
    EXPECT_EQ(Only(), "setting library log level to: none");

    EXPECT_EQ(QELProxySetLogLevel(&context, kQELProxyLogLevel_DebugData), 0);
    EXPECT_EQ(QELProxyPeekLogLevel(&context), kQELProxyLogLevel_DebugData);
    EXPECT_EQ(Only(), "setting log level to: debug and data");
    EXPECT_EQ(entries.size(), 0u);
}

} // namespace
