// The session's mailbox hooks: making, selecting and dropping the shadow,
// bringing it up to date between commands, and forgetting a mailbox the
// server deleted or renamed.
#include <gmock/gmock.h>

#include "mailbox_fixture.h"

using namespace QELProxy;

namespace {

using MailboxHooksTest = MailboxTest;

TEST_F(MailboxHooksTest, ShadowLivesFromPreselectToUnselect)
{
    // Without a cache user (no login) no shadow is made.
    Fresh();
    S().state = kIMAPState_Authenticated;
    S().PreselectMailbox();
    EXPECT_EQ(S().mailbox, nullptr);
    EXPECT_EQ(CodeOf([&] { S().GetMailbox(); }), kQELError_InternalError);

    Login();
    S().processingOff = 1;
    S().PreselectMailbox();
    ASSERT_NE(S().mailbox, nullptr);
    EXPECT_TRUE(S().GetMailbox().IsProxyDisabled());
    EXPECT_TRUE(S().GetMailbox().IsSizePadded());
    EXPECT_FALSE(S().GetMailbox().IsCacheValid());
    S().SelectMailbox();
    EXPECT_EQ(S().state, kIMAPState_Selected);
    S().existsCount = 5;
    S().UnselectMailbox();
    EXPECT_EQ(S().mailbox, nullptr);
    EXPECT_EQ(S().existsCount, 0u);
    EXPECT_EQ(S().state, kIMAPState_Authenticated);
}

TEST_F(MailboxHooksTest, UnselectReleasesTheCacheMailbox)
{
    Model(2);
    IMAPCacheMailbox* cache = &Select(2).GetCache();
    EXPECT_EQ(cache->ReferenceCount(), 1u);
    Login(); // the next session of the account finds the same one
    Model(2);
    Select(2);
    EXPECT_EQ(&Cache(), cache);
    EXPECT_EQ(cache->ReferenceCount(), 1u); // the first session released it
    S().UnselectMailbox();
    EXPECT_EQ(S().mailbox, nullptr);
}

TEST_F(MailboxHooksTest, ShadowFollowsTheCountOnlyWhenSelected)
{
    QELProxyLibSetEsotericOptions("search-uids=0");
    Model(3);
    IMAPMailbox& box = Select(3);
    Model(5);
    S().existsCount = 5;
    S().state = kIMAPState_Authenticated;
    S().UpdateShadowMailbox();
    EXPECT_EQ(box.GetCount(), 3u);
    S().state = kIMAPState_Selected;
    S().UpdateShadowMailbox();
    EXPECT_EQ(box.GetCount(), 5u);
    EXPECT_EQ(commands.back(), "FETCH 5 (UID RFC822.SIZE)");

    // A count below the shadow's is refused and ends the session's loop.
    S().existsCount = 4;
    EXPECT_EQ(CodeOf([&] { S().UpdateShadowMailbox(); }), kQELError_BadParameters);
}

TEST_F(MailboxHooksTest, DeletedMailboxesLoseTheirCache)
{
    struct Case {
        const char* selected;
        const char* deleted;
        bool forgotten;
    } const cases[] = {
        {"Drafts", "Drafts", true},
        {"Drafts", "drafts", false}, // only INBOX is caseless
        {"inbox", "Inbox", true},
        {"INBOX", "inbox", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " / " + c.deleted);
        Login();
        Model(2);
        Select(2, 7, c.selected).SetQELEncoded(1, true);
        S().UnselectMailbox();
        S().MailboxWasDeleted(c.deleted);
        Select(2, 7, c.selected);
        EXPECT_EQ(Cache().IsUIDKnownQEL(10), !c.forgotten);
        // Clean up for the next row.
        S().UnselectMailbox();
        S().MailboxWasDeleted(c.selected);
    }
}

TEST_F(MailboxHooksTest, DeletingAMailboxAnotherSessionHolds)
{
    Model(2);
    Select(2, 7, "Shared").SetQELEncoded(1, true);
    IMAPCacheMailbox* held = &Cache();
    // The first session stays selected; a second one deletes the mailbox.
    auto firstPeer = std::move(peer);
    auto firstContext = std::move(context);
    Login();
    S().MailboxWasDeleted("Shared");
    EXPECT_TRUE(held->IsDoomed());
    EXPECT_TRUE(held->IsUIDKnownQEL(10)); // still readable by its holder
    // Its holder's release destroys it; the next selection starts empty.
    firstContext.reset();
    firstPeer.reset();
    Model(2);
    Select(2, 7, "Shared");
    EXPECT_FALSE(Cache().IsDoomed());
    EXPECT_FALSE(Cache().IsUIDKnownQEL(10));

    // Without a cache user nothing happens.
    Fresh();
    S().MailboxWasDeleted("Shared");
}

} // namespace
