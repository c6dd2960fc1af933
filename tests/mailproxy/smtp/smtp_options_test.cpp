// The SMTP context's options: what is stored, the fallbacks for a context
// that is not an SMTP one, and setters racing running sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_session.h"

namespace {

class SMTPOptionsTest : public MailLayerTest {};

TEST_F(SMTPOptionsTest, NewContextStartsWithTheDefaultsAndTheSettersStore)
{
    qeltest::HostedContext proxy(host, kQELProxyService_SMTP);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    QELProxyContextRef context = proxy.get();
    EXPECT_EQ(QELProxySMTPGetAuthOption(context), 2);
    EXPECT_EQ(QELProxySMTPGetKeepAlivePacketFrequency(context), 42u);
    EXPECT_EQ(QELProxySMTPGetMaximumMessageTransfers(context), 0u);

    EXPECT_EQ(QELProxySMTPSetClientIPOption(context, 0x7F000001), kQELError_NoErr);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "set client ip to: 127.0.0.1"));
    EXPECT_EQ(QELProxySMTPSetAuthOption(context, 3), kQELError_NoErr);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "set client auth option to: allow with tls"));
    EXPECT_EQ(QELProxySMTPGetAuthOption(context), 3);
    EXPECT_EQ(QELProxySMTPSetKeepAlivePacketFrequency(context, 0), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPGetKeepAlivePacketFrequency(context), 42u);
    EXPECT_EQ(QELProxySMTPSetKeepAlivePacketFrequency(context, 90), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPGetKeepAlivePacketFrequency(context), 90u);
    EXPECT_EQ(QELProxySMTPSetMaximumMessageTransfers(context, 0), kQELError_NoErr);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "set maximum message transfers to 0 (unlimited)"));
    EXPECT_EQ(QELProxySMTPSetMaximumMessageTransfers(context, 5), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPGetMaximumMessageTransfers(context), 5u);
    EXPECT_EQ(QELProxySMTPSetProxyDirection(context, 2), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPSetProxyDirection(context, 3), kQELError_BadParameters);
    const auto* smtp = reinterpret_cast<const QELProxySMTPContext*>(context);
    EXPECT_EQ(smtp->clientAddress, 0x7F000001u);
    EXPECT_EQ(smtp->proxyDirection, 2);
}

// A null context and a smaller mail context of another service are refused
// alike: the record would be read past its end.
TEST_F(SMTPOptionsTest, OtherContextsAreRefused)
{
    qeltest::HostedContext other(host, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(other.created(), kQELError_NoErr);
    for (QELProxyContextRef context : {static_cast<QELProxyContextRef>(nullptr), other.get()}) {
        EXPECT_EQ(QELProxySMTPSetClientIPOption(context, 1), kQELError_BadParameters);
        EXPECT_EQ(QELProxySMTPSetAuthOption(context, 1), kQELError_BadParameters);
        EXPECT_EQ(QELProxySMTPSetKeepAlivePacketFrequency(context, 1), kQELError_BadParameters);
        EXPECT_EQ(QELProxySMTPSetMaximumMessageTransfers(context, 1), kQELError_BadParameters);
        EXPECT_EQ(QELProxySMTPSetProxyDirection(context, 1), kQELError_BadParameters);
        EXPECT_EQ(QELProxySMTPGetAuthOption(context), 2);
        EXPECT_EQ(QELProxySMTPGetKeepAlivePacketFrequency(context), 0u);
        EXPECT_EQ(QELProxySMTPGetMaximumMessageTransfers(context), 0u);
    }
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "unable to set client ip"));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug,
                       "QELProxySMTPGetAuthOption passed an invalid proxy!!!"));
}

// Sessions share the compiled patterns; the setters take each context's
// lock while its session runs, and the session reads under it.
TEST(SMTPConcurrencyTest, SessionsRunWhileTheirOptionsChange)
{
    QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    {
        constexpr int kSessions = 8;
        std::vector<std::unique_ptr<smtptest::ScriptedSession>> sessions;
        for (int index = 0; index < kSessions; ++index)
            sessions.push_back(std::make_unique<smtptest::ScriptedSession>());
        std::string client = "EHLO client.test\r\n";
        for (int round = 0; round < 50; ++round)
            client += "MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\nRSET\r\n";
        std::atomic<int> running{kSessions};
        std::vector<QELProxyContextRef> contexts(kSessions);
        std::vector<std::thread> threads;
        for (int index = 0; index < kSessions; ++index) {
            threads.emplace_back([&, index] {
                smtptest::ScriptedSession& session = *sessions[index];
                session.configure = [&](QELProxyContextRef context) {
                    std::atomic_ref(contexts[index]).store(context);
                };
                EXPECT_EQ(session.Run(client), kQELError_NoErr);
                --running;
            });
        }
        // The setters run on whichever contexts exist meanwhile.
        while (running.load() > 0) {
            for (int index = 0; index < kSessions; ++index) {
                QELProxyContextRef context = std::atomic_ref(contexts[index]).load();
                if (context == nullptr)
                    continue;
                QELProxySMTPSetKeepAlivePacketFrequency(context, 30 + index);
                QELProxySMTPSetMaximumMessageTransfers(context, 0);
                // EHLO and RSET read it while it is set (ThreadSanitizer
                // sees a read outside the lock).
                QELProxySMTPSetAuthOption(context, kQELProxySMTPAuth_Allow);
                QELProxySMTPGetAuthOption(context);
            }
            std::this_thread::yield();
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& session : sessions)
            EXPECT_EQ(session->Replies().substr(session->Replies().size() - 8), "250 ok\r\n");
    }
    while (QELProxyLibCleanup() == kQELError_NoErr) {
    }
}

} // namespace
