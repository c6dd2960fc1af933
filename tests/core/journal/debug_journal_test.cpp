// The debug journal seen through the host's calls: events of a connection
// dumped around the handler, failing checks, and the console over the Debug
// service; and the same connection without the journal library.
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "core/service/event_dispatch.h"
#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "core/service/tuning_options.h"
#include "core/fake_services.h"
#include "harness/test_host.h"
#include "core/journal_recorder.h"
#include "support/external_tool.h"

namespace {

using ::testing::HasSubstr;
using qeltest::HostedContext;
using qeltest::TestHost;

enum class Journal { Present, Absent, OneEntryPointMissing };

const char* LibraryPath(Journal journal)
{
    switch (journal) {
    case Journal::Present:
        return QEL_TEST_JOURNAL_LIBRARY;
    case Journal::Absent:
        return "/nonexistent/libQELdyndebug.so";
    default:
        return QEL_TEST_PARTIAL_JOURNAL_LIBRARY;
    }
}

class DebugJournal : public FakeServicesTest, public ::testing::WithParamInterface<Journal> {
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        savedAuthenticationDumper = QELProxyMailAuthenticationDumperPeek();
        QELProxyRegisterService(kQELProxyService_Debug, nullptr); // the core's own
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(LibraryPath(GetParam())), kQELError_NoErr);
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
        ASSERT_EQ(recorder.Attach(), present());
    }
    void TearDown() override
    {
        QELProxyRegisterMailAuthenticationDumper(savedAuthenticationDumper);
        FakeServicesTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    bool present() const { return GetParam() == Journal::Present; }

    // The only child of `parent` named `name`.
    const JournalRecord& Child(u64 parent, const std::string& name)
    {
        const auto ids = recorder.Children(parent, name);
        EXPECT_EQ(ids.size(), 1u) << name;
        static const JournalRecord none;
        return ids.empty() ? none : recorder.Node(ids[0]);
    }

    TestHost host;
    JournalRecorder recorder;
    QELProxyMailAuthenticationDumper savedAuthenticationDumper = nullptr;
};

QELError Raise(QELProxyContext* context, QELProxyEvent& event)
{
    event.context = context;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

// A connection that waits, relays the client's login to the server, stores
// and fetches a cache record, reports the login, hits a failing check and
// reports an error the host refuses.
QELError Connection(QELProxyContext* context)
{
    QELProxyEvent select{};
    select.type = kQELProxyEvent_Select;
    select.data.select = {kQELProxyDirection_FromClient, 100, 0, 0};
    QELError err = Raise(context, select);
    if (err == kQELError_NoErr)
        err = fake::Relay(context);
    char secret[] = "SECRETDATA";
    char name[] = "rec";
    QELProxyEvent store{};
    store.type = kQELProxyEvent_Cache;
    store.data.cache = {0, 3, reinterpret_cast<u8*>(secret), 10, name, 2};
    if (err == kQELError_NoErr)
        err = Raise(context, store);
    QELProxyEvent fetch{};
    fetch.type = kQELProxyEvent_Cache;
    fetch.data.cache = {0, 4, nullptr, 0, name, 0};
    if (err == kQELError_NoErr)
        err = Raise(context, fetch);
    static const char user[] = "alice";
    static char loginData = 0; // stands in for the mail layer's record
    QELProxyEvent auth{};
    auth.type = kQELProxyEvent_Authentication;
    auth.data.authentication.side = kQELProxyDirection_FromClient;
    auth.data.authentication.user = reinterpret_cast<const u8*>(user);
    auth.data.authentication.userLength = 5;
    auth.data.authentication.mechanism = 1;
    auth.data.authentication.data =
        reinterpret_cast<struct QELProxyIMAP4AuthenticationData*>(&loginData);
    if (err == kQELError_NoErr)
        err = Raise(context, auth);
    IsQELError_Log(kQELError_BufferTooSmall, "ProxyLib error: test1");
    QELProxyEvent error{};
    error.type = kQELProxyEvent_Error;
    error.data.error.error = kQELError_BufferTooSmall;
    if (err == kQELError_NoErr && Raise(context, error) != kQELError_UserAbort)
        err = kQELError_InternalError;
    return err;
}

// The mail layer's dumper of the login record, as it registers it.
u64 AuthenticationData(u64 parent, u8 mechanism, struct QELProxyIMAP4AuthenticationData*)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    const u64 node = procs->NewNode("auth-plain", parent);
    procs->SetNode(node, kQELDBG_Tag_Integer, "mechanism", int{mechanism}, kQELDBG_Tag_EndNode, 0);
    return node;
}

TEST_P(DebugJournal, EventsAreDumpedAroundTheHandler)
{
    QELProxyRegisterMailAuthenticationDumper(&AuthenticationData);
    fake::SetFilterBody(&Connection);
    host.ClientSends("USER alice\r\nPASS s3cret\r\n");
    host.OnEvent(kQELProxyEvent_Cache, [](QELProxyEvent& event) {
        if (event.data.cache.operation == 4)
            event.data.cache.length = 42;
        return kQELError_NoErr;
    });
    host.AnswerWith(kQELProxyEvent_Error, kQELError_UserAbort);
    u64 proxyNode = 0;
    {
        HostedContext proxy(host, kQELProxyService_POP3);
        ASSERT_EQ(proxy.created(), kQELError_NoErr);
        proxyNode = proxy.get()->journalNode;
        EXPECT_EQ(proxy.Run(), kQELError_NoErr);
    }
    // The host sees the same connection with or without the journal.
    const std::vector<u32> expected = {
        kQELProxyEvent_BeginStream, kQELProxyEvent_Select, kQELProxyEvent_Read,
        kQELProxyEvent_Write,       kQELProxyEvent_Read,   kQELProxyEvent_Cache,
        kQELProxyEvent_Cache,       kQELProxyEvent_Authentication, kQELProxyEvent_Error,
        kQELProxyEvent_EndStream};
    EXPECT_EQ(host.EventTypes(), expected);
    EXPECT_EQ(host.ServerReceived(), "USER alice\r\nPASS s3cret\r\n");
    if (!present()) {
        EXPECT_EQ(proxyNode, 0u);
        return;
    }

    ASSERT_NE(proxyNode, 0u);
    const JournalRecord& proxy = recorder.Node(proxyNode);
    EXPECT_EQ(proxy.name, "proxy");
    EXPECT_EQ(proxy.Integer("service"), kQELProxyService_POP3);
    EXPECT_TRUE(proxy.ended); // at free

    const auto others = recorder.Children(proxyNode, "proxy-event");
    ASSERT_EQ(others.size(), 3u); // begin, error, end
    EXPECT_EQ(recorder.Node(others[0]).Integer("type"), kQELProxyEvent_BeginStream);
    EXPECT_EQ(recorder.Node(others[1]).Integer("type"), kQELProxyEvent_Error);
    EXPECT_EQ(recorder.Node(others[1]).Integer("err"), kQELError_UserAbort);
    EXPECT_EQ(recorder.Node(others[2]).Integer("type"), kQELProxyEvent_EndStream);
    EXPECT_EQ(recorder.Node(others[0]).Find("err"), nullptr);

    const JournalRecord& select = Child(proxyNode, "select");
    EXPECT_EQ(select.Integer("timeout"), 100);
    ASSERT_NE(select.Find("client"), nullptr);
    EXPECT_EQ(select.Find("client")->tag, u32(kQELDBG_Tag_Boolean));
    EXPECT_EQ(select.Integer("client"), 1); // the host had client bytes
    EXPECT_EQ(select.Integer("server"), 0);

    const auto io = recorder.Children(proxyNode, "io");
    ASSERT_EQ(io.size(), 3u);
    const JournalRecord& read = recorder.Node(io[0]);
    EXPECT_EQ(read.Integer("req"), 64);
    EXPECT_EQ(read.Text("op"), "rc");
    EXPECT_EQ(read.Integer("act"), 25);
    const auto readBuffers = recorder.Children(io[0], "buff");
    ASSERT_EQ(readBuffers.size(), 1u);
    EXPECT_EQ(recorder.Node(readBuffers[0]).Integer("len"), 25);
    EXPECT_EQ(recorder.Node(readBuffers[0]).Data(kQELDBG_Tag_Bytes),
              "USER alice\r\nPASS <8 bytes withheld>");
    const JournalRecord& write = recorder.Node(io[1]);
    EXPECT_EQ(write.Text("op"), "ws");
    const auto writeBuffers = recorder.Children(io[1], "buff");
    ASSERT_EQ(writeBuffers.size(), 1u);
    EXPECT_EQ(recorder.Node(writeBuffers[0]).Data(kQELDBG_Tag_Bytes),
              "USER alice\r\nPASS <8 bytes withheld>");
    EXPECT_EQ(recorder.Node(io[2]).Integer("act"), 0); // the client closed

    const auto caches = recorder.Children(proxyNode, "cache");
    ASSERT_EQ(caches.size(), 2u);
    const JournalRecord& stored = recorder.Node(caches[0]);
    EXPECT_EQ(stored.Text("name"), "rec");
    EXPECT_EQ(stored.Integer("write"), 10);
    EXPECT_EQ(stored.Integer("imp"), 2);
    EXPECT_EQ(stored.Text("op"), "sr");
    const JournalRecord& fetched = recorder.Node(caches[1]);
    EXPECT_EQ(fetched.Text("op"), "fr");
    EXPECT_EQ(fetched.Integer("read"), 42);
    EXPECT_EQ(fetched.Find("write"), nullptr);

    const JournalRecord& auth = Child(proxyNode, "proxylib-auth");
    EXPECT_EQ(auth.Integer("type"), 1);
    EXPECT_EQ(auth.Text("username"), "alice");
    EXPECT_EQ(recorder.Children(recorder.Named("proxylib-auth")[0], "auth-plain").size(), 1u);

    const JournalRecord& note = Child(proxyNode, "here");
    EXPECT_EQ(note.Text("label"), "ProxyLib error: test1");
    EXPECT_EQ(note.Integer("qel-err"), kQELError_BufferTooSmall);

    for (const auto& [id, node] : recorder.Nodes()) {
        if (node.parent == proxyNode) {
            EXPECT_TRUE(node.ended) << node.name;
        }
    }
    EXPECT_FALSE(recorder.Holds("s3cret"));
    EXPECT_FALSE(recorder.Holds("SECRETDATA"));
}

// A journal file written while a client logs in holds no password, however
// the client separates the words of its login (the relay reads 64 bytes at
// a time, so longer exchanges are also cut between reads).
TEST_P(DebugJournal, JournalFileHoldsNoPasswordWhateverTheBlanks)
{
    if (!present())
        return; // no journal, no file
    qeltest::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string file = dir.File("journal.txt");
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    ASSERT_EQ(procs->ConfigureDebugging(0, file.c_str()), kQELError_NoErr);
    const char* const logins[] = {
        "PASS\ts3cret\r\n",
        "a1\tLOGIN alice s3cret\r\n",
        "a1  LOGIN alice s3cret\r\n",
        "AUTH\tPLAIN AGFsaWNlAHMzY3JldA==\r\n", // alice, s3cret
        // One element: the login line arrives after ten commands.
        ("NOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\n"
         "a2 \t LOGIN alice s3cret\r\n"),
    };
    for (const char* login : logins) {
        TestHost connection;
        connection.ClientSends(login);
        HostedContext proxy(connection, kQELProxyService_POP3);
        ASSERT_EQ(proxy.Run(), kQELError_NoErr);
        EXPECT_EQ(connection.ServerReceived(), login);
    }
    ASSERT_EQ(procs->FlushSession(procs->GetMulchSession()), kQELError_NoErr);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(written, HasSubstr("LOGIN <14 bytes withheld>"));
    EXPECT_THAT(written, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(written, ::testing::Not(HasSubstr("AGFsaWNlAHMzY3JldA")));
    EXPECT_THAT(written, ::testing::Not(HasSubstr("alice")));
    procs->ConfigureDebugging(0, "");
}

TEST_P(DebugJournal, ProxysetOverTheDebugService)
{
    host.ClientSends("help\r\nproxyset \"uid-clump=7; new-imap=0\"\r\nproxyset a b\r\n");
    host.SetReadChunk(10);
    host.ClientSends("quit\r\n");
    HostedContext console(host, kQELProxyService_Debug);
    ASSERT_EQ(console.created(), kQELError_NoErr);
    EXPECT_EQ(console.get()->journalNode, 0u);
    if (!present()) {
        EXPECT_EQ(console.Run(), kQELError_NotAvailable);
        EXPECT_EQ(host.EventTypes(), std::vector<u32>{kQELProxyEvent_BeginStream});
        EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 50);
        return;
    }
    EXPECT_EQ(console.Run(), kQELError_NoErr);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 7);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP), 0);
    const std::string shown = host.ClientReceived();
    EXPECT_THAT(shown, HasSubstr("proxyset <options> - Set proxylib esoteric options.\r\n"));
    EXPECT_THAT(shown, HasSubstr("> ProxyLib options set OK.\r\n> > bye\r\n"));
    for (const qeltest::HostEvent& event : host.Events()) {
        if (event.type == kQELProxyEvent_Read) {
            EXPECT_LE(event.bytes.size(), 10u);
        }
    }
    // A Debug context has no journal node: nothing it does is journaled.
    EXPECT_TRUE(recorder.Nodes().empty());
}

TEST_P(DebugJournal, ConsoleEndsWhenTheClientCloses)
{
    HostedContext console(host, kQELProxyService_Debug);
    ASSERT_EQ(console.created(), kQELError_NoErr);
    const QELError expected = present() ? kQELError_NotConnected : kQELError_NotAvailable;
    EXPECT_EQ(console.Run(), expected);
    EXPECT_EQ(host.Count(kQELProxyEvent_EndStream), 0u);
}

TEST_P(DebugJournal, ConsoleReadErrorsPassThrough)
{
    struct Case {
        QELError answer;
        QELError expected;
    } const cases[] = {{kQELError_ReadFailed, kQELError_ReadFailed},
                       {kQELError_ConsoleRead, kQELError_ConsoleRead}};
    for (const Case& c : cases) {
        TestHost failing;
        failing.OnEvent(kQELProxyEvent_Read, [&c](QELProxyEvent& event) {
            const char line[] = "proxyset uid-clump=9\r\n";
            std::copy_n(line, sizeof line - 1, event.data.read.buffer);
            event.data.read.count = sizeof line - 1;
            return c.answer;
        });
        HostedContext console(failing, kQELProxyService_Debug);
        EXPECT_EQ(console.Run(), present() ? c.expected : kQELError_NotAvailable);
    }
    // -11988 delivers its bytes; another error drops them.
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), present() ? 9 : 50);
}

TEST_P(DebugJournal, ConnectionsOnManyThreadsKeepTheirOwnNodes)
{
    std::vector<std::thread> threads;
    std::vector<u64> nodes(8, 0);
    for (size_t t = 0; t < nodes.size(); ++t)
        threads.emplace_back([&nodes, t] {
            TestHost connectionHost;
            connectionHost.ClientSends("line " + std::to_string(t) + " of many\r\n");
            connectionHost.SetReadChunk(7);
            HostedContext proxy(connectionHost, kQELProxyService_POP3);
            nodes[t] = proxy.get()->journalNode;
            EXPECT_EQ(proxy.Run(), kQELError_NoErr);
        });
    for (auto& thread : threads)
        thread.join();
    if (!present())
        return;
    for (size_t t = 0; t < nodes.size(); ++t) {
        std::string relayed;
        for (u64 io : recorder.Children(nodes[t], "io"))
            if (recorder.Node(io).Text("op") == "ws")
                for (u64 buff : recorder.Children(io, "buff"))
                    relayed += recorder.Node(buff).Data(kQELDBG_Tag_Bytes);
        EXPECT_EQ(relayed, "line " + std::to_string(t) + " of many\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, DebugJournal,
                         ::testing::Values(Journal::Present, Journal::Absent,
                                           Journal::OneEntryPointMissing),
                         [](const ::testing::TestParamInfo<Journal>& info) {
                             switch (info.param) {
                             case Journal::Present:
                                 return "Present";
                             case Journal::Absent:
                                 return "Absent";
                             default:
                                 return "OneEntryPointMissing";
                             }
                         });

} // namespace
