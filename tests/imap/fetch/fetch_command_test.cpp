// FETCH and UID FETCH as the session runs them: the object the factory
// makes reads the request when it is made, a refused request gets exactly
// one tagged reply and the session goes on, and an accepted one reaches the
// server as the proxy's own FETCH with the server's answers passed back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imap/fetch/fetch_command.h"
#include "imap/session/mailbox_fixture.h"

using namespace QELProxy;

namespace {

constexpr const char* kContinuation = "+ Ready for additional command text\r\n";

class FetchCommandTest : public MailboxTest {
protected:
    // A selected mailbox of `count` messages with UIDs 10, 20, 30, ...
    void Selected(uint32_t count)
    {
        Model(count);
        Select(count);
        commands.clear();
        S().state = kIMAPState_Selected;
    }
    // Reads and runs `count` client commands as the session loop does
    // (the runner also drops what a refused command left), or fewer when
    // the session ended.
    void Run(const std::string& bytes, int count = 1)
    {
        peer->ClientSends(bytes);
        for (int i = 0; i < count && S().state != kIMAPState_Ended; ++i) {
            S().QueueNextClientCommand();
            S().RunNextClientCommand();
        }
        S().client.Flush_nothrow();
    }
    // The FETCH that carries the client's request to the model server: the
    // last one the proxy sent.
    std::string FetchAtServer() const
    {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->rfind("FETCH ", 0) == 0)
                return *it;
        return "";
    }
};

TEST_F(FetchCommandTest, FactoryMakesTheFetchObjectWithTheRequestRead)
{
    Selected(10);
    struct Case {
        EIMAPCommandType type;
        const char* rest;
        bool uid;
        const char* set;
    } const cases[] = {
        {kIMAPCommand_FETCH, " 2:4 ALL\r\n", false, "2:4"},
        {kIMAPCommand_UID_FETCH, " 15:35 (FLAGS)\r\n", true, "2:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        peer->ClientSends(c.rest);
        std::unique_ptr<IMAPCommand> command(IMAPCommand::NewIMAPCommand(S(), c.type, "f1"));
        auto* fetch = dynamic_cast<IMAPFetchCommand*>(command.get());
        ASSERT_NE(fetch, nullptr);
        EXPECT_EQ(fetch->uid, c.uid);
        EXPECT_EQ(fetch->GetRefusal(), IMAPFetchCommand::Refusal::None);
        ASSERT_NE(fetch->info, nullptr);
        EXPECT_EQ(fetch->info->messageSet->AsString(), c.set);
        EXPECT_EQ(fetch->ServerArguments(), c.rest);
    }
}

TEST_F(FetchCommandTest, AcceptedRequestsReachTheServerAsTheProxysOwnFetch)
{
    struct Case {
        const char* line;
        const char* atServer; // tag off
    } const cases[] = {
        {"f1 FETCH 2:3 ALL\r\n", "FETCH 2:3 (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE)"},
        {"f1 fetch 1,3 (flags body.peek[1.2.header.fields (From \"Content-Type\")]<0.100>)\r\n",
         "FETCH 1,3 (UID FLAGS BODY.PEEK[1.2.HEADER.FIELDS (From Content-Type)]<0.100>)"},
        {"f1 UID FETCH 15:25 (FLAGS)\r\n", "FETCH 2 (UID FLAGS)"},
        {"f1 uid fetch 20 BODY[]<1024.1024>\r\n", "FETCH 2 (UID BODY[]<1024.1024>)"},
        {"f1 FETCH 2:3 FAST\r\n", "FETCH 2:3 (UID FLAGS INTERNALDATE RFC822.SIZE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Login();
        Selected(3);
        Run(c.line);
        EXPECT_EQ(FetchAtServer(), c.atServer);
        const std::string received = peer->ClientReceived();
        EXPECT_EQ(received.find("f1 OK done\r\n"), received.size() - 12) << received;
        EXPECT_EQ(received.find("f1 BAD"), std::string::npos);
        EXPECT_EQ(S().state, kIMAPState_Selected);
    }
}

TEST_F(FetchCommandTest, ServerAnswersWithLiteralsReachTheClientWhole)
{
    Selected(2);
    extraItems = " BODY[] {13}\r\nline 1)\r\n(x\r\n";
    Run("f1 FETCH 1:2 BODY[]\r\nf2 NOOP\r\n", 2);
    EXPECT_EQ(peer->ClientReceived(),
              "* 1 FETCH (UID 10 BODY[] {13}\r\nline 1)\r\n(x\r\n)\r\n"
              "* 2 FETCH (UID 20 BODY[] {13}\r\nline 1)\r\n(x\r\n)\r\n"
              "f1 OK done\r\nf2 OK done\r\n");
    EXPECT_EQ(S().state, kIMAPState_Selected);
}

TEST_F(FetchCommandTest, LiteralNamesGoToTheServerAsQuotedStrings)
{
    Selected(3);
    Run("f1 FETCH 1 (BODY.PEEK[HEADER.FIELDS ({7}\r\nSub\"ect {4}\r\nA\\Bc)])\r\n");
    EXPECT_EQ(FetchAtServer(), "FETCH 1 (UID BODY.PEEK[HEADER.FIELDS (\"Sub\\\"ect\" \"A\\\\Bc\")])");
    EXPECT_EQ(peer->ClientReceived(),
              std::string(kContinuation) + kContinuation + "* 1 FETCH (UID 10)\r\nf1 OK done\r\n");

    // The rewriting alone, as a table.
    struct Case {
        const char* request;
        const char* server;
    } const cases[] = {
        {" 1 FLAGS\r\n", " 1 FLAGS\r\n"},
        {" 1 BODY[HEADER.FIELDS ({1}\r\nX)]\r\n", " 1 BODY[HEADER.FIELDS (\"X\")]\r\n"},
        {" 1 BODY[HEADER.FIELDS ({001}\r\n{ {2}\r\n}})]\r\n",
         " 1 BODY[HEADER.FIELDS (\"{\" \"}}\")]\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FetchArgumentsForServer(c.request), c.server) << c.request;
    for (const char* bad : {" 1 {x}\r\nab\r\n", " 1 {9}\r\nab\r\n", " 1 X\r\nY\r\n"}) {
        try {
            FetchArgumentsForServer(bad);
            ADD_FAILURE() << "taken: " << bad;
        } catch (const QELException& e) {
            EXPECT_EQ(e.code(), kQELError_BadParameters) << bad;
        }
    }
}

TEST_F(FetchCommandTest, RefusedRequestsGetOneSyntaxReplyAndTheSessionGoesOn)
{
    struct Case {
        const char* name;
        std::string line;
    } const cases[] = {
        {"missing )", "f1 FETCH 1 (FLAGS\r\n"},
        {"text after a single item", "f1 FETCH 1 FLAGS junk\r\n"},
        {"BINARY", "f1 FETCH 1 BINARY[1]\r\n"},
        {"number past 32 bits", "f1 FETCH 9999999999 FLAGS\r\n"},
        {"partial past 32 bits", "f1 FETCH 1 BODY[]<0.9999999999>\r\n"},
        {"colon in a name", "f1 FETCH 1 BODY[HEADER.FIELDS (Subject:)]\r\n"},
        {"literal name not a field name", "f1 FETCH 1 BODY[HEADER.FIELDS ({3}\r\na b)]\r\n"},
        {"literal count past 31 bits", "f1 FETCH 1 BODY[HEADER.FIELDS ({4294967296}\r\n"},
        {"empty", "f1 FETCH\r\n"},
        // The non-synchronising literal behind the refused line is dropped,
        // never read as a command.
        {"refused with a literal behind it", "f1 FETCH 1 (BODY[HEADER.FIELDS (X y {6+}\r\nx NOOP\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login();
        Selected(3);
        Run(c.line + "f2 NOOP\r\n", 2);
        const std::string received = peer->ClientReceived();
        const std::string bad = "f1 BAD Syntax error in parameters or arguments\r\n";
        const size_t at = received.find(bad);
        ASSERT_NE(at, std::string::npos) << received;
        EXPECT_EQ(received.find("f1 ", at + 1), std::string::npos) << received;
        EXPECT_EQ(received.substr(received.size() - 12), "f2 OK done\r\n")
            << received << "\nserver got:\n" << peer->ServerReceived();
        EXPECT_EQ(FetchAtServer(), "");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "NOOP");
        EXPECT_EQ(peer->ServerReceived().find("x NOOP"), std::string::npos);
        EXPECT_EQ(S().state, kIMAPState_Selected);
    }
}

TEST_F(FetchCommandTest, LiteralTooLargeIsAnsweredNoTooBigOnce)
{
    for (const char* count : {"5000", "4294967295"}) {
        SCOPED_TRACE(count);
        Login();
        Selected(3);
        M().clientData->maxBufferSize = 4096;
        Run(std::string("f1 FETCH 1 (BODY.PEEK[HEADER.FIELDS (From {") + count +
                "}\r\nf2 NOOP\r\n",
            2);
        // No continuation invited the bytes, and the client's next command
        // is read as one.
        EXPECT_EQ(peer->ClientReceived(), "f1 NO [TOOBIG] Literal too large\r\nf2 OK done\r\n");
        EXPECT_EQ(FetchAtServer(), "");
        EXPECT_EQ(S().state, kIMAPState_Selected);
    }
}

TEST_F(FetchCommandTest, StateCheckComesBeforeTheRequestIsRead)
{
    Login();
    S().state = kIMAPState_Authenticated;
    Run("f1 FETCH 1 (BODY.PEEK[HEADER.FIELDS ({5}\r\n");
    // Refused by state: no continuation, nothing read as a literal.
    EXPECT_EQ(peer->ClientReceived().find(kContinuation), std::string::npos);
    EXPECT_EQ(FetchAtServer(), "");
}

} // namespace
