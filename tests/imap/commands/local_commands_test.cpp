// The commands the proxy answers itself (CAPABILITY, STARTTLS, the cookie
// request) and LOGOUT.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "relay_fixture.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST_F(RelayTest, CapabilityIsAnsweredFromTheTLSOptionAndTheServersFlags)
{
    enum Flags { None = 0, PlainIdle = 1, All = 2, LoginCram = 3 };
    struct Case {
        u8 option;
        u8 up;
        Flags flags;
        const char* words;
    } const cases[] = {
        {kQELProxyMailTLS_DontAllow, 0, None, ""},
        {kQELProxyMailTLS_DontAllow, 0, All,
         " AUTH=PLAIN AUTH=LOGIN AUTH=CRAM-MD5 AUTH=NTLM AUTH=MSN IDLE"},
        {kQELProxyMailTLS_Allow, 0, PlainIdle, " STARTTLS AUTH=PLAIN IDLE"},
        {kQELProxyMailTLS_Allow, 1, PlainIdle, " AUTH=PLAIN IDLE"},
        {kQELProxyMailTLS_Require, 0, All,
         " STARTTLS LOGINDISABLED AUTH=PLAIN AUTH=LOGIN AUTH=CRAM-MD5 AUTH=NTLM AUTH=MSN IDLE"},
        {kQELProxyMailTLS_Require, 0, None, " STARTTLS LOGINDISABLED"},
        {kQELProxyMailTLS_Require, 1, LoginCram, " AUTH=LOGIN AUTH=CRAM-MD5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        Fresh();
        M().tlsWithClient = c.option;
        M().tlsUpWithClient = c.up;
        S().serverHasAuthPLAIN = c.flags == PlainIdle || c.flags == All;
        S().serverHasAuthLOGIN = c.flags == All || c.flags == LoginCram;
        S().serverHasAuthCRAMMD5 = c.flags == All || c.flags == LoginCram;
        S().serverHasAuthNTLM = c.flags == All;
        S().serverHasAuthMSN = c.flags == All;
        S().serverHasIDLE = c.flags == PlainIdle || c.flags == All;
        Run("c1 CAPABILITY\r\n", kIMAPState_NotAuthenticated);
        EXPECT_EQ(ToClient(), std::string("* CAPABILITY IMAP4rev1 OVID") + c.words +
                                  "\r\nc1 OK CAPABILITY completed\r\n");
        EXPECT_EQ(ToServer(), "");
    }
}

TEST_F(RelayTest, CapabilityFromAChainedProxyMovesTheTagIdAndArgumentsAreRefused)
{
    Run("QEL_7_00003 CAPABILITY\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(S().tagGenerator.id, 8u);
    EXPECT_EQ(S().tagGenerator.Generate().rfind("QEL_8_", 0), 0u);

    Fresh();
    Run("c1 CAPABILITY IMAP4rev1\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(ToClient(), "c1 BAD Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(ToServer(), "");
}

TEST_F(RelayTest, StartTLSWithTheClient)
{
    peer->AnswerWith(kQELProxyEvent_StartTLS, kQELError_NoErr);
    Run("t1 STARTTLS\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(ToClient(), "t1 OK Begin TLS negotiation now\r\n");
    EXPECT_EQ(M().tlsUpWithClient, 1);
    EXPECT_EQ(S().state, kIMAPState_NotAuthenticated);
    EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), 1u);

    // A failed handshake ends the session; nothing more goes out in clear.
    Fresh();
    peer->AnswerWith(kQELProxyEvent_StartTLS, kQELError_ReadFailed);
    Run("t1 STARTTLS\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(ToClient(), "t1 OK Begin TLS negotiation now\r\n");
}

TEST_F(RelayTest, CommandsPipelinedBehindStartTLSEndTheSession)
{
    Run("a STARTTLS\r\nb LOGIN alice secret\r\n", kIMAPState_NotAuthenticated, 2);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), 0u);
    EXPECT_EQ(M().tlsUpWithClient, 0);
    EXPECT_EQ(ToServer(), "");
    EXPECT_EQ(ToClient(), "a BAD Error in processing\r\n");
}

TEST_F(RelayTest, CookieRequestIsAnsweredWithTheHostsCookie)
{
    std::string cookie = "c00kie-42";
    auto answer = [this, &cookie] {
        peer->OnEvent(kQELProxyEvent_RequestCookie, [&cookie](QELProxyEvent& event) {
            return QELProxyMailRequestCookieEventSetCookie(
                &event, reinterpret_cast<const u8*>(cookie.data()),
                static_cast<u32>(cookie.size()));
        });
    };
    answer();
    Run("o1 OVID\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToClient(), "o1 OK c00kie-42\r\n");
    EXPECT_EQ(S().processingOff, 1);
    EXPECT_EQ(ToServer(), "");

    // A cookie that would end the reply line is refused whole.
    Fresh();
    cookie = "abc\r\n* OK injected";
    answer();
    Run("o2 OVID\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToClient(), "o2 BAD Error in processing\r\n");
    EXPECT_EQ(S().processingOff, 0);
    EXPECT_NE(S().state, kIMAPState_Ended);
}

TEST_F(RelayTest, LogoutRelaysTheServersGoodbyeAndItsCompletion)
{
    Server("l1 LOGOUT\r\n", "* BYE see you\r\nl1 OK LOGOUT completed\r\n");
    Run("l1 LOGOUT\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToServer(), "l1 LOGOUT\r\n");
    EXPECT_THAT(ToClient(), HasSubstr("* BYE "));
    EXPECT_THAT(ToClient(), ::testing::EndsWith("\r\nl1 OK LOGOUT completed\r\n"));
    EXPECT_EQ(S().state, kIMAPState_Ended);

    // The server closes right after its BYE: no error, no BAD.
    Fresh();
    Server("l1 LOGOUT\r\n", "* BYE see you\r\n");
    Run("l1 LOGOUT\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_THAT(ToClient(), Not(HasSubstr("BAD")));
    EXPECT_TRUE(LogHolds("unable to send logout response to client (-11969)"));
}

} // namespace
