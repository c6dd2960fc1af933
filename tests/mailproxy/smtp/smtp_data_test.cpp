// The DATA road through the in-process host against a scripted server:
// reading the message, the host's events, one transaction per recipient
// group, the client's one final reply, and what the server receives.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/seams.h"
#include "mailproxy/smtp/smtp_session.h"
#include "core/service/proxy_context.h"
#include "mailproxy/handoff/handoff_keys.h"

namespace {

using smtptest::ScriptedSession;

constexpr char kEHLO[] = "EHLO client.test\r\n";
constexpr char kMAIL[] = "MAIL FROM:<alice@example.org>\r\n";
constexpr char kRCPTBob[] = "RCPT TO:<bob@example.net>\r\n";
constexpr char kRCPTCarol[] = "RCPT TO:<carol@example.net>\r\n";
constexpr char kAccepted[] = "250 Requested mail action OK, message accepted\r\n";
constexpr char k354[] = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
constexpr char kMessage[] = "Subject: hi\r\n\r\nHello.\r\n";

class SMTPDataTest : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        mailtest::SetClock(1000, 1700000000);
    }
};

// The host's answer to event 54: every recipient's action.
void AnswerAction(ScriptedSession& session, u8 action)
{
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [action](QELProxyEvent& event) {
        event.data.processMessage.options.action = action;
        return QELError{0};
    });
}

std::string Dialogue(const std::string& rcpts, const std::string& message)
{
    return std::string(kEHLO) + kMAIL + rcpts + "DATA\r\n" + message + ".\r\n";
}

// What the client heard after EHLO, MAIL and RCPTs (one 250 each).
std::string AfterEnvelope(const ScriptedSession& session, int rcpts)
{
    std::string replies = session.Replies();
    std::string expected = std::string(ScriptedSession::kDefaultEHLO) + "250 ok\r\n";
    for (int i = 0; i < rcpts; ++i)
        expected += "250 ok\r\n";
    EXPECT_EQ(replies.substr(0, expected.size()), expected);
    return replies.substr(std::min(expected.size(), replies.size()));
}

// The server's input after the DATA handler's first RSET.
std::string ServerAfterReset(const ScriptedSession& session)
{
    const std::string all = session.ServerReceived();
    const size_t at = all.find("RSET\r\n");
    return at == std::string::npos ? std::string() : all.substr(at + 6);
}

// A delivered message without the Received header in front.
std::string Body(const std::string& delivered)
{
    EXPECT_EQ(delivered.rfind("Received: from client.test\r\n  by proxy.test (QEL Tesserand service);\r\n  ", 0), 0u)
        << delivered;
    const size_t end = delivered.find("\r\n", delivered.find("service);\r\n") + 11);
    return delivered.substr(end + 2);
}

TEST_F(SMTPDataTest, PassedMessageIsDeliveredInOneFreshTransaction)
{
    ScriptedSession session;
    AnswerAction(session, 3);
    EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage) + "QUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterEnvelope(session, 1),
              std::string(k354) + kAccepted +
                  "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
    EXPECT_EQ(ServerAfterReset(session),
              "MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\nDATA\r\n" +
                  session.Messages().at(0) + "RSET\r\nQUIT\r\n");
    EXPECT_EQ(Body(session.Messages().at(0)), std::string(kMessage) + ".\r\n");
    EXPECT_EQ(session.smtp()->mail.state, kQELProxyMailStateClosing);
}

// The mail a user sends is in the clear until it is secured: the traffic
// log at its highest level shows its length, never its bytes, and the
// commands after DATA are logged again as before. The client sends the
// message once it has the 354, as SMTP asks of it.
TEST_F(SMTPDataTest, MessageBytesNeverReachTheTrafficLog)
{
    ScriptedSession session;
    AnswerAction(session, 3);
    session.host.OnClientWrite([](std::string_view written) {
        return written.substr(0, 4) == "354 "
                   ? std::string("Subject: quarterly\r\n\r\nThe vault code is 4711.\r\n.\r\nNOOP\r\nQUIT\r\n")
                   : std::string();
    });
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + kRCPTBob + "DATA\r\n"), kQELError_NoErr);
    ASSERT_EQ(session.Messages().size(), 1u);
    bool sawWithheld = false;
    bool sawNOOP = false;
    for (const CapturedEntry& entry : entries) {
        EXPECT_EQ(entry.text.find("vault code"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("quarterly"), std::string::npos) << entry.text;
        sawWithheld = sawWithheld || entry.text.find("withheld") != std::string::npos;
        sawNOOP = sawNOOP || entry.text.find("NOOP") != std::string::npos;
    }
    EXPECT_TRUE(sawWithheld);
    EXPECT_TRUE(sawNOOP);
}

// A client that does not wait for the 354 sends the message in the same read
// as DATA: those bytes are withheld from the log as well.
TEST_F(SMTPDataTest, MessagePipelinedWithDATANeverReachesTheTrafficLog)
{
    ScriptedSession session;
    AnswerAction(session, 3);
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + kRCPTBob +
                          "DATA\r\nSubject: quarterly\r\n\r\nThe vault code is 4711.\r\n.\r\nQUIT\r\n"),
              kQELError_NoErr);
    ASSERT_EQ(session.Messages().size(), 1u);
    bool sawDATA = false;
    for (const CapturedEntry& entry : entries) {
        EXPECT_EQ(entry.text.find("vault code"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("quarterly"), std::string::npos) << entry.text;
        sawDATA = sawDATA || entry.text.find("DATA") != std::string::npos;
    }
    EXPECT_TRUE(sawDATA);
}

// Step 1's normalisation, seen in the DATA event's info.
TEST_F(SMTPDataTest, MessageWithoutSeparatorGetsOne)
{
    struct Case {
        const char* name;
        std::string sent;
        std::string seen;
    } cases[] = {
        {"body only", "just text\r\nmore\r\n", "\r\njust text\r\nmore\r\n"},
        {"header only", "Subject: x\r\nTo: y\r\n", "Subject: x\r\nTo: y\r\n\r\n"},
        {"colon on a later line", "text\r\nSubject: x\r\n", "\r\ntext\r\nSubject: x\r\n"},
        {"has a blank line", "Subject: x\r\n\r\nbody\r\n", "Subject: x\r\n\r\nbody\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        AnswerAction(session, 3);
        std::string seen;
        session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
            if (event.data.protocol.id == kQELProxyProtocol_SMTP_DATA) {
                auto* info = static_cast<QELProxyProtocol_SMTP_DATA_Info*>(event.data.protocol.info);
                seen.assign(reinterpret_cast<const char*>(info->message), info->messageLength);
                EXPECT_EQ(info->recipientCount, 1u);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(info->from), info->fromLength),
                          "alice@example.org");
            }
            return QELError{0};
        });
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, c.sent)), kQELError_NoErr);
        EXPECT_EQ(seen, c.seen);
        ASSERT_EQ(session.Messages().size(), 1u);
        EXPECT_EQ(Body(session.Messages()[0]), c.seen + ".\r\n");
    }
}

struct GroupCase {
    const char* name;
    bool decryptKeyDBInFirst;
    u32 secondFooterSize;
    size_t transactions;
};

TEST_F(SMTPDataTest, RecipientsWithOneGroupKeyShareATransaction)
{
    const GroupCase cases[] = {
        {"equal options", false, 0, 1},
        {"decrypt key database in the first", true, 0, 2},
        {"different footer size", false, 7, 2},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
            QELProxyMailProcessMessageOptions options;
            QELProxyMailInitProcessMessageOptions(&options);
            options.action = 3;
            if (c.decryptKeyDBInFirst) {
                EXPECT_EQ(QELNewKeyDB(event.context->sdkContext, &options.decryptKeyDB), 0);
            }
            EXPECT_EQ(QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 0, 9, &options), 0);
            QELProxyMailFreeProcessMessageOptions(&options);
            options.action = 3;
            if (c.secondFooterSize != 0) {
                options.footer = static_cast<u8*>(std::malloc(c.secondFooterSize));
                std::memset(options.footer, 'f', c.secondFooterSize);
                options.footerSize = c.secondFooterSize;
            }
            EXPECT_EQ(QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 1, 9, &options), 0);
            QELProxyMailFreeProcessMessageOptions(&options);
            return QELError{0};
        });
        session.host.OnEvent(kQELProxyEvent_SMTPProgress, [](QELProxyEvent&) { return QELError{0}; });
        EXPECT_EQ(session.Run(Dialogue(std::string(kRCPTBob) + kRCPTCarol, kMessage)), kQELError_NoErr);
        EXPECT_EQ(session.Messages().size(), c.transactions);
        const std::string server = ServerAfterReset(session);
        size_t mails = 0;
        for (size_t at = server.find("MAIL FROM:"); at != std::string::npos; at = server.find("MAIL FROM:", at + 1))
            ++mails;
        EXPECT_EQ(mails, c.transactions);
        EXPECT_EQ(AfterEnvelope(session, 2), std::string(k354) + kAccepted);
    }
}

// Event 54 refusals: the host's exact bytes after the code, or the defaults;
// the server sees no MAIL of its own.
TEST_F(SMTPDataTest, HostRefusalOnProcessMessageAnswersTheClient)
{
    struct Case {
        const char* name;
        std::string text; // empty: none set
        u8 permanent;
        std::string reply;
    } cases[] = {
        {"permanent text", std::string("no thanks\0x", 11), 1, std::string("550 no thanks\0x\r\n", 17)},
        {"temporary text", "later", 0, "451 later\r\n"},
        {"permanent default", "", 1, "550 QEL Tesserand error while processing\r\n"},
        {"temporary default", "", 0, "451 QEL Tesserand error during processing\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
            if (!c.text.empty())
                EXPECT_EQ(QELProxyMailProcessMessageEventSetMessageError(
                              &event, reinterpret_cast<const u8*>(c.text.data()),
                              static_cast<u32>(c.text.size()), c.permanent),
                          0);
            else
                event.data.processMessage.errorMsgIsPermanent = c.permanent;
            return QELError{-12000};
        });
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage)), kQELError_NoErr);
        EXPECT_EQ(AfterEnvelope(session, 1), k354 + c.reply);
        EXPECT_EQ(ServerAfterReset(session), "RSET\r\nQUIT\r\n");
    }
}

// keepAliveSeconds 42: a pause of 43 s after the 354 gives one NOOP, whose
// reply the client never sees; 41 s gives none.
TEST_F(SMTPDataTest, PauseLongerThanKeepAliveSendsOneNOOP)
{
    for (u32 pause : {43u, 41u}) {
        SCOPED_TRACE(pause);
        ScriptedSession session;
        AnswerAction(session, 3);
        session.Answer("NOOP", "250 still here\r\n");
        session.host.OnClientWrite([pause](std::string_view written) {
            if (written.rfind("354 ", 0) == 0)
                mailtest::AdvanceClock(0, pause);
            return std::string();
        });
        session.host.SetReadChunk(16);
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage)), kQELError_NoErr);
        const std::string server = session.ServerReceived();
        size_t noops = 0;
        for (size_t at = server.find("NOOP\r\n"); at != std::string::npos; at = server.find("NOOP\r\n", at + 1))
            ++noops;
        EXPECT_EQ(noops, pause > 42 ? 1u : 0u);
        EXPECT_EQ(session.ClientReceived().find("still here"), std::string::npos);
        EXPECT_EQ(AfterEnvelope(session, 1), std::string(k354) + kAccepted);
    }
}

// A message one byte over the window's maximum is read to its end line and
// refused there; the end line may be split across reads after a line longer
// than the window. The next command is read as a command.
TEST_F(SMTPDataTest, OversizedMessageIsAnswered552AfterItsEnd)
{
    const std::string longLine(65537, 'a');
    struct Case {
        const char* name;
        std::string message;
        std::vector<size_t> reads; // client read sizes after the envelope
    } cases[] = {
        {"lines", std::string(65537 - 4, 'x').insert(100, "\r\n") + "\r\n", {}},
        {"over-long line, end split", longLine + "\r\n", {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        AnswerAction(session, 3);
        session.configure = [](QELProxyContextRef context) {
            EXPECT_EQ(QELProxyMailSetMaxMessageSizeOption(context, 65536), 0);
        };
        session.host.SetReadChunk(4093);
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, c.message) + "NOOP\r\n"), kQELError_NoErr);
        EXPECT_EQ(AfterEnvelope(session, 1),
                  std::string(k354) + "552 Too much mail data (limit is 65536 bytes)\r\n250 ok\r\n");
        EXPECT_TRUE(session.Messages().empty());
        EXPECT_EQ(ServerAfterReset(session), "RSET\r\nNOOP\r\nQUIT\r\n");
    }
}

TEST_F(SMTPDataTest, RefusedRSETAtDATAGives451)
{
    ScriptedSession session;
    AnswerAction(session, 3);
    session.Answer("RSET", "500 no\r\n", 1);
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + kRCPTBob + "DATA\r\nNOOP\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(AfterEnvelope(session, 1),
              "451 Requested action aborted: proxied server failed to RSET\r\n250 ok\r\n");
    EXPECT_TRUE(session.Messages().empty());
}

// A refusal stops the sends: the client hears it as the server sent it,
// later recipients are not sent, the server gets RSET, and the next
// message on the connection goes through.
TEST_F(SMTPDataTest, ServerRefusalStopsTheSendsAndResetsTheServer)
{
    struct Case {
        const char* name;
        std::string prefix;
        int nth;
        std::string refusal;
        size_t delivered; // messages the server took in the first dialogue
    } cases[] = {
        {"RCPT in the second transaction", "RCPT TO:<carol", 2, "550-no carol\r\n550 really\r\n", 1},
        {"DATA", "DATA", 2, "554 not now\r\n", 1},
        {"final reply", ScriptedSession::kEndOfData, 1, "552 too big\r\n", 1},
    };
    const std::string three = std::string(kRCPTBob) + kRCPTCarol + "RCPT TO:<dave@example.net>\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        AnswerAction(session, 3);
        session.Answer(c.prefix, c.refusal, c.nth);
        std::string second = std::string(kMAIL) + kRCPTBob + "DATA\r\n" + kMessage + ".\r\n";
        EXPECT_EQ(session.Run(Dialogue(three, kMessage) + second), kQELError_NoErr);
        EXPECT_EQ(AfterEnvelope(session, 3),
                  k354 + c.refusal + "250 ok\r\n250 ok\r\n" + k354 + kAccepted);
        const std::string server = session.ServerReceived();
        // Dave's RCPT reached the server only when the client's was relayed.
        EXPECT_EQ(server.find("RCPT TO:<dave", server.find("RCPT TO:<dave") + 1), std::string::npos);
        EXPECT_EQ(server.find("503"), std::string::npos);
        EXPECT_EQ(session.Messages().size(), c.delivered + 1);
    }
}

// The decrypted header only the library adds is taken out before delivery.
TEST_F(SMTPDataTest, ForgedDecryptedHeaderNeverReachesTheServer)
{
    ScriptedSession session;
    AnswerAction(session, 3);
    EXPECT_EQ(session.Run(Dialogue(kRCPTBob, "X-QEL-Tesserand-Decrypted: yes\r\nSubject: s\r\n\r\nb\r\n")),
              kQELError_NoErr);
    ASSERT_EQ(session.Messages().size(), 1u);
    EXPECT_EQ(Body(session.Messages()[0]), "Subject: s\r\n\r\nb\r\n.\r\n");
}

// Bare CR and LF become CR LF before dot-stuffing, so no sequence in the
// message can end DATA at a server that takes bare LF as a line end.
TEST_F(SMTPDataTest, LineEndsAreNormalisedBeforeDotStuffing)
{
    struct Case {
        const char* name;
        std::string body;
        std::string delivered;
    } cases[] = {
        {"LF dot LF", "a\n.\nMAIL FROM:<x@example.org>\r\n", "a\r\n..\r\nMAIL FROM:<x@example.org>\r\n"},
        {"LF dot CRLF", "a\n.\r\nRCPT TO:<y@example.org>\r\n", "a\r\n..\r\nRCPT TO:<y@example.org>\r\n"},
        {"CR dot CRLF", "a\r.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
        {"CR CRLF", "a\r\r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"dot lines", ".x\r\n..\r\n", "..x\r\n...\r\n"},
        {"clean", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        AnswerAction(session, 3);
        // The client stuffs its own dot lines (only after CR LF, as a client does).
        std::string sent;
        for (size_t at = 0; at < c.body.size(); ++at) {
            const bool lineStart = at == 0 || (at >= 2 && c.body.compare(at - 2, 2, "\r\n") == 0);
            if (lineStart && c.body[at] == '.')
                sent += '.';
            sent += c.body[at];
        }
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, "Subject: s\r\n\r\n" + sent)), kQELError_NoErr);
        ASSERT_EQ(session.Messages().size(), 1u);
        const std::string& delivered = session.Messages()[0];
        EXPECT_EQ(Body(delivered), "Subject: s\r\n\r\n" + c.delivered + ".\r\n");
        for (size_t at = 0; at < delivered.size(); ++at) {
            if (delivered[at] == '\n') {
                EXPECT_TRUE(at > 0 && delivered[at - 1] == '\r');
            }
            if (delivered[at] == '\r') {
                EXPECT_TRUE(at + 1 < delivered.size() && delivered[at + 1] == '\n');
            }
        }
        EXPECT_EQ(delivered.find("\r\n.\r\n"), delivered.size() - 5);
    }
}

// The Received and marker dates carry English names whatever LC_TIME says.
TEST_F(SMTPDataTest, TimeStampIgnoresTheHostsTimeLocale)
{
    const char* previous = std::setlocale(LC_TIME, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr)
        << "./dev setup generates the de_DE.UTF-8 locale";
    mailtest::SetClock(1000, 1700000000); // a Tuesday in November
    ScriptedSession session;
    AnswerAction(session, 1);
    EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage)), kQELError_NoErr);
    std::setlocale(LC_TIME, saved.c_str());
    ASSERT_EQ(session.Messages().size(), 1u);
    const std::string& delivered = session.Messages()[0];
    const size_t received = delivered.find("Tue, 14 Nov 2023 ");
    EXPECT_NE(received, std::string::npos) << delivered;
    EXPECT_NE(delivered.find("X-QEL-Tesserand: processed;\r\n\tby proxy.test on Tue, 14 Nov 2023 "),
              std::string::npos)
        << delivered;
}

TEST_F(SMTPDataTest, RecipientOptionSetterRefusesWhatIsNotTheTransaction)
{
    ScriptedSession session;
    std::vector<QELError> results;
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
        QELProxyMailProcessMessageOptions options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.action = 3;
        options.footer = static_cast<u8*>(std::malloc(3));
        std::memcpy(options.footer, "end", 3);
        options.footerSize = 3;
        QELProxyEvent handBuilt = event;
        results = {
            QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 1, 5, &options),
            QELProxySMTPProcessMessageEventSetRecipientMessageOptions(nullptr, 0, 5, &options),
            QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 0, 5, nullptr),
            QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&handBuilt, 0, 5, &options),
            QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 0, 5, &options),
        };
        auto* transaction = reinterpret_cast<QELProxySMTPTransaction*>(&event);
        EXPECT_EQ(transaction->recipients[0].groupKey, 5u);
        EXPECT_EQ(transaction->recipients[0].options.footerSize, 3u);
        EXPECT_NE(transaction->recipients[0].options.footer, options.footer);
        QELProxyMailFreeProcessMessageOptions(&options);
        return QELError{0};
    });
    EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage)), kQELError_NoErr);
    EXPECT_EQ(results, (std::vector<QELError>{-12000, -12000, -12000, -12000, 0}));
    EXPECT_EQ(session.Messages().size(), 1u);
}

// Event 63 for the server's reply: once per send, the text without its CR LF.
TEST_F(SMTPDataTest, ServerReplyEventFollowsEachSend)
{
    ScriptedSession session;
    session.host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
        QELProxyMailProcessMessageOptions options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.action = 3;
        EXPECT_EQ(QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 0, 0, &options), 0);
        options.action = 1;
        options.performScan = 1;
        EXPECT_EQ(QELProxySMTPProcessMessageEventSetRecipientMessageOptions(&event, 1, 0, &options), 0);
        return QELError{0};
    });
    // The host leaves no bytes before processing: RSET instead of DATA.
    session.host.OnEvent(kQELProxyEvent_Scan, [](QELProxyEvent& event) {
        event.data.scan.data = nullptr;
        event.data.scan.length = 0;
        return QELError{0};
    });
    std::vector<std::string> replies;
    session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
        if (event.data.protocol.id == kQELProxyProtocol_SMTP_Reply)
            replies.emplace_back(static_cast<const char*>(event.data.protocol.data));
        return QELError{0};
    });
    session.Answer(ScriptedSession::kEndOfData, "250-queued\r\n250 as 42\r\n");
    session.Answer("RSET", "250 reset\r\n");
    EXPECT_EQ(session.Run(Dialogue(std::string(kRCPTBob) + kRCPTCarol, kMessage)), kQELError_NoErr);
    EXPECT_EQ(replies, (std::vector<std::string>{"250-queued\r\n250 as 42", "250 reset"}));
    EXPECT_EQ(session.Messages().size(), 1u);
    EXPECT_EQ(AfterEnvelope(session, 2), std::string(k354) + kAccepted);
}

// A message the mail tree cannot build is refused before the server sees
// any MAIL of the proxy's own.
TEST_F(SMTPDataTest, MessageTheTreeCannotBuildGets550)
{
    ScriptedSession session;
    AnswerAction(session, 1);
    EXPECT_EQ(session.Run(Dialogue(kRCPTBob, "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nx\r\n")),
              kQELError_NoErr);
    EXPECT_EQ(AfterEnvelope(session, 1), std::string(k354) + "550 QEL Tesserand error while processing\r\n");
    EXPECT_EQ(ServerAfterReset(session), "RSET\r\nQUIT\r\n");
}

// A replacement from the scan before processing that the mail library
// cannot parse: without keys it goes out as those bytes alone; with keys
// nothing is delivered and the client gets the command loop's 451.
TEST_F(SMTPDataTest, UnparseableScanReplacementIsNeverSentInTheClearWithKeys)
{
    const std::string unparseable = "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nsecret\r\n";
    for (bool withKeys : {false, true}) {
        SCOPED_TRACE(withKeys ? "with keys" : "without keys");
        ScriptedSession session;
        std::unique_ptr<handofftest::FixtureKeys> keys;
        session.host.OnEvent(kQELProxyEvent_ProcessMessage, [&](QELProxyEvent& event) {
            QELProxyMailProcessMessageOptions options;
            QELProxyMailInitProcessMessageOptions(&options);
            options.action = 1;
            options.performScan = 1;
            if (withKeys) {
                keys = std::make_unique<handofftest::FixtureKeys>(event.context->sdkContext);
                options.encryptKeySet = keys->set();
            }
            return QELProxyMailProcessMessageEventSetMessageOptions(&event, &options);
        });
        session.host.OnEvent(kQELProxyEvent_Scan, [&](QELProxyEvent& event) {
            QELProxyMailScanEvent& scan = event.data.scan;
            if (scan.beforeProcessing) {
                scan.data = static_cast<u8*>(std::malloc(unparseable.size()));
                std::memcpy(scan.data, unparseable.data(), unparseable.size());
                scan.length = static_cast<u32>(unparseable.size());
                scan.replaced = 1;
            }
            return QELError{0};
        });
        EXPECT_EQ(session.Run(Dialogue(kRCPTBob, kMessage)), kQELError_NoErr);
        if (withKeys) {
            EXPECT_TRUE(session.Messages().empty());
            EXPECT_EQ(session.ServerReceived().find("secret"), std::string::npos);
            EXPECT_EQ(AfterEnvelope(session, 1),
                      std::string(k354) + "451 Requested action aborted: error in processing\r\n");
            EXPECT_NE(ServerAfterReset(session).find("RCPT TO:<bob@example.net>\r\nRSET\r\n"),
                      std::string::npos);
        } else {
            ASSERT_EQ(session.Messages().size(), 1u);
            EXPECT_EQ(session.Messages()[0], unparseable + ".\r\n");
            EXPECT_EQ(AfterEnvelope(session, 1), std::string(k354) + kAccepted);
        }
    }
}

} // namespace
