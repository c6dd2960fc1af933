// The cache tree: acquiring and releasing nodes, doomed mailboxes and
// messages, UIDVALIDITY changes, refused arguments and the debug texts.
#include <gtest/gtest.h>

#include <string>

#include "cache_fixture.h"

namespace {

using namespace cachetreetest;

TEST_F(IMAPCacheTreeTest, AcquiringTwiceGivesOneNodeThatOutlivesItsReleases)
{
    IMAPCacheServer* server = Server("s");
    EXPECT_EQ(Server("s"), server);
    EXPECT_EQ(server->ReferenceCount(), 2u);
    IMAPCacheUser* user = User(server, "u");
    EXPECT_EQ(User(server, "u"), user);
    EXPECT_EQ(user->ReferenceCount(), 2u);
    IMAPCacheMailbox* mailbox = Mailbox(user, "INBOX");
    EXPECT_EQ(Mailbox(user, "INBOX"), mailbox);
    EXPECT_EQ(mailbox->ReferenceCount(), 2u);
    EXPECT_EQ(site->HeldReferences(), 6u);

    for (int i = 0; i < 2; ++i) {
        mailbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
    }
    EXPECT_EQ(mailbox->ReferenceCount(), 0u);
    EXPECT_EQ(user->ReferenceCount(), 0u);
    EXPECT_EQ(server->ReferenceCount(), 0u);
    EXPECT_EQ(site->HeldReferences(), 0u);
    // Still the same nodes.
    EXPECT_EQ(Server("s"), server);
    EXPECT_EQ(User(server, "u"), user);
    EXPECT_EQ(Mailbox(user, "INBOX"), mailbox);
    // Names are exact byte strings.
    IMAPCacheServer* other = Server(std::string("s\0", 2));
    EXPECT_NE(other, server);
    other->Release(&context);
    mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCacheTreeTest, OneNameWithTwoUIDValiditiesIsTwoMailboxes)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "u");
    IMAPCacheMailbox* first = Mailbox(user, "INBOX", 1);
    IMAPCacheMailbox* second = Mailbox(user, "INBOX", 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetIDString(), "INBOX_1");
    EXPECT_EQ(second->GetIDString(), "INBOX_2");
    EXPECT_EQ(IMAPCacheMailbox::MakeIDString(Bytes("a_b"), 3, 4294967295u), "a_b_4294967295");
    first->Release(&context);
    second->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCacheTreeTest, ADeletedMailboxGoesAtOnceOrWithItsLastHolder)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "u");
    IMAPCacheMailbox* held = Mailbox(user, "Work", 1);
    IMAPCacheMailbox* idle = Mailbox(user, "Work", 2);
    IMAPCacheMailbox* kept = Mailbox(user, "Work", 3);
    IMAPCacheMailbox* other = Mailbox(user, "Workshop", 1);
    idle->Release(&context);
    kept->Release(&context);
    idle->AddKnownNonQELUID(5); // would survive in the node if it stayed

    user->DeleteMailbox(&context, Bytes("Work"), 4, 1, 3);
    EXPECT_TRUE(held->IsDoomed());
    EXPECT_FALSE(other->IsDoomed());
    // The spared one is the same node; the idle one was destroyed and comes
    // back empty.
    EXPECT_EQ(Mailbox(user, "Work", 3), kept);
    EXPECT_FALSE(kept->IsDoomed());
    IMAPCacheMailbox* again = Mailbox(user, "Work", 2);
    EXPECT_EQ(again->KnownPlainText(), "");
    // Until its last release the doomed one is what an acquire finds.
    EXPECT_EQ(Mailbox(user, "Work", 1), held);
    held->Release(&context);
    EXPECT_TRUE(held->IsDoomed());
    held->Release(&context);
    IMAPCacheMailbox* fresh = Mailbox(user, "Work", 1);
    EXPECT_FALSE(fresh->IsDoomed());
    EXPECT_EQ(fresh->MessageCount(), 0u);

    for (IMAPCacheMailbox* mailbox : {kept, again, fresh, other})
        mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
    EXPECT_EQ(site->HeldReferences(), 0u);
}

TEST_F(IMAPCacheTreeTest, AChangedUIDValidityGivesAFreshMailbox)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "u");
    IMAPCacheMailbox* mine = Mailbox(user, "INBOX", 7);
    IMAPCacheMailbox* same = mine;
    user->CheckMailboxUIDValidity(&context, &same, 7);
    EXPECT_EQ(same, mine);
    EXPECT_EQ(mine->ReferenceCount(), 1u);

    // Another session still holds the old one: it is doomed, not freed.
    IMAPCacheMailbox* theirs = Mailbox(user, "INBOX", 7);
    mine->AddKnownNonQELUID(3);
    IMAPCacheMailbox* replaced = mine;
    user->CheckMailboxUIDValidity(&context, &replaced, 8);
    EXPECT_NE(replaced, mine);
    EXPECT_EQ(replaced->UIDValidity(), 8u);
    EXPECT_EQ(replaced->KnownPlainText(), "");
    EXPECT_EQ(replaced->ReferenceCount(), 1u);
    EXPECT_TRUE(theirs->IsDoomed());
    EXPECT_EQ(theirs->KnownPlainText(), "3");
    EXPECT_TRUE(Logged("cache: UIDVALIDITY changed for mailbox INBOX (7 to 8) in user u in "
                       "server s"));
    theirs->Release(&context);
    replaced->Release(&context);
    user->Release(&context);
    server->Release(&context);
    EXPECT_EQ(site->HeldReferences(), 0u);
}

TEST_F(IMAPCacheTreeTest, RefusedArgumentsThrowBadParametersAndChangeNothing)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "u");
    IMAPCacheMailbox* mailbox = Mailbox(user, "INBOX");
    IMAPCacheServer* otherServer = Server("t");
    IMAPCacheUser* otherUser = User(otherServer, "u");
    IMAPCacheMailbox* otherMailbox = Mailbox(otherUser, "INBOX");
    IMAPCacheMailbox* none = nullptr;
    const uint64_t held = site->HeldReferences();
    // A refused part stays the caller's.
    auto* part = static_cast<unsigned char*>(std::malloc(4));
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"server without name", [&] { site->AcquireServer(&context, nullptr, 1); }},
        {"server of empty name", [&] { site->AcquireServer(&context, Bytes("s"), 0); }},
        {"user without name", [&] { server->AcquireUser(&context, nullptr, 1); }},
        {"user of empty name", [&] { server->AcquireUser(&context, Bytes("u"), 0); }},
        {"mailbox without name", [&] { user->AcquireMailbox(&context, nullptr, 1, 1, 0); }},
        {"mailbox of empty name", [&] { user->AcquireMailbox(&context, Bytes("I"), 0, 1, 0); }},
        {"delete without context", [&] { user->DeleteMailbox(nullptr, Bytes("I"), 1, 0, 1); }},
        {"delete without name", [&] { user->DeleteMailbox(&context, nullptr, 1, 0, 1); }},
        {"delete of empty name", [&] { user->DeleteMailbox(&context, Bytes("I"), 0, 0, 1); }},
        {"release without context", [&] { user->ReleaseMailbox(nullptr, mailbox); }},
        {"release of no mailbox", [&] { user->ReleaseMailbox(&context, nullptr); }},
        {"release of another user's", [&] { user->ReleaseMailbox(&context, otherMailbox); }},
        {"release of another server's user", [&] { server->ReleaseUser(&context, otherUser); }},
        {"check without context", [&] { user->CheckMailboxUIDValidity(nullptr, &mailbox, 2); }},
        {"check of no pointer", [&] { user->CheckMailboxUIDValidity(&context, nullptr, 2); }},
        {"check of no mailbox", [&] { user->CheckMailboxUIDValidity(&context, &none, 2); }},
        {"check of another user's",
         [&] { user->CheckMailboxUIDValidity(&context, &otherMailbox, 2); }},
        {"add without context",
         [&] { mailbox->AddAndAcquireMessage(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 1, true); }},
        {"body of no length",
         [&] { mailbox->AddAndAcquireMessage(&context, part, 0, nullptr, 0, nullptr, 0, 1, true); }},
        {"envelope of no length",
         [&] { mailbox->AddAndAcquireMessage(&context, nullptr, 0, part, 0, nullptr, 0, 1, true); }},
        {"bodystructure of no length",
         [&] { mailbox->AddAndAcquireMessage(&context, nullptr, 0, nullptr, 0, part, 0, 1, true); }},
        {"release of an unheld message",
         [&] {
             mailbox->AddKnownQELUID(&context, 9);
             IMAPCacheMessage* message = Add(mailbox, 9, "", "", "", false);
             message->Release();
             message->Release();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QELProxyGuardedCall(c.call), -12000);
        EXPECT_EQ(site->HeldReferences(), held);
    }
    std::free(part);
    EXPECT_EQ(mailbox->ReferenceCount(), 1u);
    for (IMAPCacheMailbox* m : {mailbox, otherMailbox})
        m->Release(&context);
    user->Release(&context);
    otherUser->Release(&context);
    server->Release(&context);
    otherServer->Release(&context);
    EXPECT_EQ(QELProxyGuardedCall([&] { server->Release(&context); }), -12000);
}

TEST_F(IMAPCacheTreeTest, DebugTextsNameNodesInPrintableForm)
{
    const std::string name("Inbox\t\xff", 7);
    EXPECT_EQ(sEscapeString(Bytes(name), name.size()), "Inbox\\011\\377");
    EXPECT_EQ(sEscapeString(nullptr, 5), "");
    EXPECT_EQ(sEscapeString(std::string("\0~ \x7f\n", 5)), "\\000~ \\177\\012");

    IMAPCacheServer* server = Server("imap\r\n");
    IMAPCacheUser* user = User(server, "me");
    IMAPCacheMailbox* mailbox = Mailbox(user, name, 42);
    mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
    for (const char* line : {
             "cache: acquiring server imap\\015\\012",
             "cache: acquiring user me in server imap\\015\\012",
             "cache: acquiring mailbox Inbox\\011\\377 with UID 42 in user me in server "
             "imap\\015\\012",
             "cache: releasing mailbox Inbox\\011\\377 in user me in server imap\\015\\012",
             "cache: releasing user me in server imap\\015\\012",
             "cache: releasing server imap\\015\\012",
         })
        EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(IMAPCacheTreeTest, TimestampsAreALogicalClockCopiedUpTheTree)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "u");
    const uint64_t userAcquired = user->Timestamp();
    IMAPCacheMailbox* mailbox = Mailbox(user, "INBOX");
    EXPECT_GT(mailbox->Timestamp(), userAcquired);
    EXPECT_EQ(user->Timestamp(), mailbox->Timestamp());
    IMAPCacheMessage* message = Add(mailbox, 1, "body");
    const uint64_t added = message->Timestamp();
    EXPECT_EQ(mailbox->Timestamp(), added);
    EXPECT_EQ(user->Timestamp(), added);
    // Finding it again is a use.
    IMAPCacheMessage* again = Add(mailbox, 1, "");
    EXPECT_EQ(again, message);
    EXPECT_GT(message->Timestamp(), added);
    EXPECT_EQ(site->GetNextTimestamp(), message->Timestamp() + 1);
    message->Release();
    message->Release();
    mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

} // namespace
