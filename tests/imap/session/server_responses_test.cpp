// The server-response reader against a scripted server: what reaches the
// client (relayed, rewritten or withheld), what the session learns
// (capabilities, message count), the proxy's own tagged commands, and the
// waits for either peer.
#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "imap/frame/exception.h"
#include "server_fixture.h"
#include "server_seams.h"

using namespace QELProxy;

namespace {

class ServerResponsesTest : public ServerSideTest {
protected:
    void SetUp() override
    {
        ServerSideTest::SetUp();
        gRemovedMessages.clear();
        QELProxyLibSetEsotericOptions("disable-idle=0");
    }
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("disable-idle=0");
        ServerSideTest::TearDown();
    }

    // Reads the scripted server up to the tagged reply "t1", which the
    // client does not get; what the client got.
    std::string ReadToT1(const std::string& serverBytes)
    {
        if (S().state == kIMAPState_New)
            S().state = kIMAPState_Authenticated; // past the banner
        peer->ServerSends(serverBytes);
        EResponseType type = kIMAPResponse_Other;
        S().ReadUntilTaggedReply("t1", false, true, type, nullptr,
                                       IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
        S().client.Flush();
        return peer->ClientReceived();
    }

    // The code of the exception that `work` throws, 0 for none.
    static QELError CodeOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const QELException& e) {
            return e.code();
        }
        return kQELError_NoErr;
    }
};

TEST_F(ServerResponsesTest, LinesReachTheClientRelayedMaskedOrWithheld)
{
    struct Case {
        const char* server;
        const char* client;
    } const cases[] = {
        // An unknown code is masked byte for byte; known ones pass.
        {"* OK [FOOBAR baz] x\r\n", "* OK [XXXXXXXXXX] x\r\n"},
        {"* OK [ALERT] mind the gap\r\n", "* OK [ALERT] mind the gap\r\n"},
        {"* NO [UIDNEXT 9] later\r\n", "* NO [UIDNEXT 9] later\r\n"},
        // So is a bracket the code pattern cannot read, up to its end or the
        // line's: a capability list inside never passes as text.
        {"* NO [ CAPABILITY IMAP4rev1 LITERAL+] x\r\n",
         "* NO [XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX] x\r\n"},
        {"b7 OK [\x01LITERAL+ x\r\n", "b7 OK [XXXXXXXXXXX\r\n"},
        // The server's list never reaches the client.
        {"* CAPABILITY IMAP4rev1 IDLE\r\n", ""},
        // A reply to some other command goes on, the read too.
        {"b7 NO nope\r\n", "b7 NO nope\r\n"},
        // Unless it bears the proxy's own tag form; another id is a client's.
        {"QEL_0_00007 OK stale\r\n", ""},
        {"QEL_5_00001 OK chained\r\n", "QEL_5_00001 OK chained\r\n"},
        // A line without a tag is skipped with its literal's bytes.
        {"((( {3}\r\nabc\r\n", ""},
        // Kinds the proxy does not know go on whole, literals included.
        {"* XFOO a {3}\r\nabc\r\n", "* XFOO a {3}\r\nabc\r\n"},
        // Braces that open another still end in an announcement, as a
        // client reads the line: "{3}" CRLF is followed by three bytes.
        {"* XFOO a {{{{3}\r\nabc\r\n", "* XFOO a {{{{3}\r\nabc\r\n"},
        {"* XFOO a {{3}\r\n}\r\n\r\n", "* XFOO a {{3}\r\n}\r\n\r\n"},
        {"* 3 FETCH (BODY[] {5}\r\nhello)\r\n", "* 3 FETCH (BODY[] {5}\r\nhello)\r\n"},
        {"* LIST () \"/\" {4}\r\nIN\"X\r\n", "* LIST () \"/\" {4}\r\nIN\"X\r\n"},
        {"* 4 RECENT\r\n", "* 4 RECENT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        Fresh();
        EXPECT_EQ(ReadToT1(std::string(c.server) + "t1 OK done\r\n"), c.client);
        EXPECT_NE(S().state, kIMAPState_Ended);
    }
}

TEST_F(ServerResponsesTest, CapabilityListsSetTheFlagsAndCodesStayMasked)
{
    S().state = kIMAPState_NotAuthenticated;
    peer->ServerSends("a1 OK [CAPABILITY IMAP4rev1 IDLE LITERAL+ AUTH=PLAIN] Logged in\r\n");
    EResponseType type = kIMAPResponse_Other;
    const std::string line = S().ReadUntilTaggedReply(
        "a1", true, true, type, nullptr, IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
    S().client.Flush();
    EXPECT_EQ(type, kIMAPResponse_OK);
    EXPECT_EQ(peer->ClientReceived(), "a1 OK [" + std::string(45, 'X') + "] Logged in\r\n");
    EXPECT_EQ(S().serverHasIDLE, 1);
    EXPECT_EQ(S().serverHasAuthPLAIN, 1);
    EXPECT_EQ(S().serverHasSTARTTLS, 0);
    EXPECT_TRUE(LogHolds("hiding unknown response code CAPABILITY IMAP4rev1"));

    // A later list without STARTTLS clears it; disable-idle keeps IDLE off.
    EXPECT_EQ(ReadToT1("* CAPABILITY IMAP4rev1 STARTTLS AUTH=LOGIN\r\nt1 OK x\r\n"),
              peer->ClientReceived());
    EXPECT_EQ(S().serverHasSTARTTLS, 1);
    EXPECT_EQ(S().serverHasIDLE, 0);
    QELProxyLibSetEsotericOptions("disable-idle=1");
    ReadToT1("* CAPABILITY IMAP4rev1 IDLE\r\nt1 OK x\r\n");
    EXPECT_EQ(S().serverHasSTARTTLS, 0);
    EXPECT_EQ(S().serverHasIDLE, 0);
}

TEST_F(ServerResponsesTest, ShadowCodesWithoutAMailboxThrow)
{
    for (const char* line : {"* OK [UIDVALIDITY 42] x\r\nt1 OK d\r\n",
                             "* OK [READ-ONLY] x\r\nt1 OK d\r\n"}) {
        SCOPED_TRACE(line);
        Fresh();
        EXPECT_EQ(CodeOf([&] { ReadToT1(line); }), kQELError_InternalError);
    }
}

TEST_F(ServerResponsesTest, ServerGoodbyeIsReplacedAndEndsTheSession)
{
    EXPECT_EQ(ReadToT1("* BYE shutting down\r\nt1 OK never\r\n"),
              "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied server said "
              "goodbye with: * BYE shutting down)\r\n");
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

TEST_F(ServerResponsesTest, MessageCountsFollowExistsAndSaneExpunges)
{
    struct Case {
        u32 before;
        const char* line;
        u32 after;
        std::vector<u32> removed;
    } const cases[] = {
        {0, "* 7 EXISTS\r\n", 7, {}},
        {3, "* 2 EXPUNGE\r\n", 2, {2}},
        {0, "* 1 EXPUNGE\r\n", 0, {}},
        {3, "* 5 EXPUNGE\r\n", 3, {}},
        {0, "* 16777216 EXISTS\r\n", 16777216, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gRemovedMessages.clear();
        S().existsCount = c.before;
        S().existsSeen = 0;
        ReadToT1(std::string(c.line) + "t1 OK d\r\n");
        EXPECT_EQ(S().existsCount, c.after);
        EXPECT_EQ(gRemovedMessages, c.removed);
    }
    EXPECT_EQ(S().existsSeen, 1);
    EXPECT_EQ(CodeOf([&] { ReadToT1("* 16777217 EXISTS\r\nt1 OK d\r\n"); }),
              kQELError_BufferTooSmall);
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

TEST_F(ServerResponsesTest, ServerLiteralBeyondTheWindowEndsTheSession)
{
    M().serverData->maxBufferSize = 4096;
    const std::string got =
        ReadToT1("* XFOO {5000}\r\n" + std::string(5000, 'a') + "\r\nt1 OK d\r\n");
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(got, "");
}

TEST_F(ServerResponsesTest, ProxyCommandsAnswerContinuationsAndReturnTheReplyText)
{
    peer->OnServerWrite([](std::string_view written) -> std::string {
        if (written.substr(0, 4) == "QEL_")
            return "+ go on\r\n" + std::string(written.substr(0, written.find(' '))) +
                   " OK done now\r\n";
        return "";
    });
    EResponseType type = kIMAPResponse_Other;
    EXPECT_EQ(S().SendTaggedCommandToServer(false, type, "NOOP\r\n",
                                                  IMAPProxy::kConsumeNone),
              "OK done now\r\n");
    EXPECT_EQ(type, kIMAPResponse_OK);
    EXPECT_EQ(peer->ServerReceived(), "QEL_0_00001 NOOP\r\n*\r\n");
    S().client.Flush();
    EXPECT_EQ(peer->ClientReceived(), "");
    EXPECT_TRUE(S().outstandingTag.empty());
}

TEST_F(ServerResponsesTest, InternalFetchRefusesRecursionAndClearsItsFlag)
{
    S().internalFETCHRunning = 1;
    EXPECT_EQ(CodeOf([&] { S().Send_InternalFETCH(true, "1 (FLAGS)"); }),
              kQELError_InternalError);
    S().internalFETCHRunning = 0;
    // The server closes: the FETCH fails, the flag is clear again.
    EXPECT_NE(CodeOf([&] { S().Send_InternalFETCH(false, "1:* (UID)"); }), 0);
    EXPECT_EQ(S().internalFETCHRunning, 0);
    EXPECT_EQ(peer->ServerReceived(), "QEL_0_00001 FETCH 1:* (UID)\r\n");
}

TEST_F(ServerResponsesTest, WaitingRaisesTheSelectOnlyWhenNeeded)
{
    struct Case {
        const char* clientBytes;
        const char* serverBytes;
        bool answerClient;
        size_t events;
        u32 timeout;
        QELError thrown;
    } const cases[] = {
        {"x\r\n", "", false, 1, 0, 0},
        {"x\r\n", "* 1 EXISTS\r\n", false, 0, 0, 0},
        {"", "", true, 1, 1860000, 0},
        {"", "", false, 1, 1860000, kQELError_WaitTimedOut},
    };
    for (const Case& c : cases) {
        Fresh();
        // Bytes already in the windows, read there by a line read.
        if (*c.clientBytes != 0) {
            peer->ClientSends(c.clientBytes);
            QELProxyMailMatch m{};
            QELProxyMailReadBuffer(context->get(), 1, 1, &m);
            M().clientData->cursor = 0;
        }
        if (*c.serverBytes != 0) {
            peer->ServerSends(c.serverBytes);
            QELProxyMailReadBuffer(context->get(), 3, 1, nullptr);
            M().serverData->cursor = 0;
        }
        u32 timeout = 99;
        peer->OnEvent(kQELProxyEvent_Select, [&](QELProxyEvent& event) {
            timeout = event.data.select.timeout;
            EXPECT_EQ(event.data.select.direction, 0);
            event.data.select.clientReadable = c.answerClient ? 1 : 0;
            return kQELError_NoErr;
        });
        bool clientReadable = false;
        bool serverReadable = false;
        EXPECT_EQ(CodeOf([&] { S().WaitForData(clientReadable, serverReadable); }),
                  c.thrown);
        EXPECT_EQ(peer->Count(kQELProxyEvent_Select), c.events);
        if (c.events == 1) {
            EXPECT_EQ(timeout, c.timeout);
        }
        if (c.thrown == 0) {
            EXPECT_TRUE(clientReadable);
        }
    }
}

class OwnCommand : public IMAPCommand {
public:
    OwnCommand() : IMAPCommand(kIMAPCommand_NOOP, "c1") {}
    void Run(IMAPProxy& proxy) override
    {
        EResponseType type = kIMAPResponse_Other;
        proxy.SendTaggedCommandToServer(false, type, "FETCH 1 (FLAGS)\r\n",
                                        IMAPProxy::kConsumeNone);
    }
};

TEST_F(ServerResponsesTest, StaleAnswersOfAFailedOwnCommandNeverReachTheClient)
{
    S().state = kIMAPState_Authenticated;
    // The FLAGS line does not parse: the command fails before its reply.
    peer->OnServerWrite([](std::string_view written) -> std::string {
        if (written.substr(0, 4) == "QEL_")
            return "* FLAGS !!broken\r\n* 1 FETCH (BODY[] {6}\r\nsecret)\r\nQEL_0_00001 OK "
                   "done\r\nc2 OK next\r\n";
        return "";
    });
    S().commands.push_back(std::make_shared<OwnCommand>());
    S().RunNextClientCommand();
    S().client.Flush();
    EXPECT_EQ(peer->ClientReceived(), "c1 BAD Error in processing\r\n");
    EXPECT_TRUE(S().outstandingTag.empty());
    EXPECT_NE(S().state, kIMAPState_Ended);
    // What follows is the next command's.
    EResponseType type = kIMAPResponse_Other;
    S().ReadUntilTaggedReply("c2", true, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                                   IMAPProxy::kBlockingRead);
    S().client.Flush();
    EXPECT_EQ(peer->ClientReceived(), "c1 BAD Error in processing\r\nc2 OK next\r\n");

    // A drain that cannot finish ends the session.
    peer->OnServerWrite([](std::string_view written) -> std::string {
        return written.substr(0, 4) == "QEL_" ? "* FLAGS !!broken\r\n" : "";
    });
    S().commands.push_back(std::make_shared<OwnCommand>());
    S().RunNextClientCommand();
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

} // namespace
