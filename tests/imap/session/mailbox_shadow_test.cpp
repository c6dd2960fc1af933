// The mailbox shadow against a scripted server: naming and binding, the UID
// map from one SEARCH or from window fetches, the verdicts it keeps in the
// cache, and how it follows EXISTS, EXPUNGE and UIDVALIDITY.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "mailbox_fixture.h"

using namespace QELProxy;
using ::testing::ElementsAre;

namespace {

class MailboxShadowTest : public MailboxTest {
protected:
    // The UIDs the shadow knows, 0 for unknown.
    std::vector<uint32_t> KnownUIDs()
    {
        std::vector<uint32_t> out;
        for (uint32_t seq = 1; seq <= Box().GetCount(); ++seq) {
            uint32_t uid = 0;
            Box().GetMessageUIDNoFetch(seq, uid);
            out.push_back(uid);
        }
        return out;
    }
};

TEST_F(MailboxShadowTest, NamesAreStoredOnceWithInboxInOneSpelling)
{
    QELProxyLibSetEsotericOptions("imap-folder-ignore='.noproxy'");
    struct Case {
        const char* name;
        const char* stored;
        bool disabled;
    } const cases[] = {
        {"inbox", "INBOX", false},
        {"InBoX", "INBOX", false},
        {"INBOX.sub", "INBOX.sub", false},
        {"Archive.NoProxy", "Archive.NoProxy", true},
        {".NOPROXY", ".NOPROXY", true},
        {"noproxy", "noproxy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model(3);
        IMAPMailbox& box = Select(3, 7, c.name);
        EXPECT_EQ(box.GetName(), c.stored);
        EXPECT_EQ(box.IsProxyDisabled(), c.disabled);
        EXPECT_EQ(CodeOf([&] { box.SetName("other"); }), kQELError_BadParameters);
        EXPECT_EQ(box.GetName(), c.stored);
    }
}

TEST_F(MailboxShadowTest, ProxyDisabledMailboxReportsPlainWithoutLookingUp)
{
    QELProxyLibSetEsotericOptions("imap-folder-ignore='.noproxy'; search-uids=0");
    Model(5);
    IMAPMailbox& box = Select(5, 7, "Archive.NoProxy");
    const size_t sent = commands.size();
    EXPECT_EQ(box.GetMessageStatusByIndex(3), IMAPMailbox::kStatusPlain);
    EXPECT_TRUE(box.IsMessageHeaderChecked(3));
    EXPECT_TRUE(box.IsMessageBodyChecked(3));
    EXPECT_EQ(commands.size(), sent);
    uint32_t uid = 0;
    EXPECT_FALSE(box.GetMessageUIDNoFetch(3, uid));
}

TEST_F(MailboxShadowTest, OneSearchMapsEveryUIDWhenTheListFits)
{
    Model(100);
    IMAPMailbox& box = Select(100);
    EXPECT_THAT(commands, ElementsAre("UID SEARCH UID 1:*"));
    EXPECT_EQ(KnownUIDs(), uids);
    EXPECT_EQ(S().collectSEARCHResults, 0);
    EXPECT_TRUE(S().searchResults.empty());
    EXPECT_EQ(peer->ClientReceived(), "");
    (void)box;
}

TEST_F(MailboxShadowTest, OneSearchMapsALargeMailboxWhoseUIDListPassesTheLineBound)
{
    // 30,000 UIDs of up to six digits: a SEARCH line of about 200 KB.
    Model(30000);
    for (const size_t chunk : {size_t{0}, size_t{4093}}) {
        SCOPED_TRACE(chunk);
        Login();
        if (chunk != 0)
            peer->SetReadChunk(chunk);
        Select(30000);
        EXPECT_THAT(commands, ElementsAre("UID SEARCH UID 1:*"));
        EXPECT_EQ(KnownUIDs(), uids);
        EXPECT_NE(S().state, kIMAPState_Ended);
        EXPECT_EQ(peer->ClientReceived(), "");
    }
}

TEST_F(MailboxShadowTest, UIDListsThatDoNotFitAreDiscarded)
{
    Model(100);
    std::vector<uint32_t> shuffled = uids;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<uint32_t> shorter(uids.begin() + 1, uids.end());
    std::vector<uint32_t> longer = uids;
    longer.push_back(2000);
    std::vector<uint32_t> duplicate = uids;
    duplicate[50] = duplicate[49];
    struct Case {
        const char* what;
        std::vector<uint32_t> list;
        bool used;
    } const cases[] = {
        {"unsorted", shuffled, true},
        {"one short", shorter, false},
        {"one over", longer, false},
        {"a duplicate", duplicate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Login();
        searchList = c.list;
        Select(100);
        if (c.used) {
            EXPECT_THAT(commands, ElementsAre("UID SEARCH UID 1:*"));
            EXPECT_EQ(KnownUIDs(), uids);
            continue;
        }
        // The ends come from one FETCH, the rest from window fetches.
        EXPECT_THAT(commands,
                    ElementsAre("UID SEARCH UID 1:*", "FETCH 1,100 (UID RFC822.SIZE)"));
        EXPECT_EQ(Box().GetMessageUID(50), 500u);
        EXPECT_EQ(commands.back(), "FETCH 25:75 (UID RFC822.SIZE)");
        EXPECT_EQ(Box().GetMessageSize(50), 1050u);
        for (uint32_t seq = 1; seq <= 100; ++seq)
            EXPECT_EQ(Box().GetMessageUID(seq), 10 * seq);
    }
}

TEST_F(MailboxShadowTest, WithoutSearchTheEndsComeFromOneFetch)
{
    QELProxyLibSetEsotericOptions("search-uids=0");
    Model(1);
    Select(1);
    EXPECT_THAT(commands, ElementsAre("FETCH 1 (UID RFC822.SIZE)"));
    EXPECT_EQ(KnownUIDs(), uids);

    // Growing by EXISTS fetches only the new last message.
    Model(4);
    S().existsCount = 4;
    S().existsSeen = 1;
    S().UpdateShadowMailbox();
    EXPECT_EQ(commands.back(), "FETCH 4 (UID RFC822.SIZE)");
    EXPECT_EQ(S().existsSeen, 0);
    EXPECT_EQ(KnownUIDs(), (std::vector<uint32_t>{10, 0, 0, 40}));
    const size_t sent = commands.size();
    S().UpdateShadowMailbox(); // nothing new
    EXPECT_EQ(commands.size(), sent);
}

TEST_F(MailboxShadowTest, LookupsFetchTheUnknownUIDsOfTheirWindow)
{
    struct Case {
        const char* options;
        uint32_t count;
        uint32_t seq;
        const char* fetch;
    } const cases[] = {
        {"", 1000, 100, "FETCH 75:125 (UID RFC822.SIZE)"},
        {"", 1000, 3, "FETCH 2:51 (UID RFC822.SIZE)"},
        {"", 30, 15, "FETCH 2:29 (UID RFC822.SIZE)"},
        {"", 1000, 990, "FETCH 965:999 (UID RFC822.SIZE)"},
        {"uid-clump=-5", 1000, 100, "FETCH 100 (UID RFC822.SIZE)"},
        {"prefetch-sizes=0", 1000, 100, "FETCH 75:125 UID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fetch);
        Login();
        const std::string options = std::string(kDefaults) + "; search-uids=0; " + c.options;
        QELProxyLibSetEsotericOptions(options.c_str());
        Model(c.count);
        Select(c.count);
        EXPECT_EQ(Box().GetMessageUID(c.seq), 10 * c.seq);
        EXPECT_EQ(commands.back(), c.fetch);
        // Known now: no second fetch.
        const size_t sent = commands.size();
        EXPECT_EQ(Box().GetMessageUID(c.seq), 10 * c.seq);
        EXPECT_EQ(commands.size(), sent);
    }
}

TEST_F(MailboxShadowTest, LookupFailuresAndNestedFetches)
{
    QELProxyLibSetEsotericOptions("search-uids=0; uid-clump=4");
    Model(10);
    IMAPMailbox& box = Select(10);
    const size_t sent = commands.size();
    const std::string received = peer->ServerReceived();

    // During the proxy's own FETCH no second one is sent.
    S().internalFETCHRunning = 1;
    EXPECT_EQ(CodeOf([&] { box.GetMessageUID(5); }), kQELError_InternalError);
    S().internalFETCHRunning = 0;
    EXPECT_EQ(peer->ServerReceived(), received);

    // A server that leaves the message out of its answer.
    uids.resize(4);
    EXPECT_EQ(CodeOf([&] { box.GetMessageUID(6); }), kQELError_Unknown);
    EXPECT_EQ(commands.size(), sent + 1);
    EXPECT_EQ(CodeOf([&] { box.GetMessageUID(11); }), kQELError_BadParameters);
    EXPECT_EQ(CodeOf([&] { box.PeekMessageByIndex(0); }), kQELError_BadParameters);
}

TEST_F(MailboxShadowTest, IndexOfAUIDByBinarySearch)
{
    Model(3);
    IMAPMailbox& box = Select(3);
    struct Case {
        uint32_t uid;
        uint32_t index;
        unsigned long below;
        unsigned long above;
    } const cases[] = {
        {20, 2, 2, 2}, {25, 0, 2, 3}, {5, 0, 0, 1}, {10, 1, 1, 1}, {30, 3, 3, 3}, {99, 0, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        unsigned long below = 77;
        unsigned long above = 77;
        EXPECT_EQ(box.GetMessageIndex(c.uid, 1, 3, &below, &above), c.index);
        EXPECT_EQ(below, c.below);
        EXPECT_EQ(above, c.above);
    }
    Login();
    IMAPMailbox& empty = Select(0);
    unsigned long below = 77;
    EXPECT_EQ(empty.GetMessageIndex(20, 1, 3, &below, nullptr), 0u);
    EXPECT_EQ(below, 77u);
}

TEST_F(MailboxShadowTest, VerdictsGoToTheCacheByUID)
{
    Model(4);
    IMAPMailbox& box = Select(4);
    EXPECT_EQ(box.GetMessageStatusByIndex(1), IMAPMailbox::kStatusUnknown);

    box.SetQELEncoded(1, true);
    EXPECT_EQ(box.GetMessageStatusByIndex(1), IMAPMailbox::kStatusEncoded);
    EXPECT_TRUE(Cache().IsUIDKnownQEL(10));
    box.SetQELEncoded(1, false); // a verdict replaces the other
    EXPECT_FALSE(Cache().IsUIDKnownQEL(10));
    EXPECT_TRUE(Cache().IsUIDKnownNonQEL(10));

    // Both searches done and nothing found: plain, and recorded so.
    box.SetMessageHeaderChecked(2);
    EXPECT_EQ(box.GetMessageStatusByIndex(2), IMAPMailbox::kStatusUnknown);
    box.SetMessageBodyChecked(2);
    EXPECT_EQ(box.GetMessageStatusByIndex(2), IMAPMailbox::kStatusPlain);
    EXPECT_TRUE(Cache().IsUIDKnownNonQEL(20));

    // A message that failed to decrypt is plain and keeps no verdict.
    box.SetMessageIgnored(3);
    box.SetQELEncoded(3, true);
    EXPECT_EQ(box.GetMessageStatusByIndex(3), IMAPMailbox::kStatusPlain);
    EXPECT_FALSE(Cache().IsUIDKnownQEL(30));

    // A new session of the same account sees the verdicts as checked.
    Login();
    IMAPMailbox& again = Select(4);
    EXPECT_TRUE(again.IsMessageHeaderChecked(1));
    EXPECT_TRUE(again.IsMessageBodyChecked(2));
    EXPECT_FALSE(again.IsMessageBodyChecked(4));
    EXPECT_EQ(again.GetMessageStatusByIndex(4), IMAPMailbox::kStatusUnknown);
}

TEST_F(MailboxShadowTest, RecordsOfUnknownUIDsAndSizes)
{
    QELProxyLibSetEsotericOptions("search-uids=0; msg-size-guess=4321");
    Model(3);
    IMAPMailbox& box = Select(3);
    EXPECT_EQ(CodeOf([&] { box.SetQELEncoded(2, true); }), kQELError_InternalError);
    EXPECT_EQ(box.GetMessageSize(2), 4321u);
    EXPECT_EQ(box.GetMessageSize(3), 1003u);
    EXPECT_EQ(CodeOf([&] { box.SetMessageUID(3, 31); }), kQELError_BadParameters);
    box.SetMessageUID(3, 30); // the same UID again
    EXPECT_EQ(CodeOf([&] { box.SetCount(2); }), kQELError_BadParameters);
    EXPECT_EQ(CodeOf([&] { box.SetCount(IMAPMailbox::kMaxMessages + 1); }),
              kQELError_BufferTooSmall);
    EXPECT_EQ(box.GetCount(), 3u);
}

TEST_F(MailboxShadowTest, ExpungeMovesLaterRecordsDownAndForgetsTheUID)
{
    Model(10);
    Select(10);
    Box().SetQELEncoded(5, true);
    Box().SetQELEncoded(6, false);
    peer->ServerSends("* 5 EXPUNGE\r\n* 12 EXPUNGE\r\nt1 OK done\r\n");
    EResponseType type = kIMAPResponse_Other;
    S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                             IMAPProxy::kBlockingRead);
    EXPECT_EQ(S().existsCount, 9u);
    EXPECT_EQ(KnownUIDs(), (std::vector<uint32_t>{10, 20, 30, 40, 60, 70, 80, 90, 100}));
    EXPECT_FALSE(Cache().IsUIDKnownQEL(50));
    EXPECT_TRUE(Cache().IsUIDKnownNonQEL(60));
    EXPECT_TRUE(Box().IsMessageBodyChecked(5)); // the old message 6
    Box().RemoveMessage(12);
    Box().RemoveMessage(0);
    EXPECT_EQ(Box().GetCount(), 9u);
}

TEST_F(MailboxShadowTest, ExpungesAgainstAModel)
{
    // Removals, lookups and growth interleaved at random, against a vector.
    Model(3000);
    Select(3000);
    std::vector<uint32_t> model = uids;
    std::mt19937 random(77);
    uint32_t next = 30010;
    for (int step = 0; step < 6000; ++step) {
        const uint32_t count = Box().GetCount();
        ASSERT_EQ(count, model.size());
        const unsigned what = random() % 10;
        if (what < 6 && count > 0) {
            const uint32_t seq = 1 + random() % count;
            Box().RemoveMessage(seq);
            model.erase(model.begin() + (seq - 1));
        } else if (what < 9 && count > 0) {
            const uint32_t seq = 1 + random() % count;
            uint32_t uid = 0;
            ASSERT_TRUE(Box().GetMessageUIDNoFetch(seq, uid));
            ASSERT_EQ(uid, model[seq - 1]) << "step " << step;
        } else {
            // New messages: the server's list follows the model.
            model.push_back(next);
            uids = model;
            next += 10;
            Box().SetCount(count + 1);
        }
    }
    EXPECT_EQ(KnownUIDs(), model);
}

TEST_F(MailboxShadowTest, ARunOfExpungesStaysLinear)
{
    // A whole mailbox expunged: the server sends "* 1 EXPUNGE" per message.
    constexpr uint32_t kCount = 100000;
    QELProxyLibSetEsotericOptions("search-uids=0");
    Model(kCount);
    Select(kCount);
    for (uint32_t seq = 2; seq < kCount; ++seq)
        Box().SetMessageUID(seq, 10 * seq);
    for (uint32_t seq = 1; seq <= kCount; seq += 2)
        Box().SetQELEncoded(seq, seq % 4 == 1);
    gGlobalLogLevel = kQELProxyLogLevel_Standard; // no debug line per line
    // The same number of lines that leave the shadow alone, as the measure.
    auto timed = [&](const std::string& line) {
        std::string lines;
        for (uint32_t k = 0; k < kCount - 1; ++k)
            lines += line;
        peer->ServerSends(lines + "t1 OK done\r\n");
        const auto start = std::chrono::steady_clock::now();
        EResponseType type = kIMAPResponse_Other;
        S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                                 IMAPProxy::kBlockingRead);
        return std::chrono::steady_clock::now() - start;
    };
    const auto plain = timed("* 1 RECENT\r\n");
    const auto expunges = timed("* 1 EXPUNGE\r\n");
    // Moving the later records down at each line would take many seconds.
    EXPECT_LT(expunges, 4 * plain + std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(expunges).count() << " ms against "
        << std::chrono::duration_cast<std::chrono::milliseconds>(plain).count() << " ms";
    EXPECT_EQ(S().existsCount, 1u);
    EXPECT_EQ(KnownUIDs(), std::vector<uint32_t>{10 * kCount});
    for (uint32_t seq = 1; seq < kCount; seq += 2) {
        ASSERT_FALSE(Cache().IsUIDKnownQEL(10 * seq)) << seq;
        ASSERT_FALSE(Cache().IsUIDKnownNonQEL(10 * seq)) << seq;
    }
}

TEST_F(MailboxShadowTest, ANewUIDValidityForgetsEveryRecord)
{
    Model(4);
    Select(4, 7);
    Box().SetQELEncoded(2, true);
    Box().SetMessageHeaderChecked(3);
    Box().SetMessageBodyChecked(3);
    IMAPCacheMailbox* before = &Cache();

    // The same value: nothing happens.
    peer->ServerSends("* OK [UIDVALIDITY 7] same\r\nt1 OK done\r\n");
    EResponseType type = kIMAPResponse_Other;
    S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                             IMAPProxy::kBlockingRead);
    EXPECT_EQ(&Cache(), before);
    EXPECT_EQ(Box().GetMessageStatusByIndex(2), IMAPMailbox::kStatusEncoded);

    // A new value while the server's messages are new ones.
    Model(4);
    for (uint32_t& uid : uids)
        uid += 1;
    commands.clear();
    searchList = std::vector<uint32_t>{}; // nothing found: the ends are fetched
    peer->ServerSends("* OK [UIDVALIDITY 8] changed\r\nt1 OK done\r\n");
    S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                             IMAPProxy::kBlockingRead);
    EXPECT_EQ(Box().GetUIDValidity(), 8u);
    EXPECT_EQ(Cache().UIDValidity(), 8u);
    EXPECT_NE(&Cache(), before);
    // Nothing is sent inside the server's line; before the next command
    // the UIDs are searched and the ends fetched.
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(KnownUIDs(), (std::vector<uint32_t>{0, 0, 0, 0}));
    S().UpdateShadowMailbox();
    EXPECT_THAT(commands, ElementsAre("UID SEARCH UID 1:*", "FETCH 1,4 (UID RFC822.SIZE)"));
    EXPECT_EQ(KnownUIDs(), (std::vector<uint32_t>{11, 0, 0, 41}));
    // Nothing judged under the old value survives: searched again, never
    // taken for plain.
    EXPECT_FALSE(Box().IsMessageHeaderChecked(3));
    EXPECT_EQ(Box().GetMessageStatusByIndex(2), IMAPMailbox::kStatusUnknown);
    EXPECT_EQ(Box().GetMessageStatusByIndex(3), IMAPMailbox::kStatusUnknown);
    EXPECT_FALSE(Cache().IsUIDKnownNonQEL(21));
    EXPECT_FALSE(Cache().IsUIDKnownNonQEL(31));
}

TEST_F(MailboxShadowTest, TheProxysOwnFetchResponses)
{
    QELProxyLibSetEsotericOptions("search-uids=0; uid-clump=2");
    Model(6);
    IMAPMailbox& box = Select(6);
    EXPECT_EQ(peer->ClientReceived(), ""); // UID and size are withheld
    EXPECT_EQ(box.GetMessageSize(1), 1001u);

    // One that also carries FLAGS goes on to the client.
    extraItems = " FLAGS (\\Seen)";
    box.GetMessageUID(3);
    S().client.Flush();
    EXPECT_EQ(peer->ClientReceived(),
              "* 2 FETCH (UID 20 RFC822.SIZE 1002 FLAGS (\\Seen))\r\n"
              "* 3 FETCH (UID 30 RFC822.SIZE 1003 FLAGS (\\Seen))\r\n"
              "* 4 FETCH (UID 40 RFC822.SIZE 1004 FLAGS (\\Seen))\r\n");
}

TEST_F(MailboxShadowTest, FetchResponsesBetweenCommands)
{
    QELProxyLibSetEsotericOptions("search-uids=0");
    for (const char* lessRegex : {"less-regex=1", "less-regex=0"}) {
        SCOPED_TRACE(lessRegex);
        Login();
        QELProxyLibSetEsotericOptions(lessRegex);
        Model(4);
        Select(4);
        struct Case {
            const char* line;
            uint32_t seq;
            uint32_t uid;
        } const cases[] = {
            {"* 3 FETCH (FLAGS (\\Seen))\r\n", 3, 0},
            {"* 2 FETCH (UID 20 ENVELOPE {5}\r\nhello)\r\n", 2, 20},
            {"* 3 FETCH (RFC822.SIZE 77 UID 30 X-GM-LABELS (a))\r\n", 3, 30},
            // A message the shadow does not hold yet is left to later.
            {"* 9 FETCH (UID 90 FLAGS ())\r\n", 9, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            const std::string before = peer->ClientReceived();
            peer->ServerSends(std::string(c.line) + "t1 OK done\r\n");
            EResponseType type = kIMAPResponse_Other;
            S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                                     IMAPProxy::kBlockingRead);
            S().client.Flush();
            EXPECT_EQ(peer->ClientReceived(), before + c.line);
            uint32_t uid = 0;
            if (c.seq <= Box().GetCount())
                Box().GetMessageUIDNoFetch(c.seq, uid);
            EXPECT_EQ(uid, c.uid);
        }
        EXPECT_EQ(Box().GetMessageSize(3), 77u);

        // A UID that contradicts the one known is refused.
        peer->ServerSends("* 1 FETCH (UID 11)\r\nt1 OK done\r\n");
        EXPECT_EQ(CodeOf([&] {
                      EResponseType type = kIMAPResponse_Other;
                      S().ReadUntilTaggedReply("t1", false, true, type, nullptr,
                                               IMAPProxy::kConsumeBuffer,
                                               IMAPProxy::kBlockingRead);
                  }),
                  kQELError_BadParameters);
    }
}

} // namespace
