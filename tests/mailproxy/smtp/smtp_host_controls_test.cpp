// The host's calls inside the DATA protocol event, through the in-process
// host against a scripted server: its own deliveries, refusals and the
// client's one final reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/seams.h"
#include "mailproxy/smtp/smtp_session.h"

namespace {

using smtptest::ScriptedSession;
using DATAHandler = std::function<QELError(QELProxyEvent& event)>;

constexpr char kEnvelope[] =
    "EHLO client.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
    "RCPT TO:<carol@example.net>\r\nRCPT TO:<dave@example.net>\r\n";
constexpr char kMessage[] = "Subject: hi\r\n\r\nHello.\r\n";
constexpr char k354[] = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
constexpr char kAborted[] = "451 Requested action aborted: error in processing\r\n";

class SMTPHostControlsTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        mailtest::SetClock(1000, 1700000000);
    }
};

QELProxyProtocol_SMTP_DATA_Info& Info(QELProxyEvent& event)
{
    return *static_cast<QELProxyProtocol_SMTP_DATA_Info*>(event.data.protocol.info);
}

// Runs one message to three recipients; `onData` answers the DATA event.
// Reply events are answered 0.
QELError RunMessage(ScriptedSession& session, const DATAHandler& onData,
                    const std::string& after = {})
{
    session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
        return event.data.protocol.id == kQELProxyProtocol_SMTP_DATA ? onData(event) : QELError{0};
    });
    return session.Run(std::string(kEnvelope) + "DATA\r\n" + kMessage + ".\r\n" + after);
}

// What the client heard after the 354.
std::string AfterGoAhead(const ScriptedSession& session)
{
    const std::string all = session.ClientReceived();
    const size_t at = all.find(k354);
    return at == std::string::npos ? "<no 354>" : all.substr(at + sizeof k354 - 1);
}

// The server's input after the DATA handler's own RSET.
std::string ServerAfterReset(const ScriptedSession& session)
{
    const std::string all = session.ServerReceived();
    const size_t at = all.find("RSET\r\n");
    return at == std::string::npos ? "<no RSET>" : all.substr(at + 6);
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

const char* Send(QELProxyEvent& event, const QELProxySMTPRecipient** recipients, u32 count,
                 QELError expected = 0)
{
    const char* reply = nullptr;
    EXPECT_EQ(QELProxySMTPSendMessage(&event, nullptr, 0, recipients, count, nullptr, 0, nullptr, 0,
                                      &reply),
              expected);
    return reply;
}

// Every DATA-event road ends in exactly one final reply to the client: the
// text after the 354 is compared whole.
TEST_F(SMTPHostControlsTest, TakenOverMessageGetsExactlyOneFinalReply)
{
    struct Case {
        const char* name;
        DATAHandler onData;
        std::string client;  // after the 354
        std::string server;  // after the DATA handler's RSET; "<message>" stands for what DATA carried
        std::string refuseSecondCarol; // a reply for the host send's RCPT to carol
    };
    std::string handedOut;
    const Case cases[] = {
        {"block temporary without text, finish without reply",
         [](QELProxyEvent& e) {
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, nullptr, 1), 0);
             return QELProxySMTPFinishSend(&e, nullptr);
         },
         "454 QEL Tesserand: Blocked by policy\r\n", "RSET\r\n", ""},
        {"block permanent with text",
         [](QELProxyEvent& e) {
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, "first", 1), 0);
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, "not this one", 0), 0);
             return QELProxySMTPFinishSend(&e, nullptr);
         },
         "554 not this one\r\n", "RSET\r\n", ""},
        {"send to two of three, finish without reply",
         [&](QELProxyEvent& e) {
             QELProxySMTPRecipient* all = Info(e).recipients;
             const QELProxySMTPRecipient* two[] = {&all[0], nullptr, &all[2]};
             handedOut = Send(e, two, 3);
             EXPECT_EQ(Info(e).sent, 1);
             return QELProxySMTPFinishSend(&e, nullptr);
         },
         "250 Requested mail action OK\r\n",
         "RSET\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
         "RCPT TO:<dave@example.net>\r\nDATA\r\n<message>RSET\r\n",
         ""},
        {"send refused at RCPT, finish without reply",
         [&](QELProxyEvent& e) {
             handedOut = Send(e, nullptr, 0);
             EXPECT_EQ(Info(e).sent, 0);
             return QELProxySMTPFinishSend(&e, nullptr);
         },
         "451 QEL Tesserand error during processing\r\n",
         "RSET\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
         "RCPT TO:<carol@example.net>\r\nRSET\r\n",
         "550 no such user\r\n"},
        {"send of empty bytes of the host's own",
         [](QELProxyEvent& e) {
             const char* reply = nullptr;
             EXPECT_EQ(QELProxySMTPSendMessage(&e, "", 0, nullptr, 0, nullptr, 0, nullptr, 0, &reply), 0);
             return QELProxySMTPFinishSend(&e, nullptr);
         },
         "250 Requested mail action OK\r\n",
         "RSET\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
         "RCPT TO:<carol@example.net>\r\nRCPT TO:<dave@example.net>\r\nDATA\r\n<message>RSET\r\n",
         ""},
        {"finish with the host's reply",
         [](QELProxyEvent& e) { return QELProxySMTPFinishSend(&e, "250 kept for later"); },
         "250 kept for later\r\n", "RSET\r\n", ""},
        {"finish twice",
         [](QELProxyEvent& e) {
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, nullptr, 1), 0);
             EXPECT_EQ(QELProxySMTPFinishSend(&e, nullptr), 0);
             EXPECT_EQ(QELProxySMTPFinishSend(&e, "250 again"), kQELError_BadParameters);
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, nullptr, 0), kQELError_BadParameters);
             EXPECT_EQ(Send(e, nullptr, 0, kQELError_BadParameters), nullptr);
             return QELError{0};
         },
         "454 QEL Tesserand: Blocked by policy\r\n", "RSET\r\n", ""},
        {"blocked and answered 0 without finish",
         [](QELProxyEvent& e) { return QELProxySMTPBlockMessage(&e, nullptr, 0); },
         "554 QEL Tesserand: Blocked by policy\r\n", "RSET\r\n", ""},
        {"sent and answered 0 without finish",
         [](QELProxyEvent& e) {
             Send(e, nullptr, 0);
             return QELError{0};
         },
         "250 Requested mail action OK\r\n",
         "RSET\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
         "RCPT TO:<carol@example.net>\r\nRCPT TO:<dave@example.net>\r\nDATA\r\n<message>RSET\r\n",
         ""},
        {"non-zero after a finished takeover",
         [](QELProxyEvent& e) {
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, nullptr, 1), 0);
             EXPECT_EQ(QELProxySMTPFinishSend(&e, nullptr), 0);
             return QELError{-12345};
         },
         "454 QEL Tesserand: Blocked by policy\r\n", "RSET\r\n", ""},
        {"non-zero after an unfinished takeover",
         [](QELProxyEvent& e) {
             EXPECT_EQ(QELProxySMTPBlockMessage(&e, nullptr, 1), 0);
             return QELError{-12345};
         },
         kAborted, "RSET\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handedOut.clear();
        ScriptedSession session;
        if (!c.refuseSecondCarol.empty())
            session.Answer("RCPT TO:<carol", c.refuseSecondCarol, 2);
        EXPECT_EQ(RunMessage(session, c.onData, "QUIT\r\n"), kQELError_NoErr);
        EXPECT_EQ(AfterGoAhead(session),
                  c.client + "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
        std::string server = c.server;
        const size_t at = server.find("<message>");
        if (at != std::string::npos) {
            ASSERT_EQ(session.Messages().size(), 1u);
            server.replace(at, 9, session.Messages()[0]);
        }
        EXPECT_EQ(ServerAfterReset(session), server + "QUIT\r\n");
        if (!c.refuseSecondCarol.empty()) {
            EXPECT_EQ(handedOut, "550 no such user");
        }
        // The proxy did none of its own processing.
        EXPECT_EQ(session.host.Count(kQELProxyEvent_ProcessMessage), 0u);
    }
}

// The host's own bytes go out with CR LF line ends and dot-stuffed, after
// the Received header and the processed marker; the reply event is raised
// for the send, and its non-zero answer becomes the send's result.
TEST_F(SMTPHostControlsTest, HostBytesAreNormalisedAndTheReplyIsRaised)
{
    for (const QELError replyAnswer : {QELError{0}, QELError{-12345}}) {
        SCOPED_TRACE(replyAnswer);
        ScriptedSession session;
        std::vector<std::string> replies;
        QELError result = 1;
        std::string handed = "unset";
        session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
            if (event.data.protocol.id == kQELProxyProtocol_SMTP_Reply) {
                replies.emplace_back(static_cast<const char*>(event.data.protocol.data));
                return replyAnswer;
            }
            if (event.data.protocol.id != kQELProxyProtocol_SMTP_DATA)
                return QELError{0};
            static const char kOwn[] = "Subject: own\n\n.hidden\nline\r\n..two\rlast";
            const char* reply = "unset";
            result = QELProxySMTPSendMessage(&event, kOwn, sizeof kOwn - 1, nullptr, 0,
                                             reinterpret_cast<const u8*>("host@example.org"), 16,
                                             reinterpret_cast<const u8*>("BODY=8BITMIME"), 13,
                                             &reply);
            handed = reply != nullptr ? reply : "<null>";
            return QELProxySMTPFinishSend(&event, "250 host reply");
        });
        EXPECT_EQ(session.Run(std::string(kEnvelope) + "DATA\r\n" + kMessage + ".\r\n"), kQELError_NoErr);
        EXPECT_EQ(replies, std::vector<std::string>{"250 accepted"});
        EXPECT_EQ(result, replyAnswer);
        EXPECT_EQ(handed, replyAnswer == 0 ? "250 accepted" : "<null>");
        // The server took the message: the client hears so either way.
        EXPECT_EQ(AfterGoAhead(session), "250 Requested mail action OK\r\n");
        ASSERT_EQ(session.Messages().size(), 1u);
        const std::string& sent = session.Messages()[0];
        EXPECT_EQ(sent.rfind("Received: from client.test\r\n  by proxy.test (QEL Tesserand service);\r\n", 0), 0u)
            << sent;
        const size_t marker = sent.find("X-QEL-Tesserand: processed;\r\n\tby proxy.test on ");
        ASSERT_NE(marker, std::string::npos);
        EXPECT_EQ(sent.substr(sent.find("\r\n", marker + 30) + 2),
                  "Subject: own\r\n\r\n..hidden\r\nline\r\n...two\r\nlast\r\n.\r\n");
        EXPECT_NE(ServerAfterReset(session).find("MAIL FROM:<host@example.org> BODY=8BITMIME\r\n"),
                  std::string::npos);
    }
}

// Envelope texts that would add a command line, and events that are not the
// DATA event being handled now, give -12000 with nothing sent; the message
// then takes its usual road.
TEST_F(SMTPHostControlsTest, UnsafeEnvelopeAndWrongEventsAreRefused)
{
    ScriptedSession session;
    QELProxyEvent copy{};
    std::vector<QELError> results;
    const auto bytes = [](const char* text) { return reinterpret_cast<const u8*>(text); };
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
        // A copy of the DATA event's record, after that event ended.
        const char* reply = nullptr;
        results.push_back(QELProxySMTPSendMessage(&copy, "x", 1, nullptr, 0, nullptr, 0, nullptr, 0, &reply));
        results.push_back(QELProxySMTPFinishSend(&copy, nullptr));
        results.push_back(QELProxySMTPBlockMessage(&event, nullptr, 0));
        event.data.processMessage.options.action = 3;
        return QELError{0};
    });
    const DATAHandler onData = [&](QELProxyEvent& event) {
        copy = event;
        const char* reply = "unset";
        results.push_back(QELProxySMTPSendMessage(&event, nullptr, 0, nullptr, 0,
                                                  bytes("a@b\r\nRCPT TO:<evil@x>"), 21, nullptr, 0, &reply));
        EXPECT_EQ(reply, nullptr);
        QELProxySMTPRecipient evil = Info(event).recipients[0];
        evil.parameters = const_cast<u8*>(bytes("NOTIFY=NEVER\nRCPT TO:<evil@x>"));
        evil.parametersLength = 29;
        const QELProxySMTPRecipient* list[] = {&evil};
        results.push_back(QELProxySMTPSendMessage(&event, nullptr, 0, list, 1, nullptr, 0, nullptr, 0, &reply));
        results.push_back(QELProxySMTPSendMessage(&event, nullptr, 0, nullptr, 0, nullptr, 0,
                                                  bytes("SIZE=1\0x"), 8, &reply));
        results.push_back(QELProxySMTPSendMessage(&event, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
        QELProxyEvent other = event;
        other.data.protocol.id = kQELProxyProtocol_SMTP_RCPT;
        results.push_back(QELProxySMTPFinishSend(&other, nullptr));
        other = event;
        other.type = kQELProxyEvent_ProcessMessage;
        results.push_back(QELProxySMTPBlockMessage(&other, nullptr, 0));
        results.push_back(QELProxySMTPFinishSend(nullptr, nullptr));
        EXPECT_EQ(session.smtp()->hostHandled, 0);
        return QELError{0};
    };
    EXPECT_EQ(RunMessage(session, onData), kQELError_NoErr);
    EXPECT_EQ(results, std::vector<QELError>(results.size(), kQELError_BadParameters));
    EXPECT_EQ(results.size(), 10u);
    const std::string server = ServerAfterReset(session);
    EXPECT_EQ(server.find("evil"), std::string::npos);
    EXPECT_EQ(CountOf(server, "MAIL FROM:"), 3u); // one per recipient, as usual
    EXPECT_EQ(AfterGoAhead(session), "250 Requested mail action OK, message accepted\r\n");
}

// Texts handed out by the sends stay readable for the whole event and are
// freed when the transaction ends (the sanitizers check the rest).
TEST_F(SMTPHostControlsTest, ReplyTextsLiveUntilTheTransactionEnds)
{
    ScriptedSession session;
    session.Answer(ScriptedSession::kEndOfData, "250 first\r\n", 1);
    session.Answer(ScriptedSession::kEndOfData, "452 second\r\n", 2);
    std::string first, second;
    u32 held = 0;
    const DATAHandler onData = [&](QELProxyEvent& event) {
        const char* one = Send(event, nullptr, 0);
        const char* two = Send(event, nullptr, 0);
        EXPECT_NE(one, nullptr);
        EXPECT_NE(two, nullptr);
        if (one == nullptr || two == nullptr)
            return QELError{-1};
        first = one;
        second = two;
        held = session.smtp()->replies->count;
        // One 2xx send is enough for the client's 250.
        return QELProxySMTPFinishSend(&event, nullptr);
    };
    EXPECT_EQ(RunMessage(session, onData), kQELError_NoErr);
    EXPECT_EQ(first, "250 first");
    EXPECT_EQ(second, "452 second");
    EXPECT_EQ(held, 2u);
    EXPECT_EQ(session.smtp()->replies->count, 0u);
    EXPECT_EQ(AfterGoAhead(session), "250 Requested mail action OK\r\n");
}

// With ignore-smtp-errors and proxy direction 2, a DATA event the host
// fails on lets the message go on unchanged to every recipient; otherwise
// the client gets 451 and the server nothing.
TEST_F(SMTPHostControlsTest, FailedDATAEventPassesThroughOnlyWhenAsked)
{
    struct Case {
        const char* name;
        const char* option;
        u8 direction;
        bool passed;
    } cases[] = {
        {"option and direction 2", "ignore-smtp-errors=1", 2, true},
        {"no option", "ignore-smtp-errors=0", 2, false},
        {"direction 1", "ignore-smtp-errors=1", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        ASSERT_EQ(QELProxyLibSetEsotericOptions(c.option), kQELError_NoErr);
        ScriptedSession session;
        session.Answer(ScriptedSession::kEndOfData, "250 2.0.0 queued as 42\r\n");
        session.configure = [&](QELProxyContextRef context) {
            EXPECT_EQ(QELProxySMTPSetProxyDirection(context, c.direction), kQELError_NoErr);
        };
        EXPECT_EQ(RunMessage(session, [](QELProxyEvent&) { return QELError{-12345}; }), kQELError_NoErr);
        const std::string server = ServerAfterReset(session);
        EXPECT_EQ(session.host.Count(kQELProxyEvent_ProcessMessage), 0u);
        EXPECT_EQ(Logged(kQELProxyLogLevel_Standard,
                         "Error processing SMTP message, passing through unmodified. (-12345)."),
                  c.passed);
        if (!c.passed) {
            EXPECT_EQ(AfterGoAhead(session), kAborted);
            EXPECT_EQ(server, "QUIT\r\n");
            continue;
        }
        EXPECT_EQ(AfterGoAhead(session), "250 2.0.0 queued as 42\r\n");
        ASSERT_EQ(session.Messages().size(), 1u);
        EXPECT_EQ(server, "RSET\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n"
                          "RCPT TO:<carol@example.net>\r\nRCPT TO:<dave@example.net>\r\nDATA\r\n" +
                              session.Messages()[0] + "RSET\r\nQUIT\r\n");
        const std::string& sent = session.Messages()[0];
        EXPECT_EQ(sent.substr(sent.size() - sizeof kMessage - 2), std::string(kMessage) + ".\r\n");
    }
}

} // namespace
