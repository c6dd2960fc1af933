// A classic IMAP4 context from creation to release, and its shadow's record
// store: growth, lookups by message number, and removals that keep every
// later record's number exactly as one-by-one removal gives it, in time
// linear in a whole mailbox's expunges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/journal_recorder.h"
#include "mailproxy/common/auth_data.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_time_bound.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

// The UIDs of every record, by message number.
std::vector<u32> UIDs(QELProxyIMAP4Context* imap)
{
    std::vector<u32> uids;
    for (u32 n = 1; n <= QELProxyIMAP4CountShadowMessages(&imap->shadow); ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        uids.push_back(record != nullptr ? record->uid : 0);
    }
    return uids;
}

// Gives records first .. count the UIDs 10 * their number.
void Number(QELProxyIMAP4Context* imap, u32 first)
{
    for (u32 n = first; n <= QELProxyIMAP4CountShadowMessages(&imap->shadow); ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        record->uid = 10 * n;
        record->flags |= kQELProxyIMAP4Message_UIDKnown;
    }
}

class ClassicIMAP4Context : public ClassicIMAP4Test {};

TEST_F(ClassicIMAP4Context, StartsEmptyAndFreesWhatItOwns)
{
    QELProxyIMAP4Context* imap = NewContext();
    ASSERT_NE(imap, nullptr);
    EXPECT_EQ(imap->tagID, 0u);
    EXPECT_EQ(imap->tagCounter, 0u);
    EXPECT_EQ(imap->mechanism, 0);
    EXPECT_EQ(imap->mailboxName, nullptr);
    EXPECT_EQ(imap->existsCount, 0u);
    EXPECT_EQ(imap->shadow.count, 0u);
    EXPECT_EQ(imap->shadow.messages, nullptr);
    EXPECT_EQ(imap->searchResults, nullptr);
    EXPECT_NE(imap->mail.clientData, nullptr);

    // Everything the record may own at its end: LeakSanitizer sees a miss.
    const u8 user[] = "alice";
    const u8 password[] = "secret";
    ASSERT_EQ(QELProxyMailAuthCopy(user, 5, &imap->authData.login.username,
                                   &imap->authData.login.usernameLength),
              kQELError_NoErr);
    ASSERT_EQ(QELProxyMailAuthCopy(password, 6, &imap->authData.login.password,
                                   &imap->authData.login.passwordLength),
              kQELError_NoErr);
    imap->mechanism = kQELProxyIMAP4Mechanism_LOGIN;
    imap->mail.userName = imap->authData.login.username;
    imap->mail.userNameLength = 5;
    imap->mailboxName = strdup("INBOX");
    imap->mailboxNameLength = 5;
    imap->searchResults = strdup(" 1 2");
    imap->additionalSEARCHCriteria = strdup("UNDELETED");
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 3, 0), kQELError_NoErr);
    ASSERT_EQ(QELProxyIMAP4RemoveShadowMessage(&imap->shadow, 1, nullptr), kQELError_NoErr);
    imap->existsCount = 2;
    imap->uidValiditySeen = 1;
    imap->uidValidity = 7;

    QELProxyIMAP4Unselect(imap);
    EXPECT_EQ(imap->mailboxName, nullptr);
    EXPECT_EQ(imap->shadow.count, 0u);
    EXPECT_EQ(imap->existsCount, 0u);
    EXPECT_EQ(imap->uidValiditySeen, 0);
    EXPECT_EQ(imap->uidValidity, 0u);
    proxy.reset(); // the free-context routine releases the rest
}

TEST_F(ClassicIMAP4Context, StoreGrowsAndLooksUpByNumber)
{
    QELProxyIMAP4Context* imap = NewContext();
    EXPECT_EQ(QELProxyIMAP4AllocShadowMessages(nullptr, 1, 0), kQELError_BadParameters);
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 2, 0), kQELError_NoErr);
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 3, 1), kQELError_NoErr);
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 0, 1), kQELError_NoErr);
    EXPECT_EQ(QELProxyIMAP4CountShadowMessages(&imap->shadow), 5u);

    struct Case {
        u32 index;
        QELError result;
        u32 flags;
    };
    for (const Case& c : {Case{0, kQELError_BadParameters, 0}, Case{1, kQELError_NoErr, 0},
                          Case{2, kQELError_NoErr, 0}, Case{3, kQELError_NoErr, 6},
                          Case{5, kQELError_NoErr, 6}, Case{6, kQELError_BadParameters, 0}}) {
        SCOPED_TRACE(c.index);
        QELProxyIMAP4MailboxMessage* record = reinterpret_cast<QELProxyIMAP4MailboxMessage*>(1);
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, c.index), c.result);
        if (c.result != kQELError_NoErr) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->flags, c.flags);
        EXPECT_EQ(record->uid, 0u);
        EXPECT_EQ(record->size, 0u);
    }
    EXPECT_EQ(QELProxyIMAP4RemoveShadowMessage(&imap->shadow, 0, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyIMAP4RemoveShadowMessage(&imap->shadow, 6, nullptr), kQELError_BadParameters);
}

// Removals, growth and lookups in a random order against a plain vector
// that removes by moving.
TEST_F(ClassicIMAP4Context, RemovalsNumberLikeOneByOneRemoval)
{
    QELProxyIMAP4Context* imap = NewContext();
    std::mt19937 random(88);
    std::vector<u32> model;
    u32 nextUID = 1;
    auto grow = [&](u32 n) {
        const u32 first = QELProxyIMAP4CountShadowMessages(&imap->shadow) + 1;
        ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, n, 0), kQELError_NoErr);
        for (u32 i = 0; i < n; ++i) {
            QELProxyIMAP4MailboxMessage* record = nullptr;
            ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, first + i), kQELError_NoErr);
            record->uid = nextUID;
            model.push_back(nextUID++);
        }
    };
    grow(300);
    for (int step = 0; step < 2000; ++step) {
        const u32 what = random() % 10;
        if (what == 0) {
            grow(random() % 20);
        } else if (what == 1) {
            ASSERT_EQ(UIDs(imap), model) << "step " << step;
        } else if (!model.empty()) {
            const u32 n = 1 + random() % static_cast<u32>(model.size());
            QELProxyIMAP4MailboxMessage removed{};
            ASSERT_EQ(QELProxyIMAP4RemoveShadowMessage(&imap->shadow, n, &removed),
                      kQELError_NoErr);
            EXPECT_EQ(removed.uid, model[n - 1]) << "step " << step;
            model.erase(model.begin() + (n - 1));
            ASSERT_EQ(QELProxyIMAP4CountShadowMessages(&imap->shadow), model.size());
        }
    }
    EXPECT_EQ(UIDs(imap), model);
}

// A whole mailbox expunged one "first message" at a time; moving the later
// records each time would take minutes.
TEST_F(ClassicIMAP4Context, ExpungingAWholeMailboxStaysLinear)
{
    QELProxyIMAP4Context* imap = NewContext();
    constexpr u32 kMessages = 400000;
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, kMessages, 0), kQELError_NoErr);
    Number(imap, 1);
    const auto start = imap4test::ThreadCPUNow();
    for (u32 k = 0; k < kMessages - 1; ++k) {
        QELProxyIMAP4MailboxMessage removed{};
        ASSERT_EQ(QELProxyIMAP4RemoveShadowMessage(&imap->shadow, 1, &removed), kQELError_NoErr);
        ASSERT_EQ(removed.uid, 10 * (k + 1));
    }
    EXPECT_LT(imap4test::ThreadCPUNow() - start, imap4test::kLinearBound);
    EXPECT_EQ(UIDs(imap), std::vector<u32>{10 * kMessages});
}

// With the debug journal loaded, each lookup leaves a "shadow-msg" node.
class ClassicIMAP4Journal : public ClassicIMAP4Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ClassicIMAP4Test::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        ClassicIMAP4Test::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    JournalRecorder recorder;
};

TEST_F(ClassicIMAP4Journal, LookupsAreJournaled)
{
    QELProxyIMAP4Context* imap = NewContext();
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 2, 1), kQELError_NoErr);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 2), kQELError_NoErr);
    record->uid = 4321;
    record->size = 77;
    record->flags |= kQELProxyIMAP4Message_UIDKnown | kQELProxyIMAP4Message_Encoded;
    ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 2), kQELError_NoErr);
    const std::vector<u64> nodes = recorder.Named("shadow-msg");
    ASSERT_EQ(nodes.size(), 2u);
    const JournalRecord& first = recorder.Node(nodes[0]);
    EXPECT_EQ(first.Integer("index"), 2);
    EXPECT_EQ(first.Integer("uidk"), 0);
    EXPECT_EQ(first.Integer("header"), 1);
    const JournalRecord& second = recorder.Node(nodes[1]);
    EXPECT_EQ(second.Integer("uidk"), 1);
    EXPECT_EQ(second.Integer("encoded"), 1);
    EXPECT_EQ(second.Integer("body"), 1);
    EXPECT_EQ(second.Integer("uid"), 4321);
    EXPECT_EQ(second.Integer("size"), 77);
    EXPECT_TRUE(second.ended);
}

} // namespace
