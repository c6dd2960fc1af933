// Credentials and decrypted mail never reach the log or the journal in the
// clear: what the layer sends is judged by the context's own classifier and
// its credential mark, at the "debug and data" level with the journal loaded.
#include <gtest/gtest.h>

#include <string>

#include "core/log/log_levels.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/mail_fixture.h"

namespace {

constexpr u8 kToClient = kQELProxyDirection_ToClient;
constexpr u8 kToServer = kQELProxyDirection_ToServer;

class TrafficLog : public MailJournalContextTest {
protected:
    void Send(u8 direction, const std::string& bytes)
    {
        ASSERT_EQ(QELProxyMailSendBufferFlush(mail, direction, bytes.data(), u32(bytes.size())), 0);
    }
    // The entries that begin with `label`, without it, in order.
    std::vector<std::string> Traffic(const std::string& label) const
    {
        std::vector<std::string> texts;
        for (const CapturedEntry& entry : entries)
            if (entry.visible.rfind(label, 0) == 0)
                texts.push_back(entry.visible.substr(label.size()));
        return texts;
    }
    std::vector<std::string> SendData() const { return Traffic("send data: "); }
    // Neither the log nor the journal holds `secret`.
    void ExpectNowhere(const std::string& secret)
    {
        EXPECT_FALSE(AnyEntryHolds(secret)) << secret;
        EXPECT_FALSE(recorder.Holds(secret)) << secret;
    }
};

TEST_F(TrafficLog, ASASLLoginTowardTheServerShowsOnlyItsCommand)
{
    Send(kToServer, "AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n");
    Send(kToServer, "c2Vjb25k\r\n"); // a further line of the exchange
    const std::vector<std::string> shown = {"AUTH <28 bytes withheld>", "<10 bytes withheld>"};
    EXPECT_EQ(SendData(), shown);
    EXPECT_EQ(JournalTraffic(), shown);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_DebugData, "sending 33 bytes to server"));
    ExpectNowhere("AGFsaWNl");
    ExpectNowhere("c2Vjb25k");
}

TEST_F(TrafficLog, EverythingTowardTheClientShowsItsLengthOnly)
{
    Send(kToClient, "+OK decrypted body\r\n");
    EXPECT_EQ(SendData(), std::vector<std::string>{"<20 bytes withheld>"});
    EXPECT_EQ(JournalTraffic(), std::vector<std::string>{"<20 bytes withheld>"});
    ExpectNowhere("decrypted");
}

TEST_F(TrafficLog, TheCredentialMarkWithholdsEverythingEitherWay)
{
    QELProxyMailSetCredentialMark(mail, 1);
    Send(kToServer, "XOVID 3q2+7w==\r\n");
    Send(kToClient, "+OK 3q2+7w==\r\n");
    QELProxyMailSetCredentialMark(mail, 0);
    Send(kToServer, "NOOP\r\n");
    const std::vector<std::string> shown = {"<16 bytes withheld>", "<14 bytes withheld>",
                                            "NOOP\r\n"};
    EXPECT_EQ(SendData(), (std::vector<std::string>{shown[0], shown[1], "NOOP"})); // CRLF cut
    EXPECT_EQ(JournalTraffic(), shown);
    ExpectNowhere("3q2+7w");
}

TEST_F(TrafficLog, RaisingTheLevelMidSessionShowsNoCredential)
{
    // Not classified while nothing is logged: the exchange this line opens
    // is assumed open until the server's next final reply.
    gGlobalLogLevel = kQELProxyLogLevel_Standard;
    Send(kToServer, "AUTH LOGIN\r\n");
    EXPECT_TRUE(SendData().empty());
    gGlobalLogLevel = kQELProxyLogLevel_DebugData;
    Send(kToServer, "YWxpY2U=\r\n");
    const std::string reply = "235 2.7.0 ok\r\n";
    QELProxyMailLogTraffic(mail, kQELProxyDirection_FromServer, "read data: ",
                           reinterpret_cast<const u8*>(reply.data()), u32(reply.size()));
    Send(kToServer, "NOOP\r\n");
    EXPECT_EQ(SendData(), (std::vector<std::string>{"<10 bytes withheld>", "NOOP"}));
    ExpectNowhere("YWxpY2U=");
}

TEST_F(TrafficLog, ALoginReadInPiecesNeverShowsThePassword)
{
    QELRegEx word{};
    ASSERT_EQ(QELRegComp(&word, "^[A-Za-z]+", kQELReg_Extended), kQELError_NoErr);
    host.ClientSends("PASS secret\r\n");
    host.SetReadSizes({8, 5}); // split inside the password
    const u8 client = kQELProxyDirection_FromClient;
    EXPECT_EQ(QELProxyMailMatchReadLine(mail, client, &word, 0, nullptr), 0);
    EXPECT_EQ(QELProxyMailMatchReadLine(mail, client, &gQELProxyMailLineRegEx, 0, nullptr), 0);
    QELRegFree(&word);
    const std::vector<std::string> reads = {"PASS <3 bytes withheld>", "<5 bytes withheld>"};
    EXPECT_EQ(Traffic("read data: "), reads);
    EXPECT_EQ(JournalTraffic(), reads);
    EXPECT_EQ(Traffic("Matched: "), (std::vector<std::string>{"PASS", " <8 bytes withheld>"}));
    for (const char* piece : {"secret", "secr", "ecre", "cret"})
        ExpectNowhere(piece);

    // The window held the line until it was consumed; then it is zeroed.
    const u8* line = QELProxyMailDataStart(mail, client);
    QELProxyMailConsumeReadBuffer(mail, client);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), 13), std::string(13, '\0'));
}

TEST_F(TrafficLog, ACookieReadUnderTheMarkShowsItsLengthOnly)
{
    const u8 server = kQELProxyDirection_FromServer;
    host.ServerSends("250 3q2+7w==\r\n");
    QELProxyMailSetCredentialMark(mail, 1);
    EXPECT_EQ(QELProxyMailMatchReadLine(mail, server, &gQELProxyMailLineRegEx, 0, nullptr), 0);
    QELProxyMailSetCredentialMark(mail, 0);
    const std::vector<std::string> shown = {"<14 bytes withheld>"};
    EXPECT_EQ(Traffic("read data: "), shown);
    EXPECT_EQ(Traffic("Matched: "), shown);
    EXPECT_EQ(JournalTraffic(), shown);
    ExpectNowhere("3q2+7w");
}

} // namespace
