// APPEND while the host names sent-items folders: the proxy reads the
// command itself, asks the host with the stored-message event and uploads
// what the host chose. Exact bytes on both sides, one tagged completion per
// command, and no byte of a literal ever read as a command.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "mail/process/pipeline_messages.h"
#include "mail/process_step_seams.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_tree.h"
#include "relay_fixture.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr char kReady[] = "+ Ready for additional command text\r\n";
constexpr char kDate[] = " \"17-Jul-1996 02:44:25 -0700\"";

void SetFolders(std::initializer_list<const char*> names)
{
    std::vector<const char*> list(names);
    ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(list.data(), static_cast<u32>(list.size())),
              kQELError_NoErr);
}

std::string Counted(const std::string& bytes)
{
    return "{" + std::to_string(bytes.size()) + "}\r\n";
}

// What the host saw of one stored-message event.
struct Seen {
    int events = 0;
    int sentItemsFolder = -1;
    std::string message;
};

class AppendTest : public RelayTest {
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        SetFolders({"SENT*", "Éléments envoyés"});
    }
    void TearDown() override
    {
        QELProxyIMAPSetSentItemsFolderList(nullptr, 0);
        RelayTest::TearDown();
    }

    // A new session whose host answers the stored-message event with
    // `answer` (nothing set when empty) and the code `result`.
    void Host(std::function<void(QELProxyEvent&)> answer = {}, QELError result = 0)
    {
        Fresh();
        seen = Seen{};
        peer->OnEvent(kQELProxyEvent_StoredMessage, [this, answer, result](QELProxyEvent& event) {
            ++seen.events;
            const QELProxyStoredMessageEvent& record = event.data.storedMessage;
            seen.sentItemsFolder = record.sentItemsFolder;
            const u8* data = nullptr;
            u32 length = 0;
            if (QELMIMEMessagePeekData(record.message, &data, &length) == kQELError_NoErr)
                seen.message.assign(reinterpret_cast<const char*>(data), length);
            if (answer)
                answer(event);
            return result;
        });
    }

    // The server's continuation for every literal header and its OK for
    // the message's end.
    void ServerTakes(const std::string& message, bool mailboxLiteral = false)
    {
        if (mailboxLiteral)
            Server("}\r\n", "+ go\r\n");
        Server(Counted(message), "+ go\r\n");
        Server(message + "\r\n", "a1 OK done\r\n");
    }

    Seen seen;
};

std::string Message()
{
    return qeltest::kPlainMessage;
}

// The folder decides the flag the host sees; the message reaches the
// server unchanged under the client's tag, with the mailbox as written.
TEST_F(AppendTest, TheHostSeesTheMessageAndWhetherItsFolderIsASentItemsFolder)
{
    struct Case {
        const char* mailbox; // as the client writes it
        int flag;
    } const cases[] = {
        {"Sent", 1},
        {"sent-2026", 1},
        {"Drafts", 0},
        {"\"Sent Items\"", 1},
        {"\"&AMk-l&AOk-ments envoy&AOk-s\"", 1},
        {"{4}\r\nsent", 1},
        // Not modified UTF-7: matched by its raw bytes, not upper-cased.
        {"SENT&", 1},
        {"sent&", 0},
        {"\"sent&Jjo\"", 0},
    };
    const std::string message = Message();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailbox);
        Host();
        const bool literal = c.mailbox[0] == '{';
        ServerTakes(message, literal);
        const std::string upload =
            std::string("a1 APPEND ") + c.mailbox + " " + Counted(message) + message + "\r\n";
        Run(upload, kIMAPState_Authenticated);
        EXPECT_EQ(seen.events, 1);
        EXPECT_EQ(seen.sentItemsFolder, c.flag);
        EXPECT_EQ(seen.message, message);
        EXPECT_EQ(ToServer(), upload);
        EXPECT_EQ(ToClient(), std::string(kReady) + (literal ? kReady : "") + "a1 OK done\r\n");
        EXPECT_TRUE(ScriptDone());
    }
}

// Each way the host can answer, through the setters.
TEST_F(AppendTest, TheHostsAnswerDecidesWhatIsStored)
{
    const std::string message = Message();
    const std::string replacement = "Subject: other\r\n\r\nReplaced.\r\n";
    const auto block = [](const char* text, u8 no) {
        return [text, no](QELProxyEvent& event) {
            ASSERT_EQ(QELProxyMailBlockStoredMessage(&event, text, no), kQELError_NoErr);
        };
    };
    const auto replace = [&replacement](QELProxyEvent& event) {
        QELMailMessage* mail = nullptr;
        ASSERT_EQ(QELMailNewMessageFromData(QELMIMEMessagePeekContext(
                                                event.data.storedMessage.message),
                                            reinterpret_cast<const u8*>(replacement.data()),
                                            static_cast<u32>(replacement.size()), nullptr, 1,
                                            &mail),
                  kQELError_NoErr);
        ASSERT_EQ(QELProxyMailReplaceStoredMessage(&event, mail), kQELError_NoErr);
    };
    const std::string head = std::string("a1 APPEND Sent (\\Seen)") + kDate + " ";
    struct Case {
        const char* name;
        std::function<void(QELProxyEvent&)> answer;
        QELError result;
        std::string toServer; // the stored message; empty: nothing reaches the server
        std::string toClient; // after the proxy's continuation
    } const cases[] = {
        {"no answer", {}, 0, message, "a1 OK done\r\n"},
        {"refused with NO", block("Not stored here", 1), 0, "", "a1 NO Not stored here\r\n"},
        {"refused with BAD", block("Bad upload", 0), 0, "", "a1 BAD Bad upload\r\n"},
        {"refusal text with line ends", block("Subject\r\n* BYE gone\r\nx", 1), 0, "",
         "a1 NO Subject  * BYE gone  x\r\n"},
        {"replacement", replace, 0, replacement, "a1 OK done\r\n"},
        {"host error", {}, kQELError_UserAbort, "", "a1 BAD Error in processing\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host(c.answer, c.result);
        if (!c.toServer.empty()) {
            Server(Counted(c.toServer), "+ go\r\n");
            Server(c.toServer + "\r\n", "a1 OK done\r\n");
        }
        Run(head + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
        EXPECT_EQ(seen.events, 1);
        EXPECT_EQ(ToServer(),
                  c.toServer.empty() ? "" : head + Counted(c.toServer) + c.toServer + "\r\n");
        EXPECT_EQ(ToClient(), kReady + c.toClient);
        EXPECT_TRUE(ScriptDone());
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
    }
}

// Options: the announced length is the processed message's; a failed run
// is refused unless the host allowed passthru; a message the mail library
// cannot parse is stored as received when nothing was to be secured.
TEST_F(AppendTest, ProcessingOptionsChangeTheUploadOrRefuseIt)
{
    static const char kFooter[] = "Sent through the proxy.";
    const auto withOptions = [](bool passthru) {
        return [passthru](QELProxyEvent& event) {
            QELProxyMailProcessMessageOptions options;
            QELProxyMailInitProcessMessageOptions(&options);
            options.action = 1;
            options.footerAction = 2;
            options.footer = static_cast<u8*>(std::malloc(sizeof kFooter - 1));
            std::memcpy(options.footer, kFooter, sizeof kFooter - 1);
            options.footerSize = sizeof kFooter - 1;
            EXPECT_EQ(QELProxyMailSetStoredMessageProcessOptions(&event, &options),
                      kQELError_NoErr);
            QELProxyMailFreeProcessMessageOptions(&options);
            if (passthru)
                EXPECT_EQ(QELProxyMailSetStoredMessagePassthruOnFailure(&event, 1),
                          kQELError_NoErr);
        };
    };
    const std::string message = Message();

    {
        SCOPED_TRACE("processed");
        Host(withOptions(false));
        Server("}\r\n", "+ go\r\n");
        Server("\r\n", "a1 OK done\r\n");
        Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
        const std::string sent = ToServer();
        const size_t open = sent.find('{');
        const size_t close = sent.find("}\r\n");
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(sent.substr(0, open), "a1 APPEND Sent ");
        const std::string stored = sent.substr(close + 3, sent.size() - close - 5);
        EXPECT_EQ(sent.substr(open + 1, close - open - 1), std::to_string(stored.size()));
        EXPECT_THAT(stored, HasSubstr(kFooter));
        EXPECT_NE(stored, message);
        EXPECT_THAT(ToClient(), HasSubstr("a1 OK done\r\n"));
    }

    qeltest::StepOverrides failing;
    failing.addTrailer = [](QELContext*, QELMailMessage*, const u8*, u32, const u8*, u32) {
        return QELError{kQELError_IntegrityCheckFailed};
    };
    const qeltest::ScopedProcessSteps steps(failing);
    {
        SCOPED_TRACE("failed without passthru");
        Host(withOptions(false));
        Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
        EXPECT_EQ(ToServer(), "");
        EXPECT_EQ(ToClient(), kReady + std::string("a1 BAD Error in processing uploaded message.\r\n"));
    }
    {
        SCOPED_TRACE("failed with passthru");
        Host(withOptions(true));
        ServerTakes(message);
        Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
        EXPECT_EQ(ToServer(), "a1 APPEND Sent " + Counted(message) + message + "\r\n");
        EXPECT_EQ(ToClient(), kReady + std::string("a1 OK done\r\n"));
    }
}

TEST_F(AppendTest, AMessageTheLibraryCannotParseIsStoredAsReceived)
{
    const std::string deep = qeltest::TooDeepMessage();
    Host([](QELProxyEvent& event) {
        QELProxyMailProcessMessageOptions options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.action = 1;
        EXPECT_EQ(QELProxyMailSetStoredMessageProcessOptions(&event, &options), kQELError_NoErr);
        QELProxyMailFreeProcessMessageOptions(&options);
    });
    ServerTakes(deep);
    Run("a1 APPEND Sent " + Counted(deep) + deep + "\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToServer(), "a1 APPEND Sent " + Counted(deep) + deep + "\r\n");
    EXPECT_EQ(ToClient(), kReady + std::string("a1 OK done\r\n"));
}

// After OVID turned processing off the host is not asked.
TEST_F(AppendTest, ProcessingOffUploadsUnchangedWithoutAnEvent)
{
    const std::string message = Message();
    Host([](QELProxyEvent& event) { QELProxyMailBlockStoredMessage(&event, "no", 1); });
    S().processingOff = 1;
    ServerTakes(message);
    Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(seen.events, 0);
    EXPECT_EQ(ToServer(), "a1 APPEND Sent " + Counted(message) + message + "\r\n");
    EXPECT_EQ(ToClient(), kReady + std::string("a1 OK done\r\n"));
}

// With an empty list APPEND is relayed: the continuation is the server's.
TEST_F(AppendTest, AnEmptyListRelaysPlainly)
{
    QELProxyIMAPSetSentItemsFolderList(nullptr, 0);
    const std::string message = Message();
    Host();
    Server("a1 APPEND Sent " + Counted(message), "+ go ahead\r\n");
    Server(message + "\r\n", "a1 OK done\r\n");
    Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(seen.events, 0);
    EXPECT_EQ(ToServer(), "a1 APPEND Sent " + Counted(message) + message + "\r\n");
    EXPECT_EQ(ToClient(), "+ go ahead\r\na1 OK done\r\n");
}

// Literals the proxy answers itself without a continuation: the client
// sends nothing more, has exactly one tagged reply, and its next command
// runs.
TEST_F(AppendTest, EmptyAndOversizedLiteralsAreRefusedWithoutAContinuation)
{
    struct Case {
        const char* line;
        const char* reply;
    } const cases[] = {
        {"a1 APPEND {0}\r\n", "a1 NO Empty mailbox literal\r\n"},
        {"a1 APPEND Sent {0}\r\n", "a1 NO Empty message literal\r\n"},
        {"a1 APPEND Sent (\\Seen) {00}\r\n", "a1 NO Empty message literal\r\n"},
        {"a1 APPEND {5000}\r\n", "a1 NO [TOOBIG] Literal too large\r\n"},
        {"a1 APPEND Sent {5000}\r\n", "a1 NO [TOOBIG] Literal too large\r\n"},
        {"a1 APPEND {99999999999}\r\n", "a1 NO [TOOBIG] Literal too large\r\n"},
        {"a1 APPEND \"Sent\" {4294967296}\r\n", "a1 NO [TOOBIG] Literal too large\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Host();
        M().clientData->maxBufferSize = 4096;
        Server("a2 NOOP\r\n", "a2 OK fine\r\n");
        Run(std::string(c.line) + "a2 NOOP\r\n", kIMAPState_Authenticated, 2);
        EXPECT_EQ(ToClient(), std::string(c.reply) + "a2 OK fine\r\n");
        EXPECT_EQ(ToServer(), "a2 NOOP\r\n");
        EXPECT_EQ(seen.events, 0);
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
    }
}

// The server's own refusal of either literal is the command's only reply.
TEST_F(AppendTest, TheServerRefusingALiteralAnswersTheClientOnce)
{
    const std::string message = Message();
    struct Case {
        const char* name;
        std::string command; // the client's line and literals
        std::string trigger; // what the server refuses
    } const cases[] = {
        {"mailbox literal", "a1 APPEND {4}\r\nSent " + Counted(message) + message + "\r\n",
         "a1 APPEND {4}\r\n"},
        {"message literal", "a1 APPEND Sent " + Counted(message) + message + "\r\n",
         "a1 APPEND Sent " + Counted(message)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host();
        Server(c.trigger, "* OK still here\r\na1 NO [TRYCREATE] No such mailbox\r\n");
        Server("a2 NOOP\r\n", "a2 OK fine\r\n");
        Run(c.command + "a2 NOOP\r\n", kIMAPState_Authenticated, 2);
        EXPECT_EQ(ToServer(), c.trigger + "a2 NOOP\r\n");
        EXPECT_THAT(ToClient(), testing::EndsWith("* OK still here\r\na1 NO [TRYCREATE] No such "
                                                   "mailbox\r\na2 OK fine\r\n"));
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
    }
}

// Non-synchronising literals are no part of the grammar here: the line is
// refused and the bytes the client sent with it are dropped unread.
TEST_F(AppendTest, NonSynchronisingLiteralsAreDroppedNeverExecuted)
{
    const std::string evil = "x DELETE INBOX\r\n";
    const std::string plus = "{" + std::to_string(evil.size()) + "+}\r\n";
    const std::string cases[] = {
        "a1 APPEND " + plus + evil + " {5}\r\n",
        "a1 APPEND Sent " + plus + evil + "\r\n",
        "a1 APPEND " + plus + evil + " (\\Seen) " + plus + evil + "\r\n",
    };
    for (const std::string& command : cases) {
        SCOPED_TRACE(command);
        Host();
        Server("a2 NOOP\r\n", "a2 OK fine\r\n");
        Run(command + "a2 NOOP\r\n", kIMAPState_Authenticated, 2);
        EXPECT_EQ(ToClient(), "a1 BAD Syntax error in parameters or arguments\r\na2 OK fine\r\n");
        EXPECT_EQ(ToServer(), "a2 NOOP\r\n");
        EXPECT_EQ(seen.events, 0);
    }
}

// Bytes the proxy invited but could not read end the session: nothing
// reaches the server and no part of them is read as a command.
TEST_F(AppendTest, AClientCutInsideAnInvitedLiteralEndsTheSession)
{
    Host();
    Run("a1 APPEND Sent {100}\r\nx DELETE INBOX\r\n", kIMAPState_Authenticated, 2);
    EXPECT_EQ(S().state, kIMAPState_Ended);
    EXPECT_EQ(ToServer(), "");
    EXPECT_EQ(ToClient(), kReady);
    EXPECT_EQ(seen.events, 0);
}

// Once the server waits for the message's bytes no reply can repair a
// failure: the session ends and the server sees no further command.
TEST_F(AppendTest, AFailureAfterTheServersContinuationEndsTheSession)
{
    Host();
    std::string toServer;
    bool continued = false;
    peer->OnEvent(kQELProxyEvent_Write, [&](QELProxyEvent& event) -> QELError {
        if (event.data.write.direction != kQELProxyDirection_ToServer)
            return 0;
        if (continued)
            return kQELError_WriteFailed;
        for (u32 i = 0; i < event.data.write.bufferCount; ++i)
            toServer.append(reinterpret_cast<const char*>(event.data.write.buffers[i].data),
                            event.data.write.buffers[i].length);
        if (toServer.size() > 3 && toServer.compare(toServer.size() - 3, 3, "}\r\n") == 0) {
            continued = true;
            peer->ServerSends("+ go\r\n");
        }
        return 0;
    });
    const std::string message = Message();
    Run("a1 APPEND Sent " + Counted(message) + message + "\r\na2 NOOP\r\n",
        kIMAPState_Authenticated, 2);
    EXPECT_TRUE(continued);
    EXPECT_EQ(toServer, "a1 APPEND Sent " + Counted(message));
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

// The journal's node of the event carries its type and nothing of the
// message.
TEST_F(AppendTest, TheJournalShowsTheEventButNotTheMessage)
{
    const std::string message = "Subject: journal-secret-subject\r\n\r\nconfidential-body\r\n";
    Host();
    ServerTakes(message);
    Run("a1 APPEND Sent " + Counted(message) + message + "\r\n", kIMAPState_Authenticated);
    ASSERT_EQ(seen.events, 1);
    std::function<bool(u64, const std::string&)> holds = [&](u64 id, const std::string& text) {
        const JournalRecord& node = recorder.Node(id);
        for (const JournalValue& value : node.values)
            if (value.data.find(text) != std::string::npos || value.label.find(text) != std::string::npos)
                return true;
        for (const u64 child : node.children)
            if (holds(child, text))
                return true;
        return false;
    };
    int found = 0;
    for (const u64 node : recorder.Named("proxy-event")) {
        if (recorder.Node(node).Integer("type") != kQELProxyEvent_StoredMessage)
            continue;
        ++found;
        EXPECT_FALSE(holds(node, "journal-secret-subject"));
        EXPECT_FALSE(holds(node, "confidential-body"));
    }
    EXPECT_EQ(found, 1);
}

// The list changes under a session that keeps appending: every APPEND,
// relayed or filtered, has exactly one tagged reply.
TEST_F(AppendTest, EveryAppendCompletesOnceWhileTheListChanges)
{
    const std::string message = Message();
    Host();
    peer->OnServerWrite([&message](std::string_view written) -> std::string {
        if (written.size() >= 3 && written.substr(written.size() - 3) == "}\r\n")
            return "+ go\r\n";
        if (written.size() >= message.size() + 2 &&
            written.substr(written.size() - 2) == "\r\n" && written.find("APPEND") == written.npos) {
            return "a OK done\r\n";
        }
        return "";
    });
    std::atomic<bool> stop{false};
    std::thread switcher([&stop] {
        const char* names[] = {"SENT"};
        for (int i = 0; !stop.load(); ++i)
            QELProxyIMAPSetSentItemsFolderList(i % 2 == 0 ? names : nullptr, i % 2 == 0 ? 1 : 0);
    });
    constexpr int kAppends = 200;
    std::string commands;
    for (int i = 0; i < kAppends; ++i)
        commands += "a APPEND Sent " + Counted(message) + message + "\r\n";
    Run(commands, kIMAPState_Authenticated, kAppends);
    stop = true;
    switcher.join();
    const std::string client = ToClient();
    size_t replies = 0;
    for (size_t at = client.find("a OK done\r\n"); at != std::string::npos;
         at = client.find("a OK done\r\n", at + 1))
        ++replies;
    EXPECT_EQ(replies, static_cast<size_t>(kAppends));
    EXPECT_THAT(client, Not(HasSubstr("BAD")));
    EXPECT_EQ(S().state, kIMAPState_Authenticated);
}

} // namespace
