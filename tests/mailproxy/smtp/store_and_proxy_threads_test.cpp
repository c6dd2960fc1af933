// Store-and-proxy with the host's idle calls on a thread of their own: the
// early acceptance goes out while the connection waits for a slow server,
// and never while the connection itself works (the ThreadSanitizer build
// checks that the two never touch the connection at once).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/seams.h"
#include "mailproxy/smtp/smtp_session.h"
#include "mailproxy/smtp/store_and_proxy_recorder.h"

namespace {

using smtptest::ScriptedSession;
using smtptest::StatusRecorder;

constexpr char kEarly[] =
    "250 Requested mail action OK, message accepted (QEL Tesserand still processing locally)\r\n";

class SMTPStoreAndProxyThreadsTest : public MailLayerTest {};

TEST_F(SMTPStoreAndProxyThreadsTest, IdleOnAnotherThreadAnswersTheClientWhileTheServerIsSlow)
{
    mailtest::SetClock(1000, 1700000000);
    ASSERT_EQ(QELProxyLibSetEsotericOptions("store-and-proxy-delay=1"), 0);
    StatusRecorder recorder;
    ASSERT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0), 0);
    ScriptedSession session;
    for (QELProxyEventType type : {kQELProxyEvent_SMTPSaveStatus, kQELProxyEvent_SMTPBounce})
        session.host.OnEvent(type, [&recorder](QELProxyEvent& event) {
            QELError answer = 0;
            recorder.Take(event, &answer);
            return answer;
        });
    std::atomic<QELProxyContextRef> running{nullptr};
    std::atomic<bool> done{false};
    bool earlyWhileWaiting = false;
    // The server's final reply is slow: the connection waits in its read
    // until the client has heard from the idle thread (bounded).
    session.beforeFinalReply = [&] {
        mailtest::AdvanceClock(0, 2);
        running.store(session.context());
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (session.ClientReceived().find(kEarly) == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        earlyWhileWaiting = session.ClientReceived().find(kEarly) != std::string::npos;
    };
    std::thread idler([&] {
        while (!done.load()) {
            if (QELProxyContextRef context = running.load()) {
                u32 next = 0;
                QELProxyIdle(context, &next);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const QELError result = session.Run(
        "EHLO client.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
        "DATA\r\nSubject: slow\r\n\r\nHello.\r\n.\r\nQUIT\r\n");
    done.store(true);
    idler.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(earlyWhileWaiting);
    const std::string replies = session.Replies();
    EXPECT_EQ(replies.substr(replies.find("354 ")),
              std::string("354 Start mail input; end with <CRLF>.<CRLF>\r\n") + kEarly +
                  "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
    EXPECT_TRUE(recorder.Bounces().empty());
    ASSERT_EQ(recorder.Saves().size(), 2u);
    EXPECT_EQ(recorder.Saves().back(), "");
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
}

} // namespace
