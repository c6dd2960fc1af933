// SELECT, EXAMINE, RENAME and DELETE through the command reader and runner
// against a scripted server: what each side receives, the session state and
// shadow they leave, and what the cache keeps.
#include <gmock/gmock.h>

#include <cstring>

#include "imap/cache/imap_cache.h"
#include "imap/session/imap_mailbox.h"
#include "relay_fixture.h"

using namespace QELProxy;

namespace {

class MailboxCommandsTest : public RelayTest {
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        QELProxyLibSetEsotericOptions("search-uids=1; uid-clump=50; less-regex=1");
        Login();
    }

    // A new session, logged in to the account's cache user.
    void Login()
    {
        Fresh();
        QELProxyContext* header = &M().header;
        S().cacheServer = IMAPCacheSite::GetInstance()->AcquireServer(header, Bytes("server"), 6);
        S().cacheUser = S().cacheServer->AcquireUser(header, Bytes("user"), 4);
    }
    static const unsigned char* Bytes(const char* s)
    {
        return reinterpret_cast<const unsigned char*>(s);
    }
    // The server's answer to a SELECT of three messages, UIDVALIDITY 9.
    static std::string Selected(const std::string& tag, const std::string& code = "READ-WRITE")
    {
        return "* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n" + tag + " OK [" + code + "] done\r\n";
    }
    // The proxy's own search for the UIDs, answered.
    void UIDs(const std::string& tag, const std::string& list)
    {
        Server(tag + " UID SEARCH UID 1:*\r\n", "* SEARCH " + list + "\r\n" + tag + " OK s\r\n");
    }
    IMAPCacheMailbox* Held(const char* name)
    {
        return S().cacheUser->AcquireMailbox(&M().header, Bytes(name), std::strlen(name), 9, 1);
    }
    void Release(IMAPCacheMailbox* mailbox) { mailbox->Release(&M().header); }
};

TEST_F(MailboxCommandsTest, SelectBindsTheShadowUnderEachNameForm)
{
    struct Case {
        const char* client;       // what the client sends
        const char* firstLine;    // what reaches the server before any go-ahead
        const char* name;         // the shadow's name
    } const cases[] = {
        {"a1 SELECT INBOX\r\n", "a1 SELECT INBOX\r\n", "INBOX"},
        {"a1 SELECT inbox\r\n", "a1 SELECT inbox\r\n", "INBOX"},
        {"a1 SELECT \"Sent \\\"Old\\\"\"\r\n", "a1 SELECT \"Sent \\\"Old\\\"\"\r\n",
         "Sent \"Old\""},
        {"a1 EXAMINE {6}\r\nAr\"c h\r\n", "a1 EXAMINE {6}\r\n", "Ar\"c h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        Login();
        const bool literal = std::string(c.firstLine).find('{') != std::string::npos;
        if (literal)
            Server(c.firstLine, "+ go on\r\n");
        Server("\r\n", Selected("a1"));
        UIDs("QEL_0_00001", "4 5 6");
        Run(c.client, kIMAPState_Authenticated);
        EXPECT_TRUE(ScriptDone());
        EXPECT_EQ(ToServer(), std::string(c.client) + "QEL_0_00001 UID SEARCH UID 1:*\r\n");
        EXPECT_EQ(ToClient(), (literal ? "+ go on\r\n" : "") + Selected("a1"));
        ASSERT_EQ(S().state, kIMAPState_Selected);
        IMAPMailbox& box = S().GetMailbox();
        EXPECT_EQ(box.GetName(), c.name);
        EXPECT_EQ(box.GetCount(), 3u);
        EXPECT_EQ(box.GetUIDValidity(), 9u);
        EXPECT_TRUE(box.IsCacheValid());
        EXPECT_FALSE(box.IsProxyDisabled());
        uint32_t uid = 0;
        EXPECT_TRUE(box.GetMessageUIDNoFetch(3, uid));
        EXPECT_EQ(uid, 6u);
    }
}

TEST_F(MailboxCommandsTest, SelectionsThatDoNotStand)
{
    struct Case {
        const char* what;
        std::string server;
    } const cases[] = {
        {"no UIDVALIDITY", "* 3 EXISTS\r\na2 OK [READ-WRITE] done\r\n"},
        {"refused", "a2 NO [TRYCREATE] no such mailbox\r\n"},
        {"bad", "a2 BAD what\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Login();
        // A mailbox is selected before.
        Server("a1 SELECT INBOX\r\n", Selected("a1"));
        UIDs("QEL_0_00001", "4 5 6");
        Run("a1 SELECT INBOX\r\n", kIMAPState_Authenticated);
        ASSERT_EQ(S().state, kIMAPState_Selected);

        Server("a2 SELECT Other\r\n", c.server);
        Run("a2 SELECT Other\r\n", kIMAPState_Selected);
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        EXPECT_EQ(S().mailbox, nullptr);
        EXPECT_EQ(S().existsCount, 0u);
        // The client has the server's answer and nothing more.
        EXPECT_EQ(ToClient(), Selected("a1") + c.server);
        // A FETCH is now refused by the state check.
        Run("a3 FETCH 1 FLAGS\r\n", S().state);
        EXPECT_THAT(ToClient(), ::testing::EndsWith("a3 BAD Bad sequence of commands\r\n"));
    }
}

TEST_F(MailboxCommandsTest, ExamineOfAReadOnlyMailboxIsJournaled)
{
    Server("a1 EXAMINE Archive\r\n", Selected("a1", "READ-ONLY"));
    UIDs("QEL_0_00001", "4 5 6");
    Run("a1 EXAMINE Archive\r\n", kIMAPState_Authenticated);
    ASSERT_EQ(S().state, kIMAPState_Selected);
    EXPECT_TRUE(S().GetMailbox().IsReadOnly());
    const std::vector<u64> nodes = recorder.Named("mailbox");
    ASSERT_EQ(nodes.size(), 1u);
    const JournalRecord& node = recorder.Node(nodes[0]);
    std::vector<std::string> labels;
    for (const JournalValue& value : node.values)
        labels.push_back(value.label);
    EXPECT_THAT(labels, ::testing::ElementsAre("name", "exists", "uid", "read-only", "dont-proxy"));
    EXPECT_EQ(node.Text("name"), "Archive");
    EXPECT_EQ(node.Integer("exists"), 3);
    EXPECT_EQ(node.Text("uid"), "9");
    EXPECT_EQ(node.Integer("read-only"), 1);
    EXPECT_EQ(node.Integer("dont-proxy"), 0);
}

TEST_F(MailboxCommandsTest, ASelectionThatCannotBeBoundStandsUnproxied)
{
    // The cache takes no empty name: binding fails after the server's OK.
    Server("a1 SELECT \"\"\r\n", Selected("a1"));
    Run("a1 SELECT \"\"\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToClient(), Selected("a1")); // one tagged reply, the server's
    ASSERT_EQ(S().state, kIMAPState_Selected);
    IMAPMailbox& box = S().GetMailbox();
    EXPECT_FALSE(box.IsCacheValid());
    EXPECT_TRUE(box.IsProxyDisabled());
    EXPECT_TRUE(recorder.Holds("ProxyLib error: imap331"));

    // Messages pass through: a FETCH response with a UID is relayed, with
    // no BAD.
    const std::string noop = "* 2 FETCH (UID 7 FLAGS (\\Seen))\r\na2 OK done\r\n";
    Server("a2 NOOP\r\n", noop);
    S().UpdateShadowMailbox();
    Run("a2 NOOP\r\n", S().state);
    EXPECT_EQ(ToClient(), Selected("a1") + noop);
    EXPECT_EQ(S().state, kIMAPState_Selected);
}

TEST_F(MailboxCommandsTest, RenameAndDeleteDropTheCacheOfTheOldName)
{
    struct Case {
        const char* selected;
        const char* command;
        const char* reply;
        bool dropped;
    } const cases[] = {
        {"INBOX", "a2 RENAME inbox Archive\r\n", "a2 OK renamed\r\n", true},
        {"Drafts", "a2 RENAME {6}\r\nDrafts \"Old drafts\"\r\n", "a2 OK renamed\r\n", true},
        {"Drafts", "a2 DELETE \"Drafts\"\r\n", "a2 OK deleted\r\n", true},
        {"Drafts", "a2 DELETE Drafts\r\n", "a2 NO in use\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Login();
        IMAPCacheMailbox* cache = Held(c.selected);
        cache->AddKnownQELUID(&M().header, 4);
        Release(cache);

        const std::string command = c.command;
        const size_t literal = command.find("}\r\n");
        if (literal != std::string::npos)
            Server(command.substr(0, literal + 3), "+ go on\r\n");
        Server("\r\n", c.reply);
        Run(c.command, kIMAPState_Authenticated);
        EXPECT_EQ(ToServer(), c.command);
        EXPECT_EQ(ToClient(), (literal != std::string::npos ? "+ go on\r\n" : "") +
                                  std::string(c.reply));
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        IMAPCacheMailbox* after = Held(c.selected);
        EXPECT_EQ(after->IsUIDKnownQEL(4), !c.dropped);
        Release(after);
        S().MailboxWasDeleted(c.selected); // the next row starts afresh
    }
    // The new name starts with nothing cached.
    IMAPCacheMailbox* renamed = Held("Archive");
    EXPECT_FALSE(renamed->IsUIDKnownQEL(4));
    Release(renamed);
}

TEST_F(MailboxCommandsTest, DeleteWhileAnotherSessionHoldsTheMailbox)
{
    IMAPCacheMailbox* held = Held("Shared"); // as a second session would
    held->AddKnownQELUID(&M().header, 4);
    Server("a1 DELETE Shared\r\n", "a1 OK deleted\r\n");
    Run("a1 DELETE Shared\r\n", kIMAPState_Authenticated);
    EXPECT_TRUE(held->IsDoomed());
    EXPECT_TRUE(held->IsUIDKnownQEL(4)); // its holder still reads it
    Release(held);
    IMAPCacheMailbox* fresh = Held("Shared");
    EXPECT_FALSE(fresh->IsDoomed());
    EXPECT_FALSE(fresh->IsUIDKnownQEL(4));
    Release(fresh);
}

TEST_F(MailboxCommandsTest, AFailureAfterTheServersOKAddsNoReply)
{
    // The cache refuses the empty name after the server deleted it.
    Server("a1 DELETE \"\"\r\n", "a1 OK deleted\r\n");
    Run("a1 DELETE \"\"\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToClient(), "a1 OK deleted\r\n");
    EXPECT_EQ(S().state, kIMAPState_Authenticated);
    EXPECT_TRUE(recorder.Holds("ProxyLib error: imap366"));
}

TEST_F(MailboxCommandsTest, ArgumentsThatDoNotParse)
{
    struct Case {
        const char* client;
        uint32_t state;
    } const cases[] = {
        {"a1 SELECT\r\n", kIMAPState_Selected},
        {"a1 SELECT (x)\r\n", kIMAPState_Authenticated},
        {"a1 RENAME onlyone\r\n", kIMAPState_Authenticated},
        {"a1 DELETE a b\r\n", kIMAPState_Authenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        Login();
        S().PreselectMailbox();
        Run(c.client, c.state);
        EXPECT_EQ(ToServer(), "");
        EXPECT_EQ(ToClient(), "a1 BAD Syntax error in parameters or arguments\r\n");
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        // SELECT drops the shadow before it reads its argument.
        const bool select = std::string(c.client).find("SELECT") != std::string::npos;
        EXPECT_EQ(S().mailbox == nullptr, select);
    }
}

} // namespace
