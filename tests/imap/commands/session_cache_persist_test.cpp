// The session's cache against a host that keeps the cache's records: a login
// gets the account's secrets, SELECT asks for the mailbox's record, LOGOUT
// saves what the session learnt, and a later session after a restart of the
// cache finds the verdicts again.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imap/cache/cache_io.h"
#include "imap/cache/fake_cache_host.h"
#include "imap/cache/imap_cache.h"
#include "imap/session/imap_mailbox.h"
#include "relay_fixture.h"

using namespace QELProxy;
using namespace cachehosttest;

namespace {

class SessionCacheTest : public RelayTest {
protected:
    // A new session under the host's account "acct", whose cache events
    // reach `store`.
    void Session()
    {
        Fresh();
        M().accountGUID = strdup("acct");
        store.Account(M().header, "acct");
        peer->OnEvent(kQELProxyEvent_Cache, [this](QELProxyEvent& event) {
            return FakeCacheHost::Handler(&event, &store);
        });
        QELProxyLibSetEsotericOptions("search-uids=1");
    }
    // LOGIN and SELECT INBOX (three messages, UIDs 4 to 6, UIDVALIDITY 9).
    void LoginAndSelect()
    {
        Server("a1 LOGIN bob pw\r\n", "a1 OK logged in\r\n");
        Server("a2 SELECT INBOX\r\n",
               "* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\na2 OK [READ-WRITE] done\r\n");
        Server("QEL_0_00001 UID SEARCH UID 1:*\r\n", "* SEARCH 4 5 6\r\nQEL_0_00001 OK s\r\n");
        Run("a1 LOGIN bob pw\r\na2 SELECT INBOX\r\n", kIMAPState_NotAuthenticated, 2);
    }
    void Logout()
    {
        Server("a3 LOGOUT\r\n", "* BYE bye\r\na3 OK done\r\n");
        Run("a3 LOGOUT\r\n", kIMAPState_Selected);
    }
    std::string InboxRecordName()
    {
        std::string name;
        IMAPCacheIO(&M().header, &S().GetMailbox().GetCache()).GetRecordName(name);
        return name;
    }
    // The operations the host saw, with the record name where one is given.
    std::vector<std::string> Operations() const
    {
        std::vector<std::string> out;
        for (const SeenEvent& seen : store.Seen())
            out.push_back(std::to_string(seen.operation) +
                          (seen.name.empty() ? "" : " " + seen.name.substr(0, 8)));
        return out;
    }
    // The cache dropped and made anew, as after a restart of the host; the
    // records stay with the host.
    static void RestartCache()
    {
        ASSERT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), kQELError_NoErr);
        ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), kQELError_NoErr);
    }

    FakeCacheHost store;
};

TEST_F(SessionCacheTest, SelectLoadsTheRecordAndLogoutSavesItForTheNextRun)
{
    Session();
    LoginAndSelect();
    ASSERT_EQ(S().state, kIMAPState_Selected) << ToClient();
    const std::string name = InboxRecordName();
    const std::string shortName = name.substr(0, 8);
    // New secrets for the account, then the mailbox's record asked for.
    EXPECT_EQ(Operations(), (std::vector<std::string>{"1", "2", "4 " + shortName}));
    EXPECT_EQ(store.Seen()[1].length, 163u);
    EXPECT_FALSE(store.Seen()[2].answeredWithData);

    // What a FETCH would have learnt: message 2 plain, message 3 encrypted.
    IMAPMailbox& box = S().GetMailbox();
    box.SetQELEncoded(2, false);
    box.SetQELEncoded(3, true);
    store.ClearSeen();
    Logout();
    EXPECT_THAT(ToClient(), ::testing::EndsWith("a3 OK done\r\n"));
    EXPECT_EQ(Operations(), (std::vector<std::string>{"3 " + shortName}));
    ASSERT_TRUE(store.Record(name).has_value());

    context.reset();
    RestartCache();
    store.ClearSeen();
    Session();
    LoginAndSelect();
    ASSERT_EQ(S().state, kIMAPState_Selected) << ToClient();
    EXPECT_EQ(InboxRecordName(), name);
    // The kept secrets are found, none made; the record comes back.
    EXPECT_EQ(Operations(), (std::vector<std::string>{"1", "4 " + shortName}));
    EXPECT_TRUE(store.Seen()[0].answeredWithData);
    EXPECT_TRUE(store.Seen()[1].answeredWithData);
    IMAPMailbox& again = S().GetMailbox();
    EXPECT_EQ(again.GetMessageStatusByIndex(1), IMAPMailbox::kStatusUnknown);
    EXPECT_EQ(again.GetMessageStatusByIndex(2), IMAPMailbox::kStatusPlain);
    EXPECT_EQ(again.GetMessageStatusByIndex(3), IMAPMailbox::kStatusEncoded);

    // Nothing new learnt: LOGOUT writes nothing.
    store.ClearSeen();
    Logout();
    EXPECT_EQ(Operations(), std::vector<std::string>{});
}

TEST_F(SessionCacheTest, AFailedSaveAtLogoutStillLetsTheClientLeave)
{
    Session();
    LoginAndSelect();
    ASSERT_EQ(S().state, kIMAPState_Selected) << ToClient();
    S().GetMailbox().SetQELEncoded(1, false);
    IMAPCacheMailbox& cache = S().GetMailbox().GetCache();
    store.Fail(kOpStoreRecord, kQELError_FileIO);
    Logout();
    EXPECT_EQ(ToServer().substr(ToServer().size() - 11), "a3 LOGOUT\r\n");
    EXPECT_THAT(ToClient(), ::testing::EndsWith("bye)\r\na3 OK done\r\n"));
    EXPECT_EQ(store.Count(kOpStoreRecord), 1u);
    EXPECT_TRUE(cache.IsFaulty());
}

} // namespace
