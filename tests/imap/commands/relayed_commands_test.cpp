// Client commands relayed to the server under the client's tag: the bytes
// each side receives, literals behind the server's own continuation, one
// tagged completion per command, and what a failing command leaves toward
// the server.
#include <gmock/gmock.h>

#include <string>

#include "relay_fixture.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST_F(RelayTest, CommandsReachTheServerByteForByteAndItsRepliesTheClient)
{
    struct Case {
        const char* line;
        uint32_t state;
    } const cases[] = {
        {"a1 STORE 1:3 +FLAGS.SILENT (\\Seen \\Flagged)\r\n", kIMAPState_Selected},
        {"a1 UID STORE 7 FLAGS \\Deleted\r\n", kIMAPState_Selected},
        {"a1 COPY 1,2:* \"Sent Items\"\r\n", kIMAPState_Selected},
        {"a1 UID COPY 4 Trash\r\n", kIMAPState_Selected},
        {"a1 SUBSCRIBE news\r\n", kIMAPState_Authenticated},
        {"a1 UNSUBSCRIBE \"a \\\"b\\\"\"\r\n", kIMAPState_Authenticated},
        {"a1 CREATE Archive/2026\r\n", kIMAPState_Authenticated},
        {"a1 NOOP\r\n", kIMAPState_Authenticated},
        {"a1 STATUS INBOX (MESSAGES UIDNEXT UIDVALIDITY)\r\n", kIMAPState_Authenticated},
        {"a1 CHECK\r\n", kIMAPState_Selected},
        {"a1 EXPUNGE\r\n", kIMAPState_Selected},
        {"a1 LIST \"\" \"*\"\r\n", kIMAPState_Authenticated},
        {"a1 LSUB \"\" %\r\n", kIMAPState_Authenticated},
        {"a1 LIST \"\" Old*\r\n", kIMAPState_Authenticated},
        {"a1 LIST Archive/ %/2026\r\n", kIMAPState_Authenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fresh();
        Server("\r\n", "* 3 EXISTS\r\na1 OK done\r\n");
        Run(c.line, c.state);
        EXPECT_EQ(ToServer(), c.line);
        EXPECT_EQ(ToClient(), "* 3 EXISTS\r\na1 OK done\r\n");
        EXPECT_NE(S().state, kIMAPState_Ended);
    }
}

TEST_F(RelayTest, CloseDropsTheShadowFirst)
{
    Server("a1 CLOSE\r\n", "a1 OK closed\r\n");
    Run("a1 CLOSE\r\n", kIMAPState_Selected);
    EXPECT_EQ(ToServer(), "a1 CLOSE\r\n");
    EXPECT_EQ(ToClient(), "a1 OK closed\r\n");
    EXPECT_EQ(S().state, kIMAPState_Authenticated);

    // With extra text: unselected all the same, and nothing reaches the server.
    Fresh();
    Run("a2 CLOSE now\r\n", kIMAPState_Selected);
    EXPECT_EQ(ToServer(), "");
    EXPECT_EQ(ToClient(), "a2 BAD Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(S().state, kIMAPState_Authenticated);
}

TEST_F(RelayTest, LiteralArgumentsWaitForTheServersContinuation)
{
    struct Case {
        const char* head;  // the line up to and with the literal header
        const char* data;  // the literal's bytes
        const char* tail;  // the rest of the command
        uint32_t state;
    } const cases[] = {
        {"a1 COPY 1:2 {5}\r\n", "INBOX", "\r\n", kIMAPState_Selected},
        {"a1 STATUS {5}\r\n", "Draft", " (MESSAGES)\r\n", kIMAPState_Authenticated},
        {"a1 SUBSCRIBE {4}\r\n", "a\"b\\", "\r\n", kIMAPState_Authenticated},
        {"a1 SEARCH CHARSET {5}\r\n", "UTF-8", " ALL\r\n", kIMAPState_Selected},
        {"a1 LOGIN {5}\r\n", "alice", " secret\r\n", kIMAPState_NotAuthenticated},
        {"a1 LIST {0}\r\n", "", " \"a b*\"\r\n", kIMAPState_Authenticated},
        {"a1 APPEND Sent {11}\r\n", "Subject: x\n", "\r\n", kIMAPState_Authenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Fresh();
        const std::string data = c.data;
        Server(c.head, "+ go ahead\r\n");
        Server(c.tail, "a1 OK done\r\n");
        // The client's bytes follow at once, and a next command behind them:
        // the proxy reads exactly the literal's count.
        Run(std::string(c.head) + data + c.tail + "a2 NOOP\r\n", c.state);
        EXPECT_EQ(ToServer(), std::string(c.head) + data + c.tail);
        EXPECT_EQ(ToClient(), "+ go ahead\r\na1 OK done\r\n");
        EXPECT_TRUE(ScriptDone());
    }
}

TEST_F(RelayTest, ServerRefusingALiteralGivesTheClientItsReplyOnly)
{
    Server("a1 COPY 1 {5}\r\n", "a1 NO no thanks\r\n");
    Server("a2 NOOP\r\n", "a2 OK fine\r\n");
    // The client waited for a continuation, got the tagged reply and sends
    // no literal; its next command runs normally.
    Run("a1 COPY 1 {5}\r\na2 NOOP\r\n", kIMAPState_Selected, 2);
    EXPECT_EQ(ToClient(), "a1 NO no thanks\r\na2 OK fine\r\n");
    EXPECT_EQ(ToServer(), "a1 COPY 1 {5}\r\na2 NOOP\r\n");
    EXPECT_EQ(S().state, kIMAPState_Selected);
}

TEST_F(RelayTest, LiteralCountsTheSessionCannotHonourEndItBeforeTheServerIsAsked)
{
    for (const char* count : {"4294967301", "9999999999", "104857601"}) {
        SCOPED_TRACE(count);
        Fresh();
        Run(std::string("a1 COPY 1 {") + count + "}\r\n", kIMAPState_Selected);
        EXPECT_EQ(S().state, kIMAPState_Ended);
        EXPECT_THAT(ToClient(), Not(HasSubstr("+")));
        // Nothing was waited for: no read of the server took place.
        for (const qeltest::HostEvent& event : peer->Events())
            EXPECT_FALSE(event.type == kQELProxyEvent_Read &&
                         event.direction == kQELProxyDirection_FromServer);
    }
}

TEST_F(RelayTest, AFailedCommandNeverSplicesIntoTheNextOne)
{
    // COPY's set and mailbox were matched and queued; the line then does not end.
    Server("a2 NOOP\r\n", "a2 OK fine\r\n");
    Run("a1 COPY 1 INBOX x\r\na2 NOOP\r\n", kIMAPState_Selected, 2);
    EXPECT_EQ(ToServer(), "a2 NOOP\r\n");
    EXPECT_EQ(ToClient(),
              "a1 BAD Syntax error in parameters or arguments\r\na2 OK fine\r\n");
}

TEST_F(RelayTest, APartOfACommandThatAlreadyLeftEndsTheSessionOnFailure)
{
    // The literal relay sent the line; the rest after the literal is bad.
    Server("a1 LOGIN {5}\r\n", "+ go\r\n");
    Run("a1 LOGIN {5}\r\nalice (\r\na2 NOOP\r\n", kIMAPState_NotAuthenticated, 2);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(ToServer(), "a1 LOGIN {5}\r\n");
}

TEST_F(RelayTest, ServerTextTheGrammarRefusesDoesNotEatTheClientsNextCommand)
{
    Server("a1 NOOP\r\n", "* FLAGS (\\Seen\r\n");
    Server("a2 NOOP\r\n", "a1 OK late\r\na2 OK fine\r\n");
    Run("a1 NOOP\r\na2 NOOP\r\n", kIMAPState_Selected, 2);
    // a2 ran as a command of its own and is answered under its tag.
    EXPECT_THAT(ToServer(), HasSubstr("a2 NOOP\r\n"));
    EXPECT_THAT(ToClient(), HasSubstr("a2 OK fine\r\n"));
    EXPECT_THAT(ToClient(), Not(HasSubstr("Syntax error")));
}

TEST_F(RelayTest, SyntaxRefusalDropsANonSynchronisingLiteralBehindIt)
{
    Server("a2 NOOP\r\n", "a2 OK fine\r\n");
    Run("a1 STATUS INBOX {4+}\r\nb NO\r\na2 NOOP\r\n", kIMAPState_Authenticated, 2);
    EXPECT_EQ(ToClient(),
              "a1 BAD Syntax error in parameters or arguments\r\na2 OK fine\r\n");
    EXPECT_EQ(ToServer(), "a2 NOOP\r\n");
}

TEST_F(RelayTest, UnknownUIDCommandIsAnImpossibleValue)
{
    Run("a1 UID EXPUNGE 5\r\n", kIMAPState_Selected);
    EXPECT_TRUE(LogHolds("returned impossible command value"));
    EXPECT_EQ(ToClient(), "a1 BAD Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(ToServer(), "");
}

} // namespace
