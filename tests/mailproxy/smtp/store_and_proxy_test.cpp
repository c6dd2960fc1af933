// Store-and-proxy through the in-process host: the early acceptance while
// the server is slow to answer the end of data, the list the host saves,
// the bounce of a failure after the early answer, progress and idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproxy/common/test_seams.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/seams.h"
#include "mailproxy/smtp/smtp_session.h"
#include "mailproxy/smtp/store_and_proxy_recorder.h"

namespace {

using smtptest::ScriptedSession;
using smtptest::StatusRecorder;

constexpr u32 kStart = 1700000000;
constexpr char kEarly[] =
    "250 Requested mail action OK, message accepted (QEL Tesserand still processing locally)\r\n";
constexpr char kAccepted[] = "250 Requested mail action OK, message accepted\r\n";
constexpr char k354[] = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
constexpr char kFailed[] = "554 QEL Tesserand: Transaction failed";
constexpr char kEnvelope[] =
    "EHLO client.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n";
constexpr char kSecondRCPT[] = "RCPT TO:<carol@example.net>\r\n";
constexpr char kMessage[] = "From: alice@example.org\r\nSubject: Figures\r\n\r\nHello.\r\n";

class SMTPStoreAndProxyTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        mailtest::SetClock(1000, kStart);
        ASSERT_EQ(QELProxyLibSetEsotericOptions("store-and-proxy-delay=1"), 0);
        ASSERT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0), 0);
        for (QELProxyEventType type : {kQELProxyEvent_SMTPSaveStatus, kQELProxyEvent_SMTPBounce})
            session.host.OnEvent(type, [this](QELProxyEvent& event) {
                QELError answer = 0;
                recorder.Take(event, &answer);
                return answer;
            });
        session.host.OnEvent(kQELProxyEvent_SMTPProgress, [this](QELProxyEvent& event) {
            percents.push_back(event.data.smtpProgress.percent);
            return QELError{0};
        });
        // The server is slow: by its final reply the delay has passed, and
        // the host's idle call comes while the connection waits for it.
        session.beforeFinalReply = [this] {
            mailtest::AdvanceClock(0, advance);
            u32 next = 0;
            EXPECT_EQ(QELProxyIdle(session.context(), &next), 0);
            idleAsked.push_back(next - Now());
        };
    }

    static u32 Now() { return static_cast<u32>(QELProxyMailTestSeconds()); }

    QELError Run(const std::string& rcpts = "", const std::string& message = kMessage)
    {
        return session.Run(kEnvelope + rcpts + "DATA\r\n" + message + ".\r\nQUIT\r\n");
    }
    // The client's replies after EHLO, MAIL and the RCPTs.
    std::string AfterEnvelope(int rcpts = 1) const
    {
        const std::string replies = session.Replies();
        const size_t at = replies.find(k354);
        EXPECT_NE(at, std::string::npos) << replies;
        (void)rcpts;
        return at == std::string::npos ? std::string() : replies.substr(at);
    }

    ScriptedSession session;
    StatusRecorder recorder;
    std::vector<u16> percents;
    std::vector<u32> idleAsked;
    u32 advance = 2;
};

TEST_F(SMTPStoreAndProxyTest, SlowServerGetsTheClientAnEarlyAcceptanceAndTheListIsSaved)
{
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(AfterEnvelope(), std::string(k354) + kEarly + "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
    const auto saves = recorder.Saves();
    ASSERT_EQ(saves.size(), 2u);
    // The entry is the header block that went out, the proxy's Received first.
    EXPECT_EQ(saves[0].rfind("-- QEL TSRN 1.0 SMTP STATUS\r\nReceived: from client.test", 0), 0u)
        << saves[0];
    EXPECT_NE(saves[0].find("Subject: Figures\r\n"), std::string::npos);
    EXPECT_EQ(saves[0].find("Hello."), std::string::npos);
    EXPECT_EQ(saves[1], "");
    EXPECT_TRUE(recorder.Bounces().empty());
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
    EXPECT_EQ(session.Messages().size(), 1u);
}

struct FailureCase {
    const char* name;
    const char* rcpts;
    const char* rule;  // server prefix answered
    const char* reply; // its answer
    int nth;
    bool badSecondAction; // the host asks for an action that does not exist
    const char* bounced;
};

class SMTPStoreAndProxyFailureTest : public SMTPStoreAndProxyTest,
                                     public testing::WithParamInterface<FailureCase> {};

// After the early acceptance every failure ends as one bounce: the client,
// already answered, hears nothing more, and the list is left empty.
TEST_P(SMTPStoreAndProxyFailureTest, FailureAfterTheEarlyAcceptanceBouncesOnce)
{
    const FailureCase& c = GetParam();
    if (c.rule != nullptr)
        session.Answer(c.rule, c.reply, c.nth);
    if (c.badSecondAction)
        session.host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
            event.data.processMessage.options.action = 3;
            QELProxyMailProcessMessageOptions options = event.data.processMessage.options;
            options.action = 7;
            return QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 1, 0, &options);
        });
    Run(c.rcpts);
    const std::string after = AfterEnvelope();
    ASSERT_EQ(after.rfind(std::string(k354) + kEarly, 0), 0u) << after;
    const std::string rest = after.substr(std::string(k354).size() + std::string(kEarly).size());
    EXPECT_TRUE(rest.empty() || rest.rfind("221 ", 0) == 0) << rest;
    const auto bounces = recorder.Bounces();
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_TRUE(bounces[0].withContext);
    EXPECT_EQ(bounces[0].reply, c.bounced);
    EXPECT_EQ(bounces[0].subject, "Figures");
    EXPECT_EQ(bounces[0].recipients.front(), "bob@example.net");
    EXPECT_NE(bounces[0].headers.find("From: alice@example.org\r\n"), std::string::npos);
    EXPECT_EQ(recorder.Saves().back(), "");
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SMTPStoreAndProxyFailureTest,
    testing::Values(
        FailureCase{"DataRefused", "", ScriptedSession::kEndOfData, "554 5.7.1 no thanks\r\n", 0,
                    false, "554 5.7.1 no thanks"},
        FailureCase{"SecondGroupRCPTRefused", kSecondRCPT, "RCPT TO:<carol@example.net>",
                    "550 no such user\r\n", 2, false, "550 no such user"},
        FailureCase{"SecondGroupProcessingError", kSecondRCPT, nullptr, nullptr, 0, true, kFailed},
        FailureCase{"ServerClosesDuringTransmission", "", ScriptedSession::kEndOfData, "", 0,
                    false, kFailed}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Without a slow server, or with a header block the status text could not
// hold, the message is answered as usual and never listed.
// The host delivers the message itself inside the DATA event and finishes
// it while the server is slow: the early acceptance reaches the client from
// the host's send, and the finish ends the listed message through the same
// branch as the proxy's own deliveries (a refusal becomes one bounce).
class SMTPStoreAndProxyHostTest : public SMTPStoreAndProxyTest,
                                  public testing::WithParamInterface<const char*> {};

TEST_P(SMTPStoreAndProxyHostTest, HostDeliveryFinishedAfterTheEarlyAcceptance)
{
    const char* refusal = GetParam();
    if (refusal[0] != '\0')
        session.Answer(ScriptedSession::kEndOfData, refusal);
    session.host.OnEvent(kQELProxyEvent_Protocol, [this](QELProxyEvent& event) {
        if (event.data.protocol.id != kQELProxyProtocol_SMTP_DATA)
            return QELError{0};
        // The host is slow too: the delay has passed when its send transmits.
        mailtest::AdvanceClock(0, advance);
        const char* reply = nullptr;
        EXPECT_EQ(QELProxySMTPSendMessage(&event, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &reply), 0);
        return QELProxySMTPFinishSend(&event, nullptr);
    });
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(AfterEnvelope(),
              std::string(k354) + kEarly + "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
    EXPECT_EQ(recorder.Bounces().size(), refusal[0] != '\0' ? 1u : 0u);
    ASSERT_FALSE(recorder.Saves().empty());
    EXPECT_EQ(recorder.Saves().back(), "");
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
    EXPECT_EQ(session.Messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AcceptedOrRefused, SMTPStoreAndProxyHostTest,
                         testing::Values("", "554 no thanks\r\n"));

TEST_F(SMTPStoreAndProxyTest, MessageThatIsNotAcceptedEarlyGetsTheOrdinaryReply)
{
    struct Case {
        const char* name;
        u32 advance;
        std::string message;
        bool failureLogged;
    };
    const Case cases[] = {
        {"finished before the delay", 0, kMessage, false},
        {"marker line in the header", 2,
         "From: alice@example.org\r\n-- QEL TSRN 1.0 EOF\r\nSubject: Figures\r\n\r\nHi\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession fresh;
        advance = c.advance;
        fresh.beforeFinalReply = [&] {
            mailtest::AdvanceClock(0, advance);
            u32 next = 0;
            QELProxyIdle(fresh.context(), &next);
        };
        fresh.host.OnEvent(kQELProxyEvent_SMTPSaveStatus, [this](QELProxyEvent& event) {
            QELError answer = 0;
            recorder.Take(event, &answer);
            return answer;
        });
        ASSERT_EQ(fresh.Run(kEnvelope + std::string("DATA\r\n") + c.message + ".\r\n"), 0);
        const std::string replies = fresh.Replies();
        EXPECT_NE(replies.find(std::string(k354) + kAccepted), std::string::npos) << replies;
        EXPECT_EQ(replies.find(kEarly), std::string::npos);
        EXPECT_TRUE(recorder.Saves().empty());
        EXPECT_EQ(AnyEntryHolds("Failed to enable store-and-proxy mode. (-12000)"),
                  c.failureLogged);
    }
}

// The client's write lends its buffer to the host: an idle call from
// inside it must not touch the connection.
TEST_F(SMTPStoreAndProxyTest, IdleFromInsideTheClientWriteWaitsASecond)
{
    std::vector<u32> asked;
    session.host.OnClientWrite([&](std::string_view) {
        u32 next = 0;
        EXPECT_EQ(QELProxyIdle(session.context(), &next), 0);
        asked.push_back(next - Now());
        return std::string();
    });
    ASSERT_EQ(Run(), 0);
    ASSERT_FALSE(asked.empty());
    for (u32 seconds : asked)
        EXPECT_EQ(seconds, 1u);
}

// Percent stays within 1..99 and rises over a two-group send; idle asks for
// 3 s while a message is on its way and 11 s once the transaction is over.
TEST_F(SMTPStoreAndProxyTest, ProgressRisesWhileTransmittingAndIdleSlowsDownAfter)
{
    advance = 3;
    ASSERT_EQ(Run(kSecondRCPT), 0);
    ASSERT_GE(percents.size(), 2u);
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], 1);
        EXPECT_LE(percents[i], 99);
        if (i > 0) {
            EXPECT_GE(percents[i], percents[i - 1]);
        }
    }
    EXPECT_GT(percents.back(), percents.front());
    EXPECT_EQ(idleAsked, (std::vector<u32>{3, 3}));
    u32 next = 0;
    ASSERT_EQ(QELProxyIdle(session.context(), &next), 0);
    EXPECT_EQ(next - Now(), 11u);
    EXPECT_EQ(session.smtp()->progress.event.data.smtpProgress.phase, 0u);
}

} // namespace
