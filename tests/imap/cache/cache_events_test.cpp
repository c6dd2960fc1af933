// The host's answer to a cache fetch, the cleanup that saves the tree
// through the host, and the journal dump of the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QELsdk.h"
#include "core/journal_recorder.h"
#include "persist_fixture.h"

namespace cachepersisttest {
namespace {

QELProxyEvent CacheEvent(u32 operation)
{
    QELProxyEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = kQELProxyEvent_Cache;
    event.data.cache.operation = operation;
    return event;
}

const unsigned char kBytes[] = {'r', 'e', 'c', 0, 'x'};

TEST(IMAPCacheEventSetData, RefusesMisuseAndKeepsTheFirstAnswer)
{
    struct Case {
        const char* what;
        u32 type;
        u32 operation;
        const unsigned char* data;
        unsigned long length;
    };
    const Case refused[] = {
        {"null data", kQELProxyEvent_Cache, 4, nullptr, 3},
        {"store secret", kQELProxyEvent_Cache, 2, kBytes, 3},
        {"store record", kQELProxyEvent_Cache, 3, kBytes, 3},
        {"delete", kQELProxyEvent_Cache, 5, kBytes, 3},
        {"no operation", kQELProxyEvent_Cache, 0, kBytes, 3},
        {"another type", kQELProxyEvent_StoredMessage, 4, kBytes, 3},
        {"above 32 bits", kQELProxyEvent_Cache, 4, kBytes, 0x100000000ul},
    };
    for (const Case& c : refused) {
        QELProxyEvent event = CacheEvent(c.operation);
        event.type = c.type;
        EXPECT_EQ(QELProxyCacheEventSetData(&event, c.data, c.length), kQELError_BadParameters)
            << c.what;
        EXPECT_EQ(event.data.cache.data, nullptr) << c.what;
    }
    EXPECT_EQ(QELProxyCacheEventSetData(nullptr, kBytes, 3), kQELError_BadParameters);

    // Secrets go to secure memory, records to ordinary SDK memory; a second
    // answer leaves the first.
    for (u32 operation : {1u, 4u}) {
        QELProxyEvent event = CacheEvent(operation);
        ASSERT_EQ(QELProxyCacheEventSetData(&event, kBytes, sizeof kBytes), 0);
        EXPECT_EQ(QELProxyCacheEventSetData(&event, kBytes, 2), kQELError_BadParameters);
        ASSERT_NE(event.data.cache.data, nullptr);
        EXPECT_NE(event.data.cache.data, kBytes);
        EXPECT_EQ(event.data.cache.length, sizeof kBytes);
        EXPECT_EQ(std::memcmp(event.data.cache.data, kBytes, sizeof kBytes), 0);
        EXPECT_EQ(QELIsSecureData(event.data.cache.data), operation == 1 ? 1 : 0);
        EXPECT_EQ(QELFreeData(event.data.cache.data), 0);
    }
    // An empty record is still an answer.
    QELProxyEvent empty = CacheEvent(4);
    ASSERT_EQ(QELProxyCacheEventSetData(&empty, kBytes, 0), 0);
    EXPECT_NE(empty.data.cache.data, nullptr);
    EXPECT_EQ(empty.data.cache.length, 0u);
    QELFreeData(empty.data.cache.data);
}

// The cleanup works on the process root, made here.
class IMAPCacheCleanupTest : public IMAPCachePersistTest {
protected:
    // A dirty INBOX of "alice" in the process-wide cache, every reference
    // released again.
    void FillRoot()
    {
        ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
        IMAPCacheSite* root = IMAPCacheSite::GetInstance();
        IMAPCacheServer* server = root->AcquireServer(&context, Bytes("s"), 1);
        IMAPCacheUser* user = server->AcquireUser(&context, Bytes("alice"), 5);
        for (const char* name : {"INBOX", "Sent"}) {
            IMAPCacheMailbox* mailbox = user->AcquireMailbox(
                &context, Bytes(name), std::strlen(name), 1, 1);
            mailbox->AddKnownNonQELUID(3);
            expected.push_back(NameOf(mailbox));
            mailbox->Release(&context);
        }
        user->Release(&context);
        server->Release(&context);
        host.ClearSeen();
    }
    std::vector<std::string> expected;
};

TEST_F(IMAPCacheCleanupTest, WithAHandlerEveryDirtyMailboxIsStoredThroughATemporaryContext)
{
    FillRoot();
    EXPECT_EQ(QELProxyIMAPCacheCleanup(&FakeCacheHost::Handler, &host), 0);
    const auto seen = host.Seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenEvent& event : seen) {
        EXPECT_EQ(event.operation, kOpStoreRecord);
        // Not the session's context: the host does not know it.
        EXPECT_EQ(event.account, "");
    }
    EXPECT_TRUE(host.Record(expected[0]).has_value());
    EXPECT_TRUE(host.Record(expected[1]).has_value());
    EXPECT_EQ(CodeOf([] { IMAPCacheSite::GetInstance(); }), kQELError_BadParameters);
    EXPECT_EQ(QELProxyIMAPCacheCleanup(&FakeCacheHost::Handler, &host), 0);
    EXPECT_EQ(host.Seen().size(), 2u);
    EXPECT_FALSE(host.Reentered());
}

TEST_F(IMAPCacheCleanupTest, WithoutAHandlerNothingIsStored)
{
    FillRoot();
    EXPECT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0);
    EXPECT_EQ(host.Seen().size(), 0u);
    EXPECT_EQ(host.RecordCount(), 0u);
}

TEST_F(IMAPCacheCleanupTest, AFailingHostDoesNotStopTheDrop)
{
    FillRoot();
    host.Fail(kOpStoreRecord, kQELError_FileIO);
    // A failed store is the mailbox's fault, not the cleanup's.
    EXPECT_EQ(QELProxyIMAPCacheCleanup(&FakeCacheHost::Handler, &host), 0);
    EXPECT_EQ(host.Count(kOpStoreRecord), 2u);
    EXPECT_EQ(CodeOf([] { IMAPCacheSite::GetInstance(); }), kQELError_BadParameters);
}

TEST_F(IMAPCachePersistTest, JournalDumpShowsTheTreeButNoContentOrSecret)
{
    JournalRecorder recorder;
    ASSERT_TRUE(recorder.Start());
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX", 42);
    const std::string body = "BODY-SECRET-TEXT";
    const std::string envelope = "(\"ENVELOPE-SUBJECT\" \"bob@example.org\")";
    const std::string bodystructure = "(\"TEXT\" \"PLAIN-BS-MARK\")";
    inbox->AddAndAcquireMessage(&context, cachetreetest::Owned(body), body.size(),
                                cachetreetest::Owned(envelope), envelope.size(),
                                cachetreetest::Owned(bodystructure), bodystructure.size(), 7,
                                true)
        ->Release();
    inbox->AddKnownNonQELUID(9);
    const auto secret = host.Secret("alice");
    ASSERT_TRUE(secret.has_value());

    const u64 root = QELDBG_NewNode("test", QELDBG_GetJournal());
    ASSERT_NE(root, 0u);
    EXPECT_EQ(site->Log(0), 0u);
    const u64 node = site->Log(root);
    ASSERT_NE(node, 0u);
    QELDBG_EndNode(root);

    const auto sites = recorder.Named("cache-site");
    ASSERT_EQ(sites.size(), 1u);
    const auto servers = recorder.Children(sites[0], "cache-server");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(recorder.Node(servers[0]).Text("name"), "s");
    const auto users = recorder.Children(servers[0], "cache-user");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(recorder.Node(users[0]).Text("name"), "alice");
    const auto boxes = recorder.Children(users[0], "cache-mbx");
    ASSERT_EQ(boxes.size(), 1u);
    const JournalRecord& box = recorder.Node(boxes[0]);
    EXPECT_EQ(box.Text("name"), "INBOX");
    EXPECT_EQ(box.Text("uid"), "42");
    EXPECT_EQ(box.Text("refs"), "1");
    EXPECT_TRUE(recorder.Holds("non-qel 9"));
    const auto messages = recorder.Children(boxes[0], "cache-msg");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(recorder.Node(messages[0]).Text("uid"), "7");
    const auto env = recorder.Children(messages[0], "cache-msg-env");
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(recorder.Node(env[0]).Text("size"), std::to_string(envelope.size()));
    EXPECT_EQ(recorder.Children(messages[0], "cache-msg-b").size(), 1u);
    EXPECT_EQ(recorder.Children(messages[0], "cache-msg-bs").size(), 1u);

    for (const std::string& content :
         {body, std::string("ENVELOPE-SUBJECT"), std::string("bob@example.org"),
          std::string("PLAIN-BS-MARK"), secret->substr(33, 64), secret->substr(98, 64)})
        EXPECT_FALSE(recorder.Holds(content)) << content;
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
    recorder.Stop();
}

} // namespace
} // namespace cachepersisttest
