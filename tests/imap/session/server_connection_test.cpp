// The start of a session against a scripted server: greetings, capability
// exchange, TLS toward the server as the host's options demand, the banner.
#include <gmock/gmock.h>

#include <string>

#include "imap/frame/exception.h"
#include "server_fixture.h"

using namespace QELProxy;

namespace {

constexpr const char* kNoService = "* BYE QEL Tesserand no imap4 service here";

class ServerConnectionTest : public ServerSideTest {
protected:
    // A server that greets with `greeting`, lists STARTTLS when `offer` is
    // set and answers STARTTLS with `startTLSAnswer` ("OK Begin TLS", say).
    void ScriptServer(const std::string& greeting, bool offer, const std::string& startTLSAnswer)
    {
        peer->ServerSends(greeting);
        peer->OnServerWrite([offer, startTLSAnswer](std::string_view written) -> std::string {
            const std::string tag(written.substr(0, written.find(' ')));
            const std::string_view command = written.substr(tag.size() + 1);
            if (command == "CAPABILITY\r\n")
                return std::string("* CAPABILITY IMAP4rev1") + (offer ? " STARTTLS" : "") +
                       "\r\n" + tag + " OK done\r\n";
            if (command == "STARTTLS\r\n")
                return tag + " " + startTLSAnswer + "\r\n";
            return tag + " OK\r\n";
        });
    }
    QELError Connect()
    {
        try {
            S().ConnectToServer();
        } catch (const QELException& e) {
            return e.code();
        }
        return kQELError_NoErr;
    }
};

TEST_F(ServerConnectionTest, GreetingsThatOfferNoServiceGetTheNoServiceBye)
{
    struct Case {
        const char* greeting;
        std::string client;
    } const cases[] = {
        {"* PREAUTH welcome\r\n", std::string(kNoService) + "\r\n"},
        {"* BYE too busy\r\n",
         "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied server said goodbye "
         "with: * BYE too busy)\r\n" +
             std::string(kNoService) + " (proxied server greeted us with: * BYE too busy)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting);
        Fresh();
        ScriptServer(c.greeting, false, "");
        EXPECT_EQ(Connect(), kQELError_NoErr);
        EXPECT_EQ(peer->ClientReceived(), c.client);
        EXPECT_EQ(S().state, kIMAPState_Ended);
        EXPECT_EQ(peer->ServerReceived(), "");
    }
}

TEST_F(ServerConnectionTest, TLSTowardTheServerFollowsOptionOfferAndAnswer)
{
    struct Case {
        u8 tlsWithServer;
        bool offer;
        const char* answer;
        QELError result;
        const char* serverReceived;
        size_t startTLSEvents;
        size_t errorEvents;
        bool banner;
    } const cases[] = {
        {3, false, "", kQELError_TLSRequired, "QEL_0_00001 CAPABILITY\r\n", 0, 0, false},
        {2, true, "NO not now", kQELError_NoErr,
         "QEL_0_00001 CAPABILITY\r\nQEL_0_00002 STARTTLS\r\n", 0, 1, true},
        {3, true, "NO not now", kQELError_TLSRequired,
         "QEL_0_00001 CAPABILITY\r\nQEL_0_00002 STARTTLS\r\n", 0, 0, false},
        {1, true, "", kQELError_NoErr, "QEL_0_00001 CAPABILITY\r\n", 0, 0, true},
        {2, true, "OK Begin TLS", kQELError_NoErr,
         "QEL_0_00001 CAPABILITY\r\nQEL_0_00002 STARTTLS\r\nQEL_0_00003 CAPABILITY\r\n", 1, 0,
         true},
        {3, true, "OK Begin TLS", kQELError_NoErr,
         "QEL_0_00001 CAPABILITY\r\nQEL_0_00002 STARTTLS\r\nQEL_0_00003 CAPABILITY\r\n", 1, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tlsWithServer) + (c.offer ? " offered " : " ") + c.answer);
        Fresh();
        M().tlsWithServer = c.tlsWithServer;
        ScriptServer("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n", c.offer, c.answer);
        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(peer->ServerReceived(), c.serverReceived);
        EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), c.startTLSEvents);
        EXPECT_EQ(peer->Count(kQELProxyEvent_Error), c.errorEvents);
        EXPECT_EQ(M().tlsUpWithServer, c.startTLSEvents);
        const std::string banner =
            std::string(c.banner ? "* OK QEL Tesserand IMAP4rev1 service ready"
                                 : kNoService) +
            " (proxied server greeted us with: * OK [" + std::string(29, 'X') + "] ready)\r\n";
        EXPECT_EQ(peer->ClientReceived(), banner);
        EXPECT_EQ(S().state, c.banner ? kIMAPState_NotAuthenticated : kIMAPState_Ended);
        if (c.errorEvents == 1) {
            EXPECT_EQ(S().serverHasSTARTTLS, 0);
        }
    }
}

TEST_F(ServerConnectionTest, NothingTheServerSaysReachesTheClientBeforeTheBanner)
{
    M().tlsWithServer = 1;
    peer->ServerSends("* OK hi\r\n");
    peer->OnServerWrite([](std::string_view written) -> std::string {
        const std::string tag(written.substr(0, written.find(' ')));
        return "x9 NO stray\r\n* 2 EXISTS\r\n* XFOO bar\r\n" + tag + " OK done\r\n";
    });
    EXPECT_EQ(Connect(), kQELError_NoErr);
    EXPECT_EQ(peer->ClientReceived(),
              "* OK QEL Tesserand IMAP4rev1 service ready (proxied server greeted us with: * OK "
              "hi)\r\n");
}

TEST_F(ServerConnectionTest, ClientThatMustStartTLSBeginsInItsOwnState)
{
    M().tlsWithClient = 3;
    M().tlsWithServer = 1;
    ScriptServer("* OK hi\r\n", false, "");
    EXPECT_EQ(Connect(), kQELError_NoErr);
    EXPECT_EQ(S().state, kIMAPState_STARTTLSRequired);
    EXPECT_EQ(M().serverConnected, 1);
    EXPECT_EQ(peer->Count(kQELProxyEvent_ServerConnected), 1u);
}

TEST_F(ServerConnectionTest, BytesInjectedBehindTheTLSGoAheadFailTheConnection)
{
    ScriptServer("* OK hi\r\n", true, "OK Begin TLS\r\n* OK injected");
    EXPECT_EQ(Connect(), kQELError_StartTLSFailed);
    EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), 0u);
    EXPECT_EQ(peer->Count(kQELProxyEvent_Error), 1u);
    EXPECT_EQ(peer->ClientReceived(),
              std::string(kNoService) + " (proxied server greeted us with: * OK hi)\r\n");
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

TEST_F(ServerConnectionTest, GatewayClaimLastsOnlyWhileTheHostKeepsIt)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        Fresh();
        M().tlsWithServer = 1;
        ScriptServer("* OK QEL Tesserand IMAP4rev1 service ready\r\n", false, "");
        peer->OnEvent(kQELProxyEvent_ServerConnected, [keep](QELProxyEvent& event) {
            EXPECT_EQ(event.data.serverConnected.serverIsGateway, 1);
            event.data.serverConnected.serverIsGateway = keep ? 1 : 0;
            return kQELError_NoErr;
        });
        EXPECT_EQ(Connect(), kQELError_NoErr);
        EXPECT_EQ(M().serverIsGateway, keep ? 1 : 0);
    }
}

} // namespace
