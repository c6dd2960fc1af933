// Reading client commands: tags and types, the BAD replies for lines that
// are no command, the log lines (never quoting a credential), and the bytes
// of a non-synchronising literal behind a refused line, which must never be
// read as commands.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/log/log_levels.h"
#include "imap/frame/exception.h"
#include "imap/session/session_fixture.h"
#include "mailproxy/common/mail_line_reader.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The reader alone: FETCH's own object (which reads its request when made)
// is taken out, so every command's rest of line stays for the test.
class CommandReaderTest : public IMAPSessionTest {
protected:
    void SetUp() override
    {
        IMAPSessionTest::SetUp();
        installed = SetFetchCommandMaker(nullptr);
    }
    void TearDown() override
    {
        SetFetchCommandMaker(installed);
        IMAPSessionTest::TearDown();
    }
    FetchCommandMaker installed = nullptr;

    // Reads one command in `state` from `line`; the command queued, if any.
    std::shared_ptr<IMAPCommand> Read(u32 state, const std::string& line)
    {
        host.ClientSends(line);
        session().state = state;
        if (!session().QueueNextClientCommand())
            return nullptr;
        std::shared_ptr<IMAPCommand> command = session().commands.back();
        session().commands.clear();
        return command;
    }
};

TEST_F(CommandReaderTest, TagsAndTypesOfAcceptedCommands)
{
    struct Case {
        const char* line;
        const char* tag;
        u32 type;
    } const cases[] = {
        {"a1 NOOP\r\n", "a1", kIMAPCommand_NOOP},
        {"a2 uid fetch 1:* (FLAGS)\r\n", "a2", kIMAPCommand_UID_FETCH},
        {"a3 UID STORE 1 +FLAGS (\\Seen)\r\n", "a3", kIMAPCommand_UID_STORE},
        {"a4 UID SEARCH ALL\r\n", "a4", kIMAPCommand_UID_SEARCH},
        {"a5 UID COPY 1 Trash\r\n", "a5", kIMAPCommand_UID_COPY},
        {"a6 UID EXPUNGE 5\r\n", "a6", kIMAPCommand_UID},
        {"a7 FETCHX 1 FLAGS\r\n", "a7", kIMAPCommand_FETCH},
        {"QEL_3_00001 CAPABILITY\r\n", "QEL_3_00001", kIMAPCommand_CAPABILITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::shared_ptr<IMAPCommand> command = Read(kIMAPState_Selected, c.line);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->tag, c.tag);
        EXPECT_EQ(command->type, c.type);
        // The rest of the line is the command's to read; drop it here.
        EXPECT_TRUE(session().DiscardRestOfCommandLine());
    }
    EXPECT_EQ(host.ClientReceived(), "");
    EXPECT_TRUE(Logged("read UID command (tag a6) from client"));
    EXPECT_TRUE(Logged("read UID_FETCH command (tag a2) from client"));
}

TEST_F(CommandReaderTest, LinesThatAreNoCommand)
{
    struct Case {
        const char* line;
        const char* reply;
    } const cases[] = {
        {"(xyz\r\n", "* BAD Syntax error, command unrecognized\r\n"},
        {"xyz\r\n", "xyz BAD Syntax error, command unrecognized\r\n"}, // a tag alone
        {"a]1 NOOP\r\n", "a BAD Syntax error, command unrecognized\r\n"},
        {"a1 FROB INBOX\r\n", "a1 BAD Syntax error, command unrecognized\r\n"},
        {"a1  NOOP\r\n", "a1 BAD Syntax error, command unrecognized\r\n"},
        {"+ NOOP\r\n", "* BAD Syntax error, command unrecognized\r\n"},
        {"\r\n", "* BAD Syntax error, command unrecognized\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = host.ClientReceived().size();
        EXPECT_EQ(Read(kIMAPState_Authenticated, c.line), nullptr);
        EXPECT_EQ(host.ClientReceived().substr(before), c.reply);
        EXPECT_EQ(session().state, kIMAPState_Authenticated);
    }
    // Each line was read whole: the next command is read normally.
    const std::shared_ptr<IMAPCommand> next = Read(kIMAPState_Authenticated, "n NOOP\r\n");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->tag, "n");
    EXPECT_TRUE(LogHolds("unrecognized command:  FROB INBOX"));
}

TEST_F(CommandReaderTest, RefusedCommandIsLoggedAndNeverQueued)
{
    EXPECT_EQ(Read(kIMAPState_Authenticated, "f1 FETCH 1 (FLAGS)\r\n"), nullptr);
    EXPECT_EQ(host.ClientReceived(), "f1 BAD Bad sequence of commands\r\n");
    EXPECT_TRUE(Logged("read FETCH command (tag f1) from client"));
    EXPECT_TRUE(LogHolds("bad sequence of commands: f1 FETCH 1 (FLAGS)"));
    EXPECT_TRUE(session().commands.empty());
}

TEST_F(CommandReaderTest, UIDExpungeIsTypedUID)
{
    // Selected: accepted as "UID", and the relayed command, which has no
    // sub-command of that kind, refuses it as a syntax error; the next line
    // is read normally.
    host.ClientSends("a1 UID EXPUNGE 5\r\nb1 NOOP\r\n");
    session().state = kIMAPState_Selected;
    ASSERT_TRUE(session().QueueNextClientCommand());
    EXPECT_EQ(session().commands.back()->type, kIMAPCommand_UID);
    session().RunNextClientCommand();
    session().client.Flush();
    EXPECT_EQ(host.ClientReceived(), "a1 BAD Syntax error in parameters or arguments\r\n");
    ASSERT_TRUE(session().QueueNextClientCommand());
    EXPECT_EQ(session().commands.back()->tag, "b1");
    session().commands.clear();
    EXPECT_TRUE(session().DiscardRestOfCommandLine());

    // Authenticated: refused.
    EXPECT_EQ(Read(kIMAPState_Authenticated, "a2 UID EXPUNGE 5\r\n"), nullptr);
    EXPECT_THAT(host.ClientReceived(), ::testing::EndsWith("a2 BAD Bad sequence of commands\r\n"));
}

TEST_F(CommandReaderTest, ReadFailureEndsTheSession)
{
    // The client closes before a whole line arrived.
    host.ClientSends("a1 NOO");
    session().state = kIMAPState_Authenticated;
    EXPECT_THROW(session().QueueNextClientCommand(), QELNetworkException);
    EXPECT_EQ(session().state, kIMAPState_Ended);
}

// A client that believes the server's LITERAL+ sends a literal's bytes right
// behind the line; when the line is refused they are dropped, never read as
// commands of their own.
TEST_F(CommandReaderTest, LiteralBytesBehindARefusedLineAreDropped)
{
    struct Case {
        const char* name;
        u32 state;
        std::string bytes;
        std::string reply;
    } const cases[] = {
        {"state refusal", kIMAPState_STARTTLSRequired,
         "a1 APPEND INBOX {14+}\r\nx DELETE INBOX\r\n",
         "a1 BAD Must issue a STARTTLS command first\r\n"},
        {"no command", kIMAPState_Authenticated, "a1 FROB {14+}\r\nx DELETE INBOX\r\n",
         "a1 BAD Syntax error, command unrecognized\r\n"},
        {"two chained headers", kIMAPState_STARTTLSRequired,
         "a1 APPEND INBOX {3+}\r\nabc {14+}\r\nx DELETE INBOX\r\n",
         "a1 BAD Must issue a STARTTLS command first\r\n"},
        {"a literal holding line breaks", kIMAPState_STARTTLSRequired,
         "a1 APPEND INBOX {28+}\r\nx DELETE INBOX\r\ny LOGOUT\r\n..\r\n",
         "a1 BAD Must issue a STARTTLS command first\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = host.ClientReceived().size();
        host.ClientSends(c.bytes + "n1 NOOP\r\n");
        session().state = c.state;
        EXPECT_FALSE(session().QueueNextClientCommand());
        session().RunNextClientCommand();
        EXPECT_EQ(host.ClientReceived().substr(before), c.reply);
        ASSERT_TRUE(session().QueueNextClientCommand());
        EXPECT_EQ(session().commands.back()->tag, "n1");
        session().commands.clear();
        EXPECT_TRUE(session().DiscardRestOfCommandLine());
        session().RunNextClientCommand();
        EXPECT_EQ(session().state, c.state);
    }
    EXPECT_EQ(host.ServerReceived(), "");
    EXPECT_FALSE(LogHolds("read DELETE command"));
}

TEST_F(CommandReaderTest, SynchronisingLiteralBehindARefusedLineNeedsNothing)
{
    // The client waits for a continuation that never comes; its next line
    // is a command.
    host.ClientSends("a1 APPEND INBOX {14}\r\nn1 NOOP\r\n");
    session().state = kIMAPState_STARTTLSRequired;
    EXPECT_FALSE(session().QueueNextClientCommand());
    ASSERT_TRUE(session().QueueNextClientCommand());
    EXPECT_EQ(session().commands.back()->tag, "n1");
}

TEST_F(CommandReaderTest, LiteralCountThatCannotBeHonouredEndsTheSession)
{
    ASSERT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy->get(), 65536), kQELError_NoErr);
    const u64 maximum = mail().clientData->maxBufferSize;
    const std::string counts[] = {std::to_string(maximum + 1), "4294967296", "99999999999"};
    for (const std::string& count : counts) {
        SCOPED_TRACE(count);
        host.ClientSends("a1 APPEND INBOX {" + count + "+}\r\nx DELETE INBOX\r\n");
        session().state = kIMAPState_STARTTLSRequired;
        EXPECT_FALSE(session().QueueNextClientCommand());
        EXPECT_EQ(session().state, kIMAPState_Ended);
        // What follows is never looked at.
        session().RunNextClientCommand();
        QELProxyMailConsumeReadBuffer(&mail(), 1);
        mail().clientData->dataLength = 0;
        mail().clientData->cursor = 0;
        host.ClientSends("");
    }
    EXPECT_FALSE(LogHolds("read DELETE command"));
}

// Level 4 with the journal: the reader's own log lines about refused lines
// give the tag, the command word and the byte count of a line that may
// hold a credential, never its text.
TEST_F(CommandReaderTest, RefusedLinesNeverQuoteACredential)
{
    ASSERT_EQ(QELProxySetLogLevel(proxy->get(), kQELProxyLogLevel_DebugData),
              kQELError_NoErr);
    // "\0alice\0s3cret-Pw" in Base64.
    const std::string base64 = "AGFsaWNlAHMzY3JldC1Qdw==";
    struct Case {
        const char* name;
        u32 state;
        std::string line;
        std::string prefix; // the text before the withheld rest
    } const cases[] = {
        {"LOGIN refused before STARTTLS", kIMAPState_STARTTLSRequired,
         "a1 LOGIN alice s3cret-Pw\r\n", "bad sequence of commands: a1 LOGIN"},
        {"two blanks: no command", kIMAPState_STARTTLSRequired, "a1  LOGIN alice s3cret-Pw\r\n",
         "unrecognized command: a1 LOGIN"},
        {"a tab: no command", kIMAPState_STARTTLSRequired, "a1\tLOGIN alice s3cret-Pw\r\n",
         "unrecognized command: a1 LOGIN"},
        {"AUTHENTICATE with an initial response", kIMAPState_Authenticated,
         "a1 AUTHENTICATE PLAIN " + base64 + "\r\n",
         "bad sequence of commands: a1 AUTHENTICATE"},
    };
    // The bytes after the command word (after the tag for a line that is no
    // command).
    const size_t rest[] = {18, 25, 24, 33};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.state, c.line), nullptr);
        EXPECT_TRUE(Logged(c.prefix + " <" + std::to_string(rest[i]) + " bytes withheld>"));
        session().RunNextClientCommand();
    }
    for (const CapturedEntry& entry : entries) {
        EXPECT_THAT(entry.visible, Not(HasSubstr("s3cret")));
        EXPECT_THAT(entry.visible, Not(HasSubstr(base64.substr(0, 12))));
    }
    EXPECT_FALSE(recorder.Holds("s3cret"));
    EXPECT_FALSE(recorder.Holds(base64.substr(0, 12)));
}

} // namespace
