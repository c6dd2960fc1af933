// The shadow mailbox filled by the proxy's own FETCH commands, against a
// scripted server: the exact commands of the window and preload rules, the
// guard against a fetch inside a fetch, the UID search over windows, and the
// sorting of a set by what the shadow and the classic cache know.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_mailbox_server.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_owned_set.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

using imap4test::MailboxMessage;
using imap4test::MailboxServer;

// Messages 1..count with UIDs 10, 20, ... and sizes 100 + n.
std::vector<MailboxMessage> Mailbox(u32 count)
{
    std::vector<MailboxMessage> messages;
    for (u32 n = 1; n <= count; ++n)
        messages.push_back({10 * n, 100 + n});
    return messages;
}

class ClassicIMAP4Shadow : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // A context whose server answers from `messages`, with a shadow of
    // `shadowed` records that know nothing yet.
    QELProxyIMAP4Context* Start(std::vector<MailboxMessage> messages, u32 shadowed)
    {
        server = std::make_shared<MailboxServer>(std::move(messages));
        peer = std::make_unique<qeltest::TestHost>();
        auto answering = server;
        peer->OnServerWrite([answering](std::string_view written) { return answering->Answer(written); });
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
        imap->tagID = 0;
        imap->tagCounter = 0;
        EXPECT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, shadowed, 0), kQELError_NoErr);
        imap->existsCount = shadowed;
        return imap;
    }

    // The commands the server got, without their tags and CR LF.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const std::string& command : server->Commands()) {
            std::string text = command.substr(command.find(' ') + 1);
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                text.resize(text.size() - 2);
            commands.push_back(text);
        }
        return commands;
    }

    // Marks message n known with its mailbox UID and size.
    static void Know(QELProxyIMAP4Context* imap, u32 n, u32 flags = 0)
    {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        record->uid = 10 * n;
        record->size = 100 + n;
        record->flags = kQELProxyIMAP4Message_UIDKnown | flags;
    }

    std::string Client(QELProxyIMAP4Context* imap)
    {
        EXPECT_EQ(QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1), kQELError_NoErr);
        return peer->ClientReceived();
    }

    std::shared_ptr<MailboxServer> server;
    std::unique_ptr<qeltest::TestHost> peer;
};

struct WindowRow {
    std::string name;
    std::string tuning; // applied before the call; empty keeps the defaults
    u32 count;
    u32 index;
    u8 rule;
    std::vector<u32> known; // messages whose UID is known beforehand
    QELError result;
    std::vector<std::string> commands;
    bool uidAfter; // the record knows its UID afterwards
};

std::vector<u32> EveryOther(u32 from, u32 to)
{
    std::vector<u32> numbers;
    for (u32 n = from; n <= to; n += 2)
        numbers.push_back(n);
    return numbers;
}

std::string OddSet(u32 from, u32 to)
{
    std::string text;
    for (u32 n = from; n <= to; n += 2)
        text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

TEST_F(ClassicIMAP4Shadow, WindowAndSingleFetches)
{
    const std::vector<WindowRow> rows = {
        {"small mailbox, whole window", "", 10, 1, kQELProxyIMAP4Access_FetchWindow, {3, 4},
         kQELError_NoErr, {"FETCH 1:2,5:10 (UID RFC822.SIZE)"}, true},
        {"window around message 100 of 1000", "", 1000, 100, kQELProxyIMAP4Access_FetchWindow,
         {}, kQELError_NoErr, {"FETCH 75:125 (UID RFC822.SIZE)"}, true},
        {"window at the end", "", 60, 58, kQELProxyIMAP4Access_FetchWindow, {}, kQELError_NoErr,
         {"FETCH 33:60 (UID RFC822.SIZE)"}, true},
        {"UIDs only without size prefetch", "prefetch-sizes=0", 1000, 100,
         kQELProxyIMAP4Access_FetchWindow, {}, kQELError_NoErr, {"FETCH 75:125 UID"}, true},
        {"smaller clump", "uid-clump=4", 20, 10, kQELProxyIMAP4Access_FetchWindow, {9},
         kQELError_NoErr, {"FETCH 8,10:12 (UID RFC822.SIZE)"}, true},
        {"one message", "", 20, 7, kQELProxyIMAP4Access_FetchOne, {}, kQELError_NoErr,
         {"FETCH 7 (UID RFC822.SIZE)"}, true},
        {"no fetch allowed", "", 20, 7, kQELProxyIMAP4Access_NoFetch, {}, kQELError_InternalError,
         {}, false},
        {"unknown rule fetches nothing", "", 20, 7, 9, {}, kQELError_NoErr, {}, false},
        {"known UID fetches nothing", "", 20, 7, kQELProxyIMAP4Access_FetchWindow, {7},
         kQELError_NoErr, {}, true},
        {"outside the shadow", "", 20, 21, kQELProxyIMAP4Access_FetchWindow, {},
         kQELError_BadParameters, {}, false},
        {"scattered window over 999 bytes sent whole", "uid-clump=1000", 1000, 501,
         kQELProxyIMAP4Access_FetchWindow, EveryOther(2, 1000), kQELError_NoErr,
         {"FETCH " + OddSet(1, 999) + " (UID RFC822.SIZE)"}, true},
    };
    for (const WindowRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(QELProxyLibSetEsotericOptions(row.tuning.empty() ? "uid-clump=50; prefetch-sizes=1"
                                                                   : row.tuning.c_str()),
                  kQELError_NoErr);
        QELProxyIMAP4Context* imap = Start(Mailbox(row.count), row.count);
        for (u32 n : row.known)
            Know(imap, n);
        QELProxyIMAP4MailboxMessage* record = nullptr;
        EXPECT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, row.index, row.rule), row.result);
        EXPECT_EQ(Commands(), row.commands);
        if (row.result == kQELError_NoErr) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ((record->flags & kQELProxyIMAP4Message_UIDKnown) != 0, row.uidAfter);
            if (row.uidAfter) {
                EXPECT_EQ(record->uid, 10 * row.index);
            }
        }
        EXPECT_EQ(imap->internalFetchActive, 0u);
        EXPECT_EQ(Client(imap), ""); // the internal responses never reach the client
        QELProxyLibSetEsotericOptions("uid-clump=50; prefetch-sizes=1");
    }
}

TEST_F(ClassicIMAP4Shadow, WindowFillsUIDsAndSizesOfTheWholeWindow)
{
    QELProxyIMAP4Context* imap = Start(Mailbox(1000), 1000);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    ASSERT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 100, kQELProxyIMAP4Access_FetchWindow),
              kQELError_NoErr);
    for (u32 n : {74u, 75u, 100u, 125u, 126u}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        const bool inWindow = n >= 75 && n <= 125;
        EXPECT_EQ(record->flags, inWindow ? kQELProxyIMAP4Message_UIDKnown : 0u);
        EXPECT_EQ(record->uid, inWindow ? 10 * n : 0u);
        EXPECT_EQ(record->size, inWindow ? 100 + n : 0u);
    }
}

TEST_F(ClassicIMAP4Shadow, FetchInsideAFetchIsRefusedAndSendsNothing)
{
    QELProxyIMAP4Context* imap = Start(Mailbox(5), 5);
    imap->internalFetchActive = 1;
    QELProxyIMAP4MailboxMessage* record = nullptr;
    EXPECT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 3, kQELProxyIMAP4Access_FetchOne),
              kQELError_InternalError);
    EXPECT_EQ(QELProxyIMAP4PreloadIDMapMinimal(imap), kQELError_InternalError);
    EXPECT_EQ(peer->ServerReceived(), "");
    EXPECT_EQ(imap->internalFetchActive, 1u); // the running fetch keeps its mark
}

TEST_F(ClassicIMAP4Shadow, FailedFetchClearsTheMarkAndLeavesUIDsMissing)
{
    QELProxyIMAP4Context* imap = Start(Mailbox(5), 5);
    server->failWith = "NO no such messages";
    QELProxyIMAP4MailboxMessage* record = nullptr;
    ASSERT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 3, kQELProxyIMAP4Access_FetchWindow),
              kQELError_NoErr);
    EXPECT_EQ(record->flags & kQELProxyIMAP4Message_UIDKnown, 0u);
    EXPECT_EQ(imap->internalFetchActive, 0u);
    EXPECT_EQ(Client(imap), "");
}

struct PreloadRow {
    std::string name;
    u32 count;
    std::vector<u32> known;
    std::vector<std::string> commands;
};

TEST_F(ClassicIMAP4Shadow, PreloadOfFirstAndLast)
{
    const std::vector<PreloadRow> rows = {
        {"empty mailbox", 0, {}, {}},
        {"one message", 1, {}, {"FETCH 1 (UID RFC822.SIZE)"}},
        {"both unknown", 12, {}, {"FETCH 1,12 (UID RFC822.SIZE)"}},
        {"first known", 12, {1}, {"FETCH 12 (UID RFC822.SIZE)"}},
        {"last known", 12, {12}, {"FETCH 1 (UID RFC822.SIZE)"}},
        {"both known", 12, {1, 12}, {}},
    };
    for (const PreloadRow& row : rows) {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = Start(Mailbox(row.count), row.count);
        for (u32 n : row.known)
            Know(imap, n);
        EXPECT_EQ(QELProxyIMAP4PreloadIDMapMinimal(imap), kQELError_NoErr);
        EXPECT_EQ(Commands(), row.commands);
        EXPECT_EQ(QELProxyIMAP4PreloadIDMapMinimal(imap), kQELError_NoErr);
        EXPECT_EQ(Commands(), row.commands) << "a second preload sends nothing";
    }
}

TEST_F(ClassicIMAP4Shadow, PreloadAsksAgainForAKnownUIDWithoutSize)
{
    QELProxyIMAP4Context* imap = Start(Mailbox(3), 3);
    Know(imap, 1);
    Know(imap, 3);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 3), kQELError_NoErr);
    record->size = 0;
    EXPECT_EQ(QELProxyIMAP4PreloadIDMapMinimal(imap), kQELError_NoErr);
    EXPECT_EQ(Commands(), std::vector<std::string>{"FETCH 3 (UID RFC822.SIZE)"});
}

struct SearchRow {
    u32 uid;
    u32 below;
    u32 above;
    u8 found;
};

TEST_F(ClassicIMAP4Shadow, UIDSearchLoadsRecordsThroughWindows)
{
    const std::vector<SearchRow> rows = {
        {20, 2, 2, 1}, {25, 2, 3, 0}, {5, 0, 1, 0}, {35, 3, 4, 0}, {10, 1, 1, 1}, {30, 3, 3, 1},
    };
    for (const SearchRow& row : rows) {
        SCOPED_TRACE(row.uid);
        QELProxyIMAP4Context* imap = Start(Mailbox(3), 3);
        u32 below = 99;
        u32 above = 99;
        u8 found = 99;
        ASSERT_EQ(QELProxyIMAP4FindShadowMessageWithUID(imap, 1, 3, row.uid, &below, &above, &found),
                  kQELError_NoErr);
        EXPECT_EQ(below, row.below);
        EXPECT_EQ(above, row.above);
        EXPECT_EQ(found, row.found);
        EXPECT_EQ(Commands(), std::vector<std::string>{"FETCH 1:3 (UID RFC822.SIZE)"});
    }
}

TEST_F(ClassicIMAP4Shadow, UIDSearchReturnsAFetchFailure)
{
    QELProxyIMAP4Context* imap = Start(Mailbox(3), 3);
    server->hangUp = true;
    u8 found = 0;
    EXPECT_NE(QELProxyIMAP4FindShadowMessageWithUID(imap, 1, 3, 20, nullptr, nullptr, &found),
              kQELError_NoErr);
}

using imap4test::OwnedSet;

class ClassicIMAP4ShadowFilter : public ClassicIMAP4Shadow {
protected:
    // Twelve messages, all UIDs known but 11 and 12 (fetched by the window):
    // 1-3 unchecked, 4-6 checked plain, 7-10 and 12 encoded, 11 header only.
    // The cache holds UIDs 70 and 90 and 120 for the login.
    QELProxyIMAP4Context* StartMixed()
    {
        QELProxyIMAP4Context* imap = Start(Mailbox(12), 12);
        for (u32 n = 1; n <= 10; ++n)
            Know(imap, n, n <= 3 ? 0 : (n <= 6 ? kChecked : kChecked | kEncoded));
        QELProxyIMAP4MailboxMessage* record = nullptr;
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 11), kQELError_NoErr);
        record->flags = kQELProxyIMAP4Message_HeaderChecked;
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 12), kQELError_NoErr);
        record->flags = kChecked | kEncoded;
        imap->mailboxName = strdup("INBOX");
        imap->mailboxNameLength = 5;
        imap->mail.serverAddress = 0x7F000001;
        imap->mail.serverPort = 143;
        imap->mail.userName = kUser;
        imap->mail.userNameLength = 5;
        for (u32 uid : {70u, 90u, 120u}) {
            QELIOVec data{};
            EXPECT_EQ(QELIOVecAppendDataCopy(&data, "body", 4, 1), kQELError_NoErr);
            QELProxyMailCacheMessage* message = nullptr;
            EXPECT_EQ(QELProxyMailCacheAddAndLockMessage(
                          proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5, 1,
                          reinterpret_cast<const u8*>(&uid), 4, &data, 1, 0, &message),
                      kQELError_NoErr);
            QELProxyMailCacheUnlockMessage(message);
            QELFreeIOVecData(&data);
        }
        return imap;
    }
    void TearDown() override
    {
        if (proxy) {
            auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
            imap->mail.serverPort = 143;
            QELProxyMailCacheDeleteMessagesInMailbox(proxy->get(), kUser, 5,
                                                     reinterpret_cast<const u8*>("INBOX"), 5, 0);
            imap->mail.userName = nullptr; // the test's, not the context's
        }
        ClassicIMAP4Shadow::TearDown();
    }

    static constexpr u32 kChecked =
        kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;
    static constexpr u32 kEncoded = kQELProxyIMAP4Message_Encoded;
    static constexpr u8 kUser[] = "alice";
};

TEST_F(ClassicIMAP4ShadowFilter, SortsIntoTheFourSets)
{
    QELProxyIMAP4Context* imap = StartMixed();
    OwnedSet all({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    OwnedSet encoded({99}), unchecked({99}), cached({99}), uncached({99}); // emptied first
    ASSERT_EQ(QELProxyIMAP4FilterIDMapIntoNewIDMap(imap, &all.root, &encoded.root, &unchecked.root,
                                                   &cached.root, &uncached.root),
              kQELError_NoErr);
    EXPECT_EQ(unchecked.Numbers(), (std::vector<u32>{1, 2, 3, 11}));
    EXPECT_EQ(encoded.Numbers(), (std::vector<u32>{7, 8, 9, 10, 12}));
    EXPECT_EQ(cached.Numbers(), (std::vector<u32>{7, 9, 12}));
    EXPECT_EQ(uncached.Numbers(), (std::vector<u32>{8, 10}));
    // Message 11's UID came with the window around it, which 12 then shared.
    EXPECT_EQ(Commands(), std::vector<std::string>{"FETCH 11:12 (UID RFC822.SIZE)"});

    OwnedSet onlyEncoded;
    ASSERT_EQ(QELProxyIMAP4FilterIDMapIntoNewIDMap(imap, &all.root, &onlyEncoded.root, nullptr,
                                                   nullptr, nullptr),
              kQELError_NoErr);
    EXPECT_EQ(onlyEncoded.Numbers(), (std::vector<u32>{7, 8, 9, 10, 12}));
}

TEST_F(ClassicIMAP4ShadowFilter, WithoutServerIdentityEveryEncodedMessageIsUncached)
{
    QELProxyIMAP4Context* imap = StartMixed();
    imap->mail.serverAddress = 0;
    OwnedSet all({7, 8, 9});
    OwnedSet cached, uncached;
    ASSERT_EQ(QELProxyIMAP4FilterIDMapIntoNewIDMap(imap, &all.root, nullptr, nullptr, &cached.root,
                                                   &uncached.root),
              kQELError_NoErr);
    EXPECT_EQ(cached.Numbers(), std::vector<u32>{});
    EXPECT_EQ(uncached.Numbers(), (std::vector<u32>{7, 8, 9}));
    imap->mail.serverAddress = 0x7F000001;
}

TEST_F(ClassicIMAP4ShadowFilter, AFailedWindowFetchReturnsItsOwnCodeAndEmptiesEverySet)
{
    QELProxyIMAP4Context* imap = StartMixed();
    server->hangUp = true;
    OwnedSet all({1, 7, 11});
    OwnedSet encoded, unchecked, cached, uncached;
    const QELError err = QELProxyIMAP4FilterIDMapIntoNewIDMap(
        imap, &all.root, &encoded.root, &unchecked.root, &cached.root, &uncached.root);
    EXPECT_NE(err, kQELError_NoErr);
    EXPECT_NE(err, kQELError_OutOfMemory);
    for (OwnedSet* set : {&encoded, &unchecked, &cached, &uncached})
        EXPECT_EQ(set->Numbers(), std::vector<u32>{});
}

} // namespace
