// IDLE against a scripted server: what each side receives, the session's
// message count while idling, the end of IDLE by the client's line or by the
// server itself, and the waits a partial server line costs.
#include <gmock/gmock.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "imap/cache/imap_cache.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/scope_exit.h"
#include "imap/session/server_seams.h"
#include "relay_fixture.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

class IdleTest : public RelayTest {
protected:
    // A new session whose client answers: when what it received ends with
    // a step's trigger, it sends the step's bytes.
    void Fresh(const Steps& clientSteps = {})
    {
        RelayTest::Fresh();
        clientSteps_.assign(clientSteps.begin(), clientSteps.end());
        clientPending_.clear();
        clientFed_ = false;
        peer->OnClientWrite([this](std::string_view written) {
            clientPending_.append(written);
            std::string answer;
            while (!clientSteps_.empty() &&
                   clientPending_.size() >= clientSteps_.front().first.size() &&
                   clientPending_.compare(clientPending_.size() - clientSteps_.front().first.size(),
                                          clientSteps_.front().first.size(),
                                          clientSteps_.front().first) == 0) {
                answer += clientSteps_.front().second;
                clientSteps_.pop_front();
                clientPending_.clear();
                // What the session had taken in when the client answered.
                countWhenClientAnswered = S().existsCount;
                shadowWhenClientAnswered = ShadowUIDs();
            }
            if (!answer.empty())
                clientFed_ = true;
            return answer;
        });
        S().serverHasIDLE = 1;
    }

    size_t Waits() const { return peer->Count(kQELProxyEvent_Select); }

    // The shadow's UIDs by sequence number (0: not known); empty without a
    // selected mailbox.
    std::vector<uint32_t> ShadowUIDs()
    {
        std::vector<uint32_t> uids;
        if (!S().mailbox)
            return uids;
        for (uint32_t seq = 1; seq <= S().mailbox->GetCount(); ++seq) {
            uint32_t uid = 0;
            S().mailbox->GetMessageUIDNoFetch(seq, uid);
            uids.push_back(uid);
        }
        return uids;
    }
    // Logged in to a cache user, INBOX selected: two messages, UIDs 4 and 5.
    void Selected()
    {
        QELProxyContext* header = &M().header;
        S().cacheServer = IMAPCacheSite::GetInstance()->AcquireServer(
            header, reinterpret_cast<const unsigned char*>("server"), 6);
        S().cacheUser = S().cacheServer->AcquireUser(
            header, reinterpret_cast<const unsigned char*>("user"), 4);
        QELProxyLibSetEsotericOptions("search-uids=1");
        Server("s1 SELECT INBOX\r\n",
               "* 2 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\ns1 OK [READ-WRITE] done\r\n");
        Server("QEL_0_00001 UID SEARCH UID 1:*\r\n", "* SEARCH 4 5\r\nQEL_0_00001 OK s\r\n");
        Run("s1 SELECT INBOX\r\n", kIMAPState_Authenticated);
    }

    uint32_t countWhenClientAnswered = 0;
    std::vector<uint32_t> shadowWhenClientAnswered;
    bool clientFed_ = false;

private:
    std::deque<std::pair<std::string, std::string>> clientSteps_;
    std::string clientPending_;
};

TEST_F(IdleTest, ExchangesWithTheServerAndTheClient)
{
    const std::string bye = "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied "
                            "server said goodbye with: * BYE going down)\r\n";
    struct Case {
        const char* name;
        bool serverIdle;
        std::string client;  // sent at once
        Steps clientSteps;   // sent once the client saw the trigger
        Steps serverSteps;
        int commands;
        std::string toServer;
        std::string toClient;
        bool ended;
    } const cases[] = {
        {"server without IDLE", false, "a1 IDLE\r\n", {}, {}, 1, "",
         "a1 BAD Syntax error, command unrecognized\r\n", false},
        {"rest of a refused line read through", true, "a1 IDLE x\r\na2 NOOP\r\n", {},
         {{"a2 NOOP\r\n", "a2 OK noop\r\n"}}, 2, "a2 NOOP\r\n",
         "a1 BAD Error in processing\r\na2 OK noop\r\n", false},
        {"refused line announcing a literal", true, "a1 IDLE {3+}\r\nabc\r\na2 NOOP\r\n", {},
         {{"a2 NOOP\r\n", "a2 OK noop\r\n"}}, 2, "a2 NOOP\r\n",
         "a1 BAD Error in processing\r\na2 OK noop\r\n", false},
        {"server refuses IDLE", true, "a1 IDLE\r\n", {}, {{"a1 IDLE\r\n", "a1 NO not now\r\n"}},
         1, "a1 IDLE\r\n", "a1 NO not now\r\n", false},
        {"DONE in lower case", true, "a1 IDLE\r\n", {{"+ idling\r\n", "done\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\n"}, {"DONE\r\n", "a1 OK IDLE terminated\r\n"}}, 1,
         "a1 IDLE\r\nDONE\r\n", "+ idling\r\na1 OK IDLE terminated\r\n", false},
        {"another line ends IDLE and is not forwarded", true, "a1 IDLE\r\n",
         {{"+ idling\r\n", "a2 NOOP\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\n"}, {"DONE\r\n", "a1 OK IDLE terminated\r\n"}}, 1,
         "a1 IDLE\r\nDONE\r\n", "+ idling\r\na1 OK IDLE terminated\r\n", false},
        {"literal bytes behind the line that ends IDLE", true, "a1 IDLE\r\n",
         {{"+ idling\r\n", "a2 APPEND x {5+}\r\nhello\r\na3 NOOP\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\n"}, {"DONE\r\n", "a1 OK IDLE terminated\r\n"},
          {"a3 NOOP\r\n", "a3 OK noop\r\n"}},
         2, "a1 IDLE\r\nDONE\r\na3 NOOP\r\n", "+ idling\r\na1 OK IDLE terminated\r\na3 OK noop\r\n",
         false},
        {"untagged lines while idling", true, "a1 IDLE\r\n", {{"* 3 RECENT\r\n", "DONE\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\n* 3 EXISTS\r\n* 3 RECENT\r\n"},
          {"DONE\r\n", "a1 OK IDLE terminated\r\n"}},
         1, "a1 IDLE\r\nDONE\r\n",
         "+ idling\r\n* 3 EXISTS\r\n* 3 RECENT\r\na1 OK IDLE terminated\r\n", false},
        {"continuation after DONE is cancelled", true, "a1 IDLE\r\n",
         {{"+ idling\r\n", "DONE\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\n"}, {"DONE\r\n", "+ more please\r\n"}, {"*\r\n", "a1 OK done\r\n"}},
         1, "a1 IDLE\r\nDONE\r\n*\r\n", "+ idling\r\na1 OK done\r\n", false},
        {"server ends IDLE with its tagged reply", true, "a1 IDLE\r\n",
         {{"a1 OK done\r\n", "a2 NOOP\r\n"}},
         {{"a1 IDLE\r\n", "+ idling\r\na1 OK done\r\n"}, {"a2 NOOP\r\n", "a2 OK noop\r\n"}}, 2,
         "a1 IDLE\r\na2 NOOP\r\n", "+ idling\r\na1 OK done\r\na2 OK noop\r\n", false},
        {"server ends IDLE with BYE", true, "a1 IDLE\r\n", {},
         {{"a1 IDLE\r\n", "+ idling\r\n* BYE going down\r\n"}}, 2, "a1 IDLE\r\n",
         "+ idling\r\n" + bye, true},
        {"nothing readable after the wait", true, "a1 IDLE\r\n", {},
         {{"a1 IDLE\r\n", "+ idling\r\n"}}, 1, "a1 IDLE\r\n", "+ idling\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(c.clientSteps);
        S().serverHasIDLE = c.serverIdle ? 1 : 0;
        for (const auto& [trigger, answer] : c.serverSteps)
            Server(trigger, answer);
        Run(c.client, kIMAPState_Selected, c.commands);
        EXPECT_EQ(ToServer(), c.toServer);
        EXPECT_EQ(ToClient(), c.toClient);
        EXPECT_EQ(S().state == kIMAPState_Ended, c.ended);
        EXPECT_TRUE(ScriptDone());
        EXPECT_TRUE(S().outstandingTag.empty());
    }
}

TEST_F(IdleTest, TheCountFollowsTheServerWhileIdling)
{
    Fresh({{"* 3 EXISTS\r\n", "DONE\r\n"}});
    Server("a1 IDLE\r\n", "+ idling\r\n* 3 EXISTS\r\n");
    Server("DONE\r\n", "a1 OK IDLE terminated\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Selected);
    // The client had the EXISTS, and the session its count, before DONE.
    EXPECT_EQ(countWhenClientAnswered, 3u);
    EXPECT_EQ(ToClient(), "+ idling\r\n* 3 EXISTS\r\na1 OK IDLE terminated\r\n");

    Fresh({{"* 2 EXPUNGE\r\n", "DONE\r\n"}});
    S().existsCount = 3;
    Server("a1 IDLE\r\n", "+ idling\r\n* 2 EXPUNGE\r\n");
    Server("DONE\r\n", "a1 OK IDLE terminated\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Selected);
    EXPECT_EQ(countWhenClientAnswered, 2u);
    EXPECT_EQ(ToClient(), "+ idling\r\n* 2 EXPUNGE\r\na1 OK IDLE terminated\r\n");
}

TEST_F(IdleTest, TheShadowFollowsTheServerWhileIdling)
{
    using UIDs = std::vector<uint32_t>;
    gRemovalsReachTheShadow = true;
    const ScopeExit restore([] { gRemovalsReachTheShadow = false; });
    Fresh({{"* 3 EXISTS\r\n", "DONE\r\n"}, {"* 2 EXPUNGE\r\n", "DONE\r\n"}});
    Selected();
    ASSERT_EQ(S().state, kIMAPState_Selected) << ToClient();
    ASSERT_EQ(ShadowUIDs(), (UIDs{4, 5}));

    // A new message: counted at once, its record made before the next
    // command is read (the session may send nothing of its own while the
    // server idles).
    Server("a1 IDLE\r\n", "+ idling\r\n* 3 EXISTS\r\n");
    Server("DONE\r\n", "a1 OK IDLE terminated\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Selected);
    EXPECT_EQ(countWhenClientAnswered, 3u);
    EXPECT_EQ(shadowWhenClientAnswered, (UIDs{4, 5}));
    Server("QEL_0_00002 FETCH 3 (UID RFC822.SIZE)\r\n",
           "* 3 FETCH (UID 7 RFC822.SIZE 20)\r\nQEL_0_00002 OK f\r\n");
    S().UpdateShadowMailbox(); // as the session loop does before a command
    EXPECT_EQ(ShadowUIDs(), (UIDs{4, 5, 7}));

    // An expunged message leaves the shadow as its EXPUNGE passes, before
    // the client ends IDLE.
    Server("a2 IDLE\r\n", "+ idling\r\n* 2 EXPUNGE\r\n");
    Server("DONE\r\n", "a2 OK IDLE terminated\r\n");
    Run("a2 IDLE\r\n", kIMAPState_Selected);
    EXPECT_EQ(countWhenClientAnswered, 2u);
    EXPECT_EQ(shadowWhenClientAnswered, (UIDs{4, 7}));
    S().UpdateShadowMailbox();
    EXPECT_EQ(ShadowUIDs(), (UIDs{4, 7}));
    EXPECT_TRUE(ScriptDone());
    EXPECT_THAT(ToClient(), ::testing::EndsWith("+ idling\r\n* 2 EXPUNGE\r\na2 OK IDLE "
                                                "terminated\r\n"));
}

TEST_F(IdleTest, OddLinesAreLoggedAndCredentialsWithheld)
{
    Fresh();
    Server("a1 IDLE\r\n", "a1 BAD no idling here\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Authenticated);
    EXPECT_TRUE(LogHolds("unrecognized IDLE response: a1 BAD no idling here"));

    Fresh({{"+ idling\r\n", "a2 NOOP\r\n"}});
    Server("a1 IDLE\r\n", "+ idling\r\n");
    Server("DONE\r\n", "a1 OK\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Authenticated);
    EXPECT_TRUE(LogHolds("unrecognized IDLE continuation: a2 NOOP"));

    Fresh({{"+ idling\r\n", "a2 LOGIN alice s3cret\r\n"}});
    Server("a1 IDLE\r\n", "+ idling\r\n");
    Server("DONE\r\n", "a1 OK\r\n");
    Run("a1 IDLE\r\n", kIMAPState_Authenticated);
    EXPECT_EQ(ToServer(), "a1 IDLE\r\nDONE\r\n");
    EXPECT_TRUE(LogHolds("unrecognized IDLE continuation: <"));
    EXPECT_FALSE(LogHolds("s3cret"));
}

TEST_F(IdleTest, APartialServerLineWaitsInTheReadNotInALoop)
{
    Fresh({{"* 4 EXISTS\r\n", "DONE\r\n"}});
    Server("a1 IDLE\r\n", "+ idling\r\n* 4 EXI");
    Server("DONE\r\n", "a1 OK IDLE terminated\r\n");
    size_t waitsBeforeRest = 0;
    bool restSent = false;
    auto sendRest = [&] {
        if (restSent)
            return;
        restSent = true;
        waitsBeforeRest = Waits();
        peer->ServerSends("STS\r\n");
    };
    // The host's wait: readable by what was fed; one that is asked again
    // and again lets the rest go too, so a spinning loop ends as a failure.
    int asked = 0;
    peer->OnEvent(kQELProxyEvent_Select, [&](QELProxyEvent& event) {
        if (++asked > 50)
            sendRest();
        event.data.select.clientReadable = clientFed_ ? 1 : 0;
        event.data.select.serverReadable = asked > 50 ? 1 : 0;
        return kQELError_NoErr;
    });
    peer->BeforeRead([&](u8 side) {
        if (side == kQELProxyDirection_FromServer && asked > 0)
            sendRest();
    });
    Run("a1 IDLE\r\n", kIMAPState_Selected);
    EXPECT_TRUE(restSent);
    EXPECT_LE(waitsBeforeRest, 2u);
    EXPECT_EQ(ToClient(), "+ idling\r\n* 4 EXISTS\r\na1 OK IDLE terminated\r\n");
    EXPECT_EQ(ToServer(), "a1 IDLE\r\nDONE\r\n");
}

} // namespace
