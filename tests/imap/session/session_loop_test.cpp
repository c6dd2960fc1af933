// Running queued commands, the session's flush interval, and what ending a
// session leaves behind.
#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>

#include "core/service/tuning_options.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"
#include "imap/session/session_fixture.h"
#include "imap/session/session_seams.h"

using namespace QELProxy;

namespace {

// A command whose Run does what the test says.
class ScriptedCommand : public IMAPCommand {
public:
    ScriptedCommand(EIMAPCommandType type, const std::string& tag, std::function<void()> run)
        : IMAPCommand(type, tag), run_(std::move(run))
    {
    }
    void Run(IMAPProxy& /*proxy*/) override
    {
        ++runs;
        run_();
    }
    int runs = 0;

private:
    std::function<void()> run_;
};

class SessionLoopTest : public IMAPSessionTest {
protected:
    std::shared_ptr<ScriptedCommand> Queue(EIMAPCommandType type, const std::string& tag,
                                           std::function<void()> run)
    {
        auto command = std::make_shared<ScriptedCommand>(type, tag, std::move(run));
        session().commands.push_back(command);
        return command;
    }
};

TEST_F(SessionLoopTest, CommandThatFailsIsAnsweredAndTheSessionGoesOn)
{
    session().state = kIMAPState_Authenticated;
    const u32 freeBefore = session().client.FreeBADResponses();
    auto command = Queue(kIMAPCommand_NOOP, "n1", [] { QEL_THROW("Run", kQELError_NotAvailable); });
    session().RunNextClientCommand();
    EXPECT_EQ(command->runs, 1);
    EXPECT_EQ(host.ClientReceived(), "n1 BAD Error in processing\r\n");
    EXPECT_EQ(session().client.FreeBADResponses(), freeBefore - 1); // went through the back-off
    EXPECT_EQ(session().state, kIMAPState_Authenticated);
    EXPECT_TRUE(session().commands.empty());
    EXPECT_TRUE(Logged("Command generated an exception"));
}

TEST_F(SessionLoopTest, NetworkFailureInACommandEndsTheSessionWithoutReply)
{
    session().state = kIMAPState_Selected;
    Queue(kIMAPCommand_NOOP, "n1", [] { QEL_THROW("Run", kQELError_WriteFailed); });
    session().RunNextClientCommand();
    EXPECT_EQ(session().state, kIMAPState_Ended);
    EXPECT_EQ(host.ClientReceived(), "");
    EXPECT_TRUE(session().commands.empty());
    EXPECT_TRUE(Logged("Disconnected while processing command"));
}

// A server that announces more messages than a mailbox may hold ends the
// session: the command is not answered and the host learns why.
TEST_F(SessionLoopTest, SessionEndedByTheServerGivesItsReasonAsTheFilterResult)
{
    mail().tlsWithServer = kQELProxyMailTLS_DontAllow;
    host.ServerSends("* OK hi\r\nQEL_0_00001 OK done\r\n* 16777217 EXISTS\r\nn0 OK x\r\n");
    host.ClientSends("n1 NOOP\r\n");
    auto command = Queue(kIMAPCommand_NOOP, "n0", [this] {
        EResponseType type = kIMAPResponse_Other;
        session().ReadUntilTaggedReply("n0", true, false, type, nullptr, IMAPProxy::kConsumeNone,
                                       IMAPProxy::kBlockingRead);
    });
    EXPECT_EQ(proxy->Run(), kQELError_BufferTooSmall);
    EXPECT_EQ(command->runs, 1);
    EXPECT_EQ(session().state, kIMAPState_Ended);
    const std::string received = host.ClientReceived();
    EXPECT_EQ(received.rfind("* OK QEL Tesserand IMAP4rev1 service ready", 0), 0u) << received;
    EXPECT_EQ(received.find("EXISTS"), std::string::npos) << received;
    EXPECT_EQ(received.find("BAD"), std::string::npos) << received;
}

TEST_F(SessionLoopTest, StateIsCheckedAgainBeforeRunning)
{
    session().state = kIMAPState_Authenticated;
    auto command = Queue(kIMAPCommand_CLOSE, "c1", [] {});
    session().RunNextClientCommand();
    EXPECT_EQ(command->runs, 0);
    EXPECT_EQ(host.ClientReceived(), "c1 BAD Bad sequence of commands\r\n");
    EXPECT_TRUE(session().commands.empty());
}

TEST_F(SessionLoopTest, EachCommandHasItsJournalNode)
{
    session().state = kIMAPState_Authenticated;
    Queue(kIMAPCommand_NOOP, "j1", [] {});
    Queue(kIMAPCommand_LIST, "j2", [] { QEL_THROW("Run", kQELError_NotAvailable); });
    session().RunNextClientCommand();
    session().RunNextClientCommand();
    const std::vector<u64> nodes = recorder.Named("imap-cmd");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(recorder.Node(nodes[0]).Text("tag"), "j1");
    EXPECT_EQ(recorder.Node(nodes[0]).Integer("cmd"), kIMAPCommand_NOOP);
    EXPECT_EQ(recorder.Node(nodes[1]).Text("tag"), "j2");
    EXPECT_EQ(recorder.Node(nodes[1]).Integer("cmd"), kIMAPCommand_LIST);
}

TEST_F(SessionLoopTest, ConsumedInputOfBothSidesIsDroppedAfterACommand)
{
    host.ClientSends("a1 NOOP\r\n");
    session().state = kIMAPState_Authenticated;
    ASSERT_TRUE(session().QueueNextClientCommand());
    session().commands.front() = std::make_shared<ScriptedCommand>(
        kIMAPCommand_NOOP, "a1", [this] { EXPECT_TRUE(session().DiscardRestOfCommandLine()); });
    session().RunNextClientCommand();
    EXPECT_EQ(mail().clientData->dataLength, 0u);
    EXPECT_EQ(mail().clientData->cursor, 0u);
}

TEST_F(SessionLoopTest, MailboxHooks)
{
    session().state = kIMAPState_Authenticated;
    session().SelectMailbox();
    EXPECT_EQ(session().state, kIMAPState_Selected);
    session().existsCount = 9;
    session().existsSeen = 1;
    session().UpdateShadowMailbox();
    EXPECT_EQ(session().existsSeen, 0);
    session().UnselectMailbox();
    EXPECT_EQ(session().state, kIMAPState_Authenticated);
    EXPECT_EQ(session().existsCount, 0u);
    try {
        session().GetMailbox();
        ADD_FAILURE() << "no mailbox was selected";
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), kQELError_InternalError);
        EXPECT_STREQ(e.what(), "called with null mailbox.");
        EXPECT_THAT(e.loc(), ::testing::StartsWith("GetMailbox:"));
    }
    // Without a cache user nothing is selected ahead or forgotten.
    session().PreselectMailbox();
    EXPECT_EQ(session().mailbox, nullptr);
    session().MailboxWasDeleted("INBOX");
}

class FlushIntervalTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("imap-latency=65");
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
    }
};

TEST_F(FlushIntervalTest, IMAPLatencyBecomesTheFlushInterval)
{
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    struct Case {
        int latency;
        u32 interval;
    } const cases[] = {{0, 0}, {1, 1}, {65, 65}, {9999, 9999}, {10000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        const std::string option = "imap-latency=" + std::to_string(c.latency);
        ASSERT_EQ(QELProxyLibSetEsotericOptions(option.c_str()), kQELError_NoErr);
        qeltest::TestHost host;
        qeltest::HostedContext context(host, kQELProxyService_IMAP4b);
        ASSERT_EQ(context.created(), kQELError_NoErr);
        EXPECT_EQ(reinterpret_cast<QELProxyMailContext*>(context.get())->flushIntervalMs,
                  c.interval);
    }
}

TEST_F(SessionLoopTest, DestructionReleasesTheCacheNodesPastAFailingUnselect)
{
    QELProxyContext* header = &mail().header;
    IMAPCacheSite* site = IMAPCacheSite::GetInstance();
    IMAPCacheServer* server =
        site->AcquireServer(header, reinterpret_cast<const unsigned char*>("imap.example"), 12);
    IMAPCacheUser* user = server->AcquireUser(header, reinterpret_cast<const unsigned char*>("alice"), 5);
    session().cacheServer = server;
    session().cacheUser = user;
    ASSERT_EQ(server->ReferenceCount(), 1u);
    ASSERT_EQ(user->ReferenceCount(), 1u);

    ScopedSeamResult failing(gUnselectResult, kQELError_NotAvailable);
    EXPECT_THROW(session().UnselectMailbox(), QELException);
    proxy.reset();
    EXPECT_EQ(user->ReferenceCount(), 0u);
    EXPECT_EQ(server->ReferenceCount(), 0u);
}

TEST_F(SessionLoopTest, DeletedMailboxLeavesTheCache)
{
    QELProxyContext* header = &mail().header;
    IMAPCacheServer* server = IMAPCacheSite::GetInstance()->AcquireServer(
        header, reinterpret_cast<const unsigned char*>("imap.example"), 12);
    IMAPCacheUser* user = server->AcquireUser(header, reinterpret_cast<const unsigned char*>("bob"), 3);
    session().cacheServer = server;
    session().cacheUser = user;
    const auto* name = reinterpret_cast<const unsigned char*>("Archive");
    IMAPCacheMailbox* first = user->AcquireMailbox(header, name, 7, 17, 0);
    first->AddKnownNonQELUID(5);
    user->ReleaseMailbox(header, first);
    IMAPCacheMailbox* again = user->AcquireMailbox(header, name, 7, 17, 0);
    EXPECT_TRUE(again->IsUIDKnownNonQEL(5)); // kept while the server keeps the mailbox
    user->ReleaseMailbox(header, again);

    session().MailboxWasDeleted("Archive");
    IMAPCacheMailbox* fresh = user->AcquireMailbox(header, name, 7, 17, 0);
    EXPECT_FALSE(fresh->IsUIDKnownNonQEL(5));
    user->ReleaseMailbox(header, fresh);
}

} // namespace
