// A client's FETCH and SEARCH through the classic proxy against a scripted
// server: the exact commands the server gets (the proxy's searches, its
// rebuilt FETCH, the classes of messages), what the client gets, the
// searches' marks in the shadow, and the client lines the proxy refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/buffers/iovec.h"
#include "core/journal_recorder.h"
#include "mailproxy/imap4/imap4_fetch_request.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fetch_server.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_owned_set.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_search.h"
#include "mailproxy/imap4/imap4_session.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mail/tree/mail_tree.h"

namespace {

using imap4test::FetchMessage;
using imap4test::FetchServer;

constexpr u32 kUIDKnown = kQELProxyIMAP4Message_UIDKnown;
constexpr u32 kHeader = kQELProxyIMAP4Message_HeaderChecked;
constexpr u32 kBody = kQELProxyIMAP4Message_BodyChecked;
constexpr u32 kChecked = kHeader | kBody;
constexpr u32 kEncoded = kQELProxyIMAP4Message_Encoded;

constexpr char kHeaderCriteria[] =
    "OR HEADER X-QEL-ENCODING-VERSION \".\" HEADER X-QEL-MAPI-ENCODING-VERSION \".\"";
constexpr char kBodyCriteria[] =
    "OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" OR TEXT "
    "\"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" OR TEXT \"* QEL\" TEXT "
    "\"-----BEGIN PGP\"";
constexpr char kEncodedBodyCriteria[] =
    "OR (OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" OR TEXT "
    "\"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" OR TEXT \"* QEL\" TEXT "
    "\"-----BEGIN PGP\") (OR TEXT \"-----BEGIN=20PGP\" OR TEXT \"LS0tLS1CRUdJTiBQR1Ag\" OR TEXT "
    "\"LS0tQkVHSU4gUEdQI\" TEXT \"LS0tLUJFR0lOIFBHUC\")";
const u8 kUser[] = "alice";

std::string Body(u32 n)
{
    return "Subject: m" + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

class ClassicIMAP4Fetch : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // A selected mailbox of `count` messages with UIDs 10, 20, ..., each
    // record knowing its UID and size and holding `flags`.
    QELProxyIMAP4Context* Start(u32 count, u32 flags = 0)
    {
        server = std::make_shared<FetchServer>();
        for (u32 n = 1; n <= count; ++n)
            server->messages.push_back({10 * n, Body(n)});
        peer = std::make_unique<qeltest::TestHost>();
        auto answering = server;
        peer->OnServerWrite(
            [answering](std::string_view written) { return answering->Answer(written); });
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
        imap->tagID = 0;
        imap->tagCounter = 0;
        imap->mail.state = kQELProxyIMAP4State_Selected;
        EXPECT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, count, 0), kQELError_NoErr);
        imap->existsCount = count;
        for (u32 n = 1; n <= count; ++n)
            *Record(n) = {kUIDKnown | flags, 10 * n, static_cast<u32>(Body(n).size())};
        return imap;
    }

    QELProxyIMAP4MailboxMessage* Record(u32 n)
    {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        return record;
    }

    // Runs one client command; what the client got for it.
    std::string Client(const std::string& line)
    {
        const size_t before = peer->ClientReceived().size();
        peer->ClientSends(line);
        EXPECT_EQ(QELProxyIMAP4HandleClientCommand(imap), kQELError_NoErr);
        EXPECT_NE(imap->mail.state, kQELProxyMailStateClosing);
        return peer->ClientReceived().substr(before);
    }

    // A selected INBOX under a server identity whose cache holds the decoded
    // form of UID `uid`.
    void Cache(u32 uid)
    {
        imap->mailboxName = strdup("INBOX");
        imap->mailboxNameLength = 5;
        imap->mail.serverAddress = 0x7F000001;
        imap->mail.serverPort = 143;
        imap->mail.userName = kUser;
        imap->mail.userNameLength = 5;
        QELIOVec data{};
        ASSERT_EQ(QELIOVecAppendDataCopy(&data, "body", 4, 1), kQELError_NoErr);
        QELProxyMailCacheMessage* message = nullptr;
        ASSERT_EQ(QELProxyMailCacheAddAndLockMessage(
                      proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5, 1,
                      reinterpret_cast<const u8*>(&uid), 4, &data, 1, 0, &message),
                  kQELError_NoErr);
        QELProxyMailCacheUnlockMessage(message);
        QELFreeIOVecData(&data);
    }

    // The host takes every downloaded message as it came.
    void PassUnchanged()
    {
        peer->OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
            event.data.processMessage.options.action = 3;
            return kQELError_NoErr;
        });
    }

    void ForgetCache()
    {
        EXPECT_EQ(QELProxyMailCacheDeleteMessagesInMailbox(
                      proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5, 0),
                  kQELError_NoErr);
    }

    std::shared_ptr<FetchServer> server;
    std::unique_ptr<qeltest::TestHost> peer;
    QELProxyIMAP4Context* imap = nullptr;
};

std::string Search(const std::string& set, const std::string& criteria)
{
    return "SEARCH " + set + " (" + criteria + ")";
}

// --- the proxy's searches ------------------------------------------------

TEST_F(ClassicIMAP4Fetch, SearchCriteriaFollowTheTuning)
{
    struct Row {
        std::string tuning;
        QELProxyIMAP4SearchStrategy strategy;
        std::string criteria;
    } rows[] = {
        {"", kQELProxyIMAP4Search_Header, kHeaderCriteria},
        {"header-query='HEADER X-Secure yes'", kQELProxyIMAP4Search_Header,
         std::string("OR (HEADER X-Secure yes) (") + kHeaderCriteria + ")"},
        {"search-encoded=0", kQELProxyIMAP4Search_Body, kBodyCriteria},
        {"search-encoded=1", kQELProxyIMAP4Search_Body, kEncodedBodyCriteria},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tuning);
        ASSERT_EQ(QELProxyLibSetEsotericOptions(row.tuning.empty() ? "search-encoded=1"
                                                                   : row.tuning.c_str()),
                  kQELError_NoErr);
        EXPECT_EQ(QELProxyIMAP4SearchCriteria(row.strategy), row.criteria);
        // As a command, with and without extra criteria of the host.
        for (const char* extra : {static_cast<const char*>(nullptr), "FROM boss"}) {
            Start(3);
            if (extra != nullptr)
                ASSERT_EQ(QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(proxy->get(),
                                                                                 extra),
                          kQELError_NoErr);
            imap4test::OwnedSet set({2});
            imap4test::OwnedSet hits;
            u8 failed = 9;
            ASSERT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 1, hits.get(),
                                                            nullptr, nullptr, 0, &failed,
                                                            row.strategy),
                      kQELError_NoErr);
            const std::string expected =
                extra == nullptr ? Search("2", row.criteria)
                                 : "SEARCH 2 OR (" + std::string(extra) + ") (" + row.criteria + ")";
            EXPECT_EQ(server->Commands(), std::vector<std::string>{expected});
            EXPECT_EQ(failed, 0);
        }
        QELProxyLibSetEsotericOptions("header-query=''; search-encoded=1");
    }
}

TEST_F(ClassicIMAP4Fetch, AHeaderPassTakesUncheckedNeighbours)
{
    struct Row {
        std::string name;
        std::string tuning;
        u8 speculative;
        bool sizesKnown;
        std::string searched;
    } rows[] = {
        {"neighbours forward but the last, then back to 1", "search-clump-msg=45", 1, false,
         "1:19"},
        {"no neighbours without speculation", "search-clump-msg=45", 0, false, "10:11"},
        {"the byte budget stops them (32000 guessed each)",
         "search-clump-msg=45; search-clump-bytes=100000; msg-size-guess=32000", 1, false,
         "10:14"},
        {"known sizes count instead of the guess",
         "search-clump-msg=45; search-clump-bytes=1100; msg-size-guess=32000", 1, true, "1:19"},
        {"no more than the clump", "search-clump-msg=4", 1, false, "10:13"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(QELProxyLibSetEsotericOptions(row.tuning.c_str()), kQELError_NoErr);
        Start(20);
        for (u32 n = 1; n <= 20; ++n)
            if (!row.sizesKnown)
                Record(n)->size = 0;
            else
                Record(n)->size = 4;
        Record(5)->flags |= kBody; // checked by the other kind only: still a neighbour
        imap4test::OwnedSet set({10, 11});
        imap4test::OwnedSet hits;
        u8 failed = 0;
        ASSERT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 2, hits.get(), nullptr,
                                                        nullptr, row.speculative, &failed,
                                                        kQELProxyIMAP4Search_Header),
                  kQELError_NoErr);
        EXPECT_EQ(server->Commands(),
                  std::vector<std::string>{Search(row.searched, kHeaderCriteria)});
        // Every searched record is header checked now, and only those.
        const std::vector<u32> searched = FetchServer::Numbers(row.searched);
        for (u32 n = 1; n <= 20; ++n) {
            const bool in = std::find(searched.begin(), searched.end(), n) != searched.end();
            EXPECT_EQ((Record(n)->flags & kHeader) != 0, in) << n;
        }
        QELProxyLibSetEsotericOptions("search-clump-msg=45; search-clump-bytes=20000000; "
                                      "msg-size-guess=32000");
    }
}

TEST_F(ClassicIMAP4Fetch, SearchResultsMarkTheShadow)
{
    Start(20);
    server->messages[9].found = true;  // 10, in the set
    server->messages[13].found = true; // 14, a neighbour
    Record(12)->flags |= kHeader;       // already header checked: not searched again
    imap4test::OwnedSet set({10, 11});
    imap4test::OwnedSet hits;
    u8 failed = 0;
    u8 type = 0;
    ASSERT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 2, hits.get(), &type,
                                                    nullptr, 1, &failed,
                                                    kQELProxyIMAP4Search_Header),
              kQELError_NoErr);
    EXPECT_EQ(server->Commands()[0], Search("1:11,13:19", kHeaderCriteria));
    EXPECT_EQ(hits.Numbers(), std::vector<u32>{10});
    EXPECT_EQ(Record(10)->flags, kUIDKnown | kChecked | kEncoded);
    EXPECT_EQ(Record(14)->flags, kUIDKnown | kChecked | kEncoded); // marked, not reported
    EXPECT_EQ(Record(11)->flags, kUIDKnown | kHeader);
    EXPECT_EQ(Record(20)->flags, kUIDKnown);
    EXPECT_EQ(type, kIMAP4Reply_OK);
    EXPECT_EQ(failed, 0);
    // The proxy's own SEARCH lines never reach the client.
    EXPECT_EQ(peer->ClientReceived(), "");
}

TEST_F(ClassicIMAP4Fetch, ARefusedSearchCountsEverySearchedMessageEncoded)
{
    for (const char* status : {"NO not now", "BAD what"}) {
        SCOPED_TRACE(status);
        Start(5);
        server->searchStatus = status;
        imap4test::OwnedSet set({2, 3});
        imap4test::OwnedSet hits;
        u8 failed = 0;
        u8 type = 0;
        ASSERT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 2, hits.get(), &type,
                                                        nullptr, 0, &failed,
                                                        kQELProxyIMAP4Search_Body),
                  kQELError_NoErr);
        EXPECT_EQ(hits.Numbers(), (std::vector<u32>{2, 3}));
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(type, kIMAP4Reply_OK);
        EXPECT_EQ(Record(2)->flags, kUIDKnown | kChecked | kEncoded);
        EXPECT_EQ(Record(4)->flags, kUIDKnown);
        EXPECT_EQ(peer->ClientReceived(), "");
    }
}

// Numbers the shadow cannot hold are skipped wherever they stand; the set is
// marked all the same.
TEST_F(ClassicIMAP4Fetch, ResultNumbersWithoutARecordAreSkipped)
{
    for (const char* extra : {"25 4294967296 3", "3 25 4294967296", "4294967296 3 25"}) {
        SCOPED_TRACE(extra);
        Start(5);
        server->searchExtra = extra;
        imap4test::OwnedSet set({2, 3});
        imap4test::OwnedSet hits;
        u8 failed = 0;
        ASSERT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 2, hits.get(), nullptr,
                                                        nullptr, 0, &failed,
                                                        kQELProxyIMAP4Search_Body),
                  kQELError_NoErr);
        EXPECT_EQ(hits.Numbers(), std::vector<u32>{3});
        EXPECT_EQ(Record(3)->flags, kUIDKnown | kChecked | kEncoded);
        EXPECT_EQ(Record(2)->flags, kUIDKnown | kBody);
    }
}

TEST_F(ClassicIMAP4Fetch, TheSetterKeepsCriteriaThatCannotBreakTheLine)
{
    Start(3);
    QELProxyContext* context = proxy->get();
    EXPECT_EQ(QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(nullptr, "FROM x"),
              kQELError_BadParameters);
    ASSERT_EQ(QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(context, "FROM x"),
              kQELError_NoErr);
    for (const char* bad : {"FROM y\r\nQ DELETE INBOX", "FROM y\nx", "FROM y\r"})
        EXPECT_EQ(QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(context, bad),
                  kQELError_BadParameters);
    EXPECT_STREQ(imap->additionalSEARCHCriteria, "FROM x");
    EXPECT_EQ(QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(context, nullptr),
              kQELError_OutOfMemory);
    EXPECT_EQ(imap->additionalSEARCHCriteria, nullptr);
}

// The host may replace the criteria while the connection's thread formats
// a search (clean under the thread sanitizer).
TEST_F(ClassicIMAP4Fetch, CriteriaSetWhileAPassRuns)
{
    Start(5);
    std::atomic<bool> stop{false};
    QELProxyContext* context = proxy->get();
    std::thread setter([&] {
        for (int i = 0; !stop; ++i)
            QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(
                context, i % 2 == 0 ? "FROM a" : "SUBJECT bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    });
    for (int pass = 0; pass < 200; ++pass) {
        imap4test::OwnedSet set({2});
        imap4test::OwnedSet hits;
        u8 failed = 0;
        EXPECT_EQ(QELProxyIMAP4SearchForEncodedMessages(imap, set.get(), 1, hits.get(), nullptr,
                                                        nullptr, 0, &failed,
                                                        kQELProxyIMAP4Search_Body),
                  kQELError_NoErr);
    }
    stop = true;
    setter.join();
    for (const std::string& command : server->Commands())
        EXPECT_TRUE(command.find("OR (FROM a) (") != std::string::npos ||
                    command.find("OR (SUBJECT bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb) (") !=
                        std::string::npos ||
                    command == Search("2", kEncodedBodyCriteria))
            << command;
}

// --- the client's SEARCH -------------------------------------------------

TEST_F(ClassicIMAP4Fetch, TheClientsSearchIsRelayedKeyByKey)
{
    struct Row {
        std::string client;
        std::vector<std::string> server; // the lines the server got
        std::string reply;
    } rows[] = {
        {"a1 SEARCH OR FROM alice (SUBJECT x SEEN) UID 1:5\r\n",
         {"a1 SEARCH OR FROM alice (SUBJECT x SEEN) UID 1:5"}, "* SEARCH 1 2\r\na1 OK done\r\n"},
        {"a1 UID SEARCH CHARSET UTF-8 HEADER X-A \"b c\" SINCE 1-Feb-2024 LARGER 10 2,4:*\r\n",
         {"a1 UID SEARCH CHARSET UTF-8 HEADER X-A \"b c\" SINCE 1-Feb-2024 LARGER 10 2,4:*"},
         "* SEARCH 1 2\r\na1 OK done\r\n"},
        {"a1 SEARCH SUBJECT {3}\r\nabc NOT KEYWORD $x\r\n",
         {"a1 SEARCH SUBJECT {3}\r\nabc NOT KEYWORD $x"},
         "+ go ahead\r\n* SEARCH 1 2\r\na1 OK done\r\n"},
        {"a1 SEARCH FOO\r\n", {}, "a1 BAD Syntax error in parameters or arguments\r\n"},
        {"a1 SEARCH (SEEN\r\n", {}, "a1 BAD Syntax error in parameters or arguments\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        Start(3);
        EXPECT_EQ(Client(row.client), row.reply);
        EXPECT_EQ(server->lines, row.server);
        EXPECT_EQ(imap->relaySEARCHResponses, 0);
    }
}

TEST_F(ClassicIMAP4Fetch, SearchKeysNestSixtyFourDeep)
{
    for (const int depth : {64, 65}) {
        SCOPED_TRACE(depth);
        std::string keys;
        for (int i = 0; i < depth; ++i)
            keys += "NOT ";
        for (const std::string& line :
             {"a1 SEARCH " + keys + "SEEN\r\n", "a1 SEARCH " + std::string(depth, '(') + "SEEN" +
                                                    std::string(depth, ')') + "\r\n"}) {
            Start(3);
            const std::string reply = Client(line);
            if (depth == 64) {
                EXPECT_EQ(reply, "* SEARCH 1 2\r\na1 OK done\r\n");
                EXPECT_EQ(server->lines.size(), 1u);
            } else {
                EXPECT_EQ(reply, "a1 BAD Syntax error in parameters or arguments\r\n");
                EXPECT_TRUE(server->lines.empty());
            }
        }
    }
}

// --- the client's FETCH --------------------------------------------------

struct FetchRow {
    std::string name;
    std::string client;
    std::vector<std::string> server; // the commands the server got, without tags
    std::string reply;               // the client's last line
    u32 count = 5;
    u32 flags = kChecked; // every record's state
};

// The last line of a reply.
std::string LastLine(const std::string& reply)
{
    const size_t last = reply.size() < 3 ? std::string::npos : reply.rfind("\r\n", reply.size() - 3);
    return last == std::string::npos ? reply : reply.substr(last + 2);
}

class ClassicIMAP4FetchRequests : public ClassicIMAP4Fetch {
protected:
    void Run(const FetchRow& row)
    {
        SCOPED_TRACE(row.name);
        Start(row.count, row.flags);
        const std::string client = Client(row.client);
        EXPECT_EQ(server->Commands(), row.server);
        EXPECT_EQ(LastLine(client), row.reply) << client;
    }
};

constexpr char kOK[] = "a1 OK done\r\n";
constexpr char kSyntax[] = "a1 BAD Syntax error in parameters or arguments\r\n";

TEST_F(ClassicIMAP4FetchRequests, TheRebuiltFetchOfPlainMessages)
{
    const std::vector<FetchRow> rows = {
        {"a single attribute", "a1 FETCH 5 FLAGS\r\n", {"FETCH 5 (UID FLAGS)"}, kOK},
        {"ALL", "a1 FETCH 1 ALL\r\n", {"FETCH 1 (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE)"},
         kOK},
        {"FAST", "a1 FETCH 1 FAST\r\n", {"FETCH 1 (UID FLAGS INTERNALDATE RFC822.SIZE)"}, kOK},
        {"FULL", "a1 FETCH 1 FULL\r\n",
         {"FETCH 1 (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY)"}, kOK},
        {"a list in the fixed order",
         "a1 FETCH 2:3 (RFC822 RFC822.TEXT body BODYSTRUCTURE RFC822.HEADER UID envelope)\r\n",
         {"FETCH 2:3 (UID ENVELOPE BODY BODYSTRUCTURE RFC822.HEADER RFC822.TEXT RFC822)"}, kOK},
        {"BODY, BODY[ and BODY.PEEK[",
         "a1 FETCH 1 (BODY BODY[] BODY.PEEK[TEXT] BODY[1.MIME] BODY[2])\r\n",
         {"FETCH 1 (UID BODY BODY[] BODY.PEEK[TEXT] BODY[1.MIME] BODY[2])"}, kOK},
        {"header fields, partial",
         "a1 FETCH 1 (BODY.PEEK[1.2.HEADER.FIELDS (From \"Subject\")]<0.100>)\r\n",
         {"FETCH 1 (UID BODY.PEEK[1.2.HEADER.FIELDS (From Subject)]<0.100>)"}, kOK},
        {"header fields not, a literal name",
         "a1 FETCH 1 BODY[HEADER.FIELDS.NOT (To {7}\r\nX-Extra)]\r\n",
         {"FETCH 1 (UID BODY[HEADER.FIELDS.NOT (To X-Extra)])"}, kOK},
        {"names that need quoting written quoted",
         "a1 FETCH 1 BODY[HEADER.FIELDS (\"Sub\\\"ject\" \"a b\")]\r\n",
         {"FETCH 1 (UID BODY[HEADER.FIELDS (\"Sub\\\"ject\" \"a b\")])"}, kOK},
        {"HEADER and a partial", "a1 FETCH 1 BODY.PEEK[HEADER]<10.4294967295>\r\n",
         {"FETCH 1 (UID BODY.PEEK[HEADER]<10.4294967295>)"}, kOK},
        {"UID FETCH 100:* over UIDs 90, 100, 120", "a1 UID FETCH 100:* (FLAGS)\r\n",
         {"FETCH 2:3 (UID FLAGS)"}, kOK},
        {"UID FETCH between UIDs", "a1 UID FETCH 15:35,45 FLAGS\r\n", {"FETCH 2:3 (UID FLAGS)"},
         kOK},
        {"ends in either order", "a1 FETCH 3:1 FLAGS\r\n", {"FETCH 1:3 (UID FLAGS)"}, kOK},
        {"a range clipped to the count", "a1 FETCH 4:9,* FLAGS\r\n", {"FETCH 4:5 (UID FLAGS)"},
         kOK},
        {"a number above the count selects nothing", "a1 FETCH 7 FLAGS\r\n", {},
         "a1 OK Completed\r\n"},
        {"an empty mailbox", "a1 FETCH 1:* FLAGS\r\n", {}, "a1 OK Completed\r\n", 0},
    };
    for (const FetchRow& row : rows) {
        if (row.name.rfind("UID FETCH 100", 0) == 0) {
            SCOPED_TRACE(row.name);
            Start(3, kChecked);
            Record(1)->uid = 90;
            Record(2)->uid = 100;
            Record(3)->uid = 120;
            EXPECT_EQ(LastLine(Client(row.client)), kOK);
            EXPECT_EQ(server->Commands(), row.server);
            continue;
        }
        Run(row);
    }
}

TEST_F(ClassicIMAP4FetchRequests, LinesTheProxyRefuses)
{
    const std::vector<FetchRow> rows = {
        {"no end of line", "a1 FETCH 1 FLAGS x\r\n", {}, kSyntax},
        {"an unknown attribute", "a1 FETCH 1 (FLAGS MODSEQ)\r\n", {}, kSyntax},
        {"a number above 32 bits", "a1 FETCH 5000000000 FLAGS\r\n", {}, kSyntax},
        {"a partial size above 32 bits", "a1 FETCH 1 BODY[]<0.5000000000>\r\n", {}, kSyntax},
        {"a partial origin above 32 bits", "a1 FETCH 1 BODY[]<5000000000.1>\r\n", {}, kSyntax},
        {"a literal name holding a command",
         "a1 FETCH 1 BODY[HEADER.FIELDS ({17}\r\nX\r\nx DELETE INBOX)]\r\n", {}, kSyntax},
        {"an empty quoted name", "a1 FETCH 1 BODY[HEADER.FIELDS (\"\")]\r\n", {}, kSyntax},
        {"an 8-bit quoted name", "a1 FETCH 1 BODY[HEADER.FIELDS (\"Sub\xc3\xa9\")]\r\n", {},
         kSyntax},
    };
    for (const FetchRow& row : rows)
        Run(row);
}

// A field-name literal the window cannot hold is refused before any
// continuation: one tagged reply, and the next line is a command again.
TEST_F(ClassicIMAP4FetchRequests, AFieldNameLiteralTooLargeIsRefusedOnce)
{
    Start(3, kChecked);
    server->clientReply = "$ OK done\r\n";
    const std::string reply = Client("a1 FETCH 1 BODY[HEADER.FIELDS ({4294967295}\r\n");
    EXPECT_EQ(reply, "a1 NO [TOOBIG] Literal too large\r\n");
    EXPECT_TRUE(server->lines.empty());
    EXPECT_EQ(Client("a2 NOOP\r\n"), "a2 OK done\r\n");
}

TEST_F(ClassicIMAP4FetchRequests, ExpensiveFetchesAreSortedFirst)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("search-encoded=0"), kQELError_NoErr);
    const std::vector<FetchRow> rows = {
        {"FLAGS alone is not sorted", "a1 FETCH 5 FLAGS\r\n", {"FETCH 5 (UID FLAGS)"}, kOK, 5, 0},
        {"FAST is", "a1 FETCH 5 FAST\r\n",
         {Search("1:5", kHeaderCriteria), Search("5", kBodyCriteria),
          "FETCH 5 (UID FLAGS INTERNALDATE RFC822.SIZE)"},
         kOK, 5, 0},
        {"checked messages are not searched", "a1 FETCH 2 RFC822.SIZE\r\n",
         {"FETCH 2 (UID RFC822.SIZE)"}, kOK, 5, kChecked},
    };
    for (const FetchRow& row : rows)
        Run(row);
}

TEST_F(ClassicIMAP4FetchRequests, ClumpsOfTheTunedSize)
{
    struct Row {
        std::string tuning;
        std::string client;
        std::vector<std::string> fetches;
    } rows[] = {
        {"", "a1 FETCH 1:120 BODY.PEEK[]\r\n",
         {"FETCH 1:52 (UID BODY.PEEK[])", "FETCH 53:104 (UID BODY.PEEK[])",
          "FETCH 105:120 (UID BODY.PEEK[])"}},
        {"expensive-fetch-clump=0", "a1 FETCH 1:3 RFC822.SIZE\r\n",
         {"FETCH 1 (UID RFC822.SIZE)", "FETCH 2 (UID RFC822.SIZE)", "FETCH 3 (UID RFC822.SIZE)"}},
        {"expensive-fetch-clump=-5", "a1 FETCH 2:3 RFC822.SIZE\r\n",
         {"FETCH 2 (UID RFC822.SIZE)", "FETCH 3 (UID RFC822.SIZE)"}},
        {"passthrough-fetch-clump=0", "a1 FETCH 1:2 FLAGS\r\n",
         {"FETCH 1 (UID FLAGS)", "FETCH 2 (UID FLAGS)"}},
        {"passthrough-fetch-clump=-5", "a1 FETCH 1:2 FLAGS\r\n",
         {"FETCH 1 (UID FLAGS)", "FETCH 2 (UID FLAGS)"}},
        {"passthrough-fetch-clump=2", "a1 FETCH 1:5 FLAGS\r\n",
         {"FETCH 1:2 (UID FLAGS)", "FETCH 3:4 (UID FLAGS)", "FETCH 5 (UID FLAGS)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tuning);
        if (!row.tuning.empty())
            ASSERT_EQ(QELProxyLibSetEsotericOptions(row.tuning.c_str()), kQELError_NoErr);
        Start(120, kChecked);
        EXPECT_EQ(LastLine(Client(row.client)), kOK);
        EXPECT_EQ(server->Commands(), row.fetches);
        QELProxyLibSetEsotericOptions("expensive-fetch-clump=52; passthrough-fetch-clump=3033");
    }
}

TEST_F(ClassicIMAP4FetchRequests, ANoStopsTheRestUnderTheClientsTag)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("expensive-fetch-clump=1"), kQELError_NoErr);
    Start(3, kChecked);
    server->fetchStatus = "NO [ALERT] mailbox locked";
    EXPECT_EQ(Client("a1 FETCH 1:3 BODY.PEEK[]\r\n"), "a1 NO [ALERT] mailbox locked\r\n");
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"FETCH 1 (UID BODY.PEEK[])"});
}

// A disabled pass counts as run without hits, and after the client's OVID
// records shadowed before it are counted checked: their data reaches the
// client instead of being withheld.
TEST_F(ClassicIMAP4FetchRequests, PlainDataReachesTheClientWithoutSearches)
{
    struct Row {
        std::string name;
        std::string tuning;
        bool ovid;
        bool ignoredFolder;
        std::vector<std::string> searches;
    } rows[] = {
        {"both passes off", "header-search=0; body-search=0", false, false, {}},
        {"the header pass off", "header-search=0; search-encoded=0", false, false,
         {Search("1:2", kBodyCriteria)}},
        {"the body pass off", "body-search=0", false, false, {Search("1:2", kHeaderCriteria)}},
        {"after OVID", "", true, false, {}},
        {"after OVID in an ignored folder", "search-encoded=0", true, true,
         {Search("1:2", kHeaderCriteria), Search("1:2", kBodyCriteria)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.tuning.empty())
            ASSERT_EQ(QELProxyLibSetEsotericOptions(row.tuning.c_str()), kQELError_NoErr);
        Start(3);
        imap->clientSentOVID = row.ovid ? 1 : 0;
        imap->folderIgnored = row.ignoredFolder ? 1 : 0;
        const std::string reply = Client("a1 FETCH 1:2 BODY.PEEK[]\r\n");
        std::vector<std::string> expected = row.searches;
        expected.push_back("FETCH 1:2 (UID BODY.PEEK[])");
        EXPECT_EQ(server->Commands(), expected);
        EXPECT_EQ(reply, "* 1 FETCH (UID 10 BODY[] {" + std::to_string(Body(1).size()) +
                             "}\r\n" + Body(1) + ")\r\n* 2 FETCH (UID 20 BODY[] {" +
                             std::to_string(Body(2).size()) + "}\r\n" + Body(2) + ")\r\n" + kOK);
        QELProxyLibSetEsotericOptions("header-search=1; body-search=1; search-encoded=1");
    }
}

// Encrypted messages are asked whole, cached ones for the server's own
// items only; a message whose processing changes nothing is known plain
// afterwards and relayed.
TEST_F(ClassicIMAP4FetchRequests, EncodedMessagesAreAskedByClass)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("search-encoded=0"), kQELError_NoErr);
    Start(4);
    PassUnchanged();
    server->messages[1].found = true;
    Record(3)->flags = kUIDKnown | kChecked | kEncoded; // cached below
    Cache(30);
    std::vector<u32> answered;
    imap4test::ReplaceAnswerDecoded(
        [&](QELProxyIMAP4Context*, u32 number, const QELProxyIMAP4FetchSpans*) {
            answered.push_back(number);
            return kQELError_NoErr;
        });
    EXPECT_EQ(LastLine(Client("a1 FETCH 1:4 (FLAGS BODY[])\r\n")), kOK);
    EXPECT_EQ(server->Commands(),
              (std::vector<std::string>{Search("1:2,4", kHeaderCriteria),
                                        Search("1,4", kBodyCriteria), "FETCH 3 (UID FLAGS)",
                                        "STORE 3 +FLAGS (\\SEEN)", "FETCH 2 (UID BODY[] FLAGS)",
                                        "FETCH 1,4 (UID FLAGS BODY[])"}));
    EXPECT_EQ(answered, (std::vector<u32>{3, 2}));

    // With .PEEK no STORE.
    server->lines.clear();
    answered.clear();
    EXPECT_EQ(Client("a2 FETCH 3 BODY.PEEK[]\r\n"), "a2 OK done\r\n");
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"FETCH 3 (UID)"});
    imap4test::ReplaceAnswerDecoded(nullptr);
    EXPECT_EQ(Client("a3 FETCH 2 BODY.PEEK[]\r\n"),
              "* 2 FETCH (UID 20 BODY[] {" + std::to_string(Body(2).size()) + "}\r\n" +
                  Body(2) + ")\r\na3 OK done\r\n");
    ForgetCache();
}

// A flag change the server sends before the real response leaves the
// number pending; the real response is still answered.
TEST_F(ClassicIMAP4FetchRequests, AnUnrelatedResponseLeavesTheNumberPending)
{
    Start(2);
    PassUnchanged();
    Record(2)->flags = kUIDKnown | kChecked | kEncoded;
    server->flagsFirst = "\\Flagged";
    std::vector<u32> answered;
    imap4test::ReplaceAnswerDecoded(
        [&](QELProxyIMAP4Context*, u32 number, const QELProxyIMAP4FetchSpans*) {
            answered.push_back(number);
            return kQELError_NoErr;
        });
    EXPECT_EQ(Client("a1 FETCH 2 BODY.PEEK[]\r\n"), "* 2 FETCH (FLAGS (\\Flagged))\r\n" +
                                                     std::string(kOK));
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"FETCH 2 (UID BODY.PEEK[])"});
    EXPECT_EQ(answered, std::vector<u32>{2});
}

} // namespace

namespace {

class ClassicIMAP4FetchJournal : public ClassicIMAP4Fetch {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ClassicIMAP4Fetch::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        ClassicIMAP4Fetch::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    JournalRecorder recorder;
};

TEST_F(ClassicIMAP4FetchJournal, TheParsedRequestUnderItsCommand)
{
    Start(3, kChecked);
    Client("a1 FETCH 1 (FLAGS BODY.PEEK[1.HEADER.FIELDS (From To)]<0.10> BODY[])\r\n");
    const std::vector<u64> nodes = recorder.Named("FetchCommandInfo");
    ASSERT_EQ(nodes.size(), 1u);
    const JournalRecord& info = recorder.Node(nodes[0]);
    EXPECT_EQ(recorder.Node(info.parent).name, "imap-cmd");
    EXPECT_EQ(info.Integer("flags"), 1);
    EXPECT_EQ(info.Integer("notAllPeek"), 1);
    EXPECT_EQ(info.Integer("envelope"), 0);
    ASSERT_EQ(info.children.size(), 2u);
    const JournalRecord& fields = recorder.Node(info.children[0]);
    EXPECT_EQ(fields.name, "FetchBodySectionInfo");
    EXPECT_EQ(fields.Integer("isPeek"), 1);
    EXPECT_EQ(fields.Text("sectionPart"), "1");
    EXPECT_EQ(fields.Integer("sectionType"), kQELProxyIMAP4Section_FIELDS);
    EXPECT_EQ(fields.Integer("partialOffset"), 0);
    EXPECT_EQ(fields.Integer("partialSize"), 10);
    ASSERT_EQ(fields.children.size(), 1u);
    const JournalRecord& list = recorder.Node(fields.children[0]);
    EXPECT_EQ(list.name, "HeaderList");
    EXPECT_TRUE(recorder.Holds("From"));
    EXPECT_EQ(recorder.Node(info.children[1]).Integer("sectionType"), kQELProxyIMAP4Section_Part);
    // Both views do nothing without a parent or a record.
    EXPECT_EQ(QELDBG_QELProxyIMAP4FetchCommandInfo(nullptr, nodes[0]), 0u);
    EXPECT_EQ(QELDBG_QELProxyIMAP4FetchBodySectionInfo(nullptr, nodes[0]), 0u);
}

} // namespace

namespace {

// Encrypted messages the proxy downloads whole and answers itself, with the
// host deciding what the client sees.
class ClassicIMAP4Decode : public ClassicIMAP4Fetch {
protected:
    // Message 1 of two, encoded and not cached; under a server identity
    // unless `identity` is false.
    void StartEncoded(bool identity = true)
    {
        Start(2, kChecked);
        Record(1)->flags |= kEncoded;
        imap->fetchInfo = nullptr;
        if (!identity)
            return;
        imap->mailboxName = strdup("INBOX");
        imap->mailboxNameLength = 5;
        imap->uidValidity = 1;
        imap->mail.serverAddress = 0x7F000001;
        imap->mail.serverPort = 143;
        imap->mail.userName = kUser;
        imap->mail.userNameLength = 5;
    }

    void ReplaceWith(const std::string& bytes)
    {
        peer->OnEvent(kQELProxyEvent_InboundMessage, [bytes](QELProxyEvent& event) {
            QELMailMessage* replacement = nullptr;
            const QELError err = QELMailNewMessageFromData(
                event.context->sdkContext, reinterpret_cast<const u8*>(bytes.data()),
                static_cast<u32>(bytes.size()), nullptr, 1, &replacement);
            event.data.inboundMessage.replacement = replacement;
            event.data.inboundMessage.handled = 1;
            return err;
        });
    }

    // The cached bytes of UID 10 and their decoded mark; empty when none.
    std::string Cached(u8* decoded = nullptr)
    {
        const u32 uid = 10;
        QELProxyMailCacheMessage* message = QELProxyMailCacheRetrieveAndLockMessage(
            proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5,
            reinterpret_cast<const u8*>(&uid), 4);
        if (message == nullptr)
            return {};
        std::string bytes(reinterpret_cast<const char*>(message->data), message->dataLength);
        if (decoded != nullptr)
            *decoded = message->decoded;
        QELProxyMailCacheUnlockMessage(message);
        return bytes;
    }

    void TearDown() override
    {
        if (imap != nullptr && imap->mail.serverAddress != 0)
            ForgetCache();
        ClassicIMAP4Fetch::TearDown();
    }
};

constexpr char kPlain[] = "Subject: hi\r\nFrom: a@example.org\r\n\r\nsecret words\r\n";

std::string Literal(const std::string& bytes)
{
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

TEST_F(ClassicIMAP4Decode, AReplacementIsAnsweredCachedAndServedFromTheCacheNextTime)
{
    StartEncoded();
    ReplaceWith(kPlain);
    const std::string first = Client("a1 FETCH 1 (FLAGS BODY.PEEK[])\r\n");
    EXPECT_EQ(first, "* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] " + Literal(kPlain) + ")\r\n" +
                         std::string(kOK));
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"FETCH 1 (UID BODY.PEEK[] FLAGS)"});
    u8 decoded = 0;
    EXPECT_EQ(Cached(&decoded), kPlain);
    EXPECT_EQ(decoded, 1);

    // From the cache: only UID and FLAGS asked; the same answer, and other
    // items built from the decrypted bytes.
    server->lines.clear();
    EXPECT_EQ(Client("a2 FETCH 1 (FLAGS BODY.PEEK[])\r\n"),
              "* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] " + Literal(kPlain) + ")\r\na2 OK done\r\n");
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"FETCH 1 (UID FLAGS)"});
    server->lines.clear();
    const std::string header = "Subject: hi\r\nFrom: a@example.org\r\n\r\n";
    EXPECT_EQ(Client("a3 FETCH 1 (RFC822.SIZE RFC822.HEADER BODY[HEADER.FIELDS (\"From\")] "
                     "BODY[TEXT]<0.6> BODY[1.2]<0.10>)\r\n"),
              "* 1 FETCH (UID 10 RFC822.SIZE " + std::to_string(std::strlen(kPlain)) +
                  " RFC822.HEADER " + Literal(header) + " BODY[HEADER.FIELDS (From)] " +
                  Literal("From: a@example.org\r\n\r\n") + " BODY[TEXT]<0> " +
                  Literal("secret") + " BODY[1.2]<0> NIL)\r\n" +
                  "a3 OK done\r\n");
    EXPECT_EQ(server->Commands(), (std::vector<std::string>{"FETCH 1 (UID)",
                                                            "STORE 1 +FLAGS (\\SEEN)"}));
}

TEST_F(ClassicIMAP4Decode, WithoutAServerIdentityTheAnswerComesFromTheDownload)
{
    StartEncoded(false);
    ReplaceWith(kPlain);
    EXPECT_EQ(Client("a1 FETCH 1 BODY.PEEK[]\r\n"),
              "* 1 FETCH (UID 10 BODY[] " + Literal(kPlain) + ")\r\n" + std::string(kOK));
    imap->mailboxName = strdup("INBOX");
    imap->mailboxNameLength = 5;
    imap->mail.serverAddress = 0x7F000001;
    imap->mail.serverPort = 143;
    imap->mail.userName = kUser;
    imap->mail.userNameLength = 5;
    EXPECT_EQ(Cached(), "");
}

struct HostRow {
    std::string name;
    std::function<void(qeltest::TestHost&)> host;
    std::string client;   // what precedes the tagged reply
    bool stillEncoded;    // the record keeps its encoded mark
};

TEST_F(ClassicIMAP4Decode, TheHostsAnswersDecideWhatTheClientSees)
{
    const std::string own = "* 1 FETCH (UID 10 BODY[] " + Literal(Body(1)) + ")\r\n";
    const auto action = [](u8 value, const char* text) {
        return [value, text](qeltest::TestHost& host) {
            host.OnEvent(kQELProxyEvent_ProcessMessage, [value, text](QELProxyEvent& event) {
                event.data.processMessage.options.action = value;
                if (text != nullptr) {
                    event.data.processMessage.errorMsg =
                        reinterpret_cast<u8*>(strdup(text));
                    event.data.processMessage.errorMsgLength =
                        static_cast<u32>(std::strlen(text));
                }
                return kQELError_NoErr;
            });
        };
    };
    const auto refuse = [](const char* text) {
        return [text](qeltest::TestHost& host) {
            host.OnEvent(kQELProxyEvent_InboundMessage, [text](QELProxyEvent& event) {
                event.data.inboundMessage.errorText = strdup(text);
                event.data.inboundMessage.handled = 1;
                return kQELError_NoErr;
            });
        };
    };
    const auto headers = [](QELError answer) {
        return [answer](qeltest::TestHost& host) {
            host.AnswerWith(kQELProxyEvent_MessageHeaders, answer);
            host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
                event.data.processMessage.options.action = 3;
                return kQELError_NoErr;
            });
        };
    };
    const std::vector<HostRow> rows = {
        {"a refusal", refuse("blocked"), "* NO blocked\r\n", true},
        {"a refusal cannot add lines", refuse("blocked\r\na1 OK fake"),
         "* NO blocked  a1 OK fake\r\n", true},
        {"an error text of the process event", action(1, "bad\nmail"), "* NO bad mail\r\n",
         true},
        {"action 3 changes nothing: the server's own value", action(3, nullptr), own, false},
        {"action 1 without keys changes nothing", action(1, nullptr), own, false},
        {"action 2 answers nothing", action(2, nullptr), "", true},
        {"MessageHeaders' -12569 is ignored", headers(kQELError_MIMEStructure), own, false},
    };
    for (const HostRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartEncoded();
        row.host(*peer);
        const std::string client = Client("a1 FETCH 1 BODY.PEEK[]\r\n");
        EXPECT_EQ(client.substr(0, client.size() - std::strlen(kOK)), row.client);
        EXPECT_EQ(LastLine(client), kOK);
        EXPECT_EQ((Record(1)->flags & kEncoded) != 0, row.stillEncoded);
        EXPECT_EQ(Cached(), "");
        ForgetCache();
    }
}

TEST_F(ClassicIMAP4Decode, AnotherMessageHeadersAnswerFailsTheFetch)
{
    StartEncoded();
    peer->AnswerWith(kQELProxyEvent_MessageHeaders, kQELError_OutOfMemory);
    const std::string client = Client("a1 FETCH 1 BODY.PEEK[]\r\n");
    EXPECT_EQ(client.find("* 1 FETCH"), std::string::npos) << client;
    EXPECT_NE(LastLine(client), kOK);
}

} // namespace
