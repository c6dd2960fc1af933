// The classic IMAP4 server-reply reader over scripted server bytes: what
// reaches the client byte for byte, what is hidden, what the context learns
// (mailbox size, expunges, capabilities, validity), what ends the session,
// the proxy's own tags and the drain of a failed proxy command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_time_bound.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_untagged.h"

namespace {

using namespace std::string_literals;
using Setup = std::function<void(QELProxyIMAP4Context*)>;
using Check = std::function<void(QELProxyIMAP4Context*)>;

constexpr u8 kUnsetType = 0xEE;

const std::string kGoodbye =
    "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied server said goodbye "
    "with: * BYE ";

// A shadow of `count` records whose UIDs are 10 times their number.
Setup Shadow(u32 count, u32 exists)
{
    return [count, exists](QELProxyIMAP4Context* imap) {
        ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, count, 0), kQELError_NoErr);
        for (u32 n = 1; n <= count; ++n) {
            QELProxyIMAP4MailboxMessage* record = nullptr;
            ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
            record->uid = 10 * n;
            record->flags = kQELProxyIMAP4Message_UIDKnown;
        }
        imap->existsCount = exists;
    };
}

std::vector<u32> UIDs(QELProxyIMAP4Context* imap)
{
    std::vector<u32> uids;
    for (u32 n = 1; n <= QELProxyIMAP4CountShadowMessages(&imap->shadow); ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        EXPECT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        uids.push_back(record->flags & kQELProxyIMAP4Message_UIDKnown ? record->uid : 0);
    }
    return uids;
}

struct Row {
    std::string name;
    std::string server;       // what the server sends
    std::string tag = "a1";
    u8 relayTagged = 0;
    u8 answerContinuation = 0;
    QELError result = kQELError_NoErr;
    u8 type = kUnsetType;     // kUnsetType: not checked
    std::string client = {};  // exactly what reaches the client
    std::string toServer = {}; // exactly what the proxy sends the server
    bool closing = false;     // state 255 afterwards
    Setup setup = nullptr;
    Check check = nullptr;
};

class ClassicIMAP4Reader : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // A fresh host whose server sends `server`, and a context on it.
    QELProxyIMAP4Context* Start(const std::string& server)
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        peer->ServerSends(server);
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        return reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
    }

    std::string Client(QELProxyIMAP4Context* imap)
    {
        EXPECT_EQ(QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1), kQELError_NoErr);
        return peer->ClientReceived();
    }

    std::unique_ptr<qeltest::TestHost> peer;

    void Run(const Row& row)
    {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = Start(row.server);
        ASSERT_NE(imap, nullptr);
        if (row.setup)
            row.setup(imap);
        u8 type = kUnsetType;
        QELProxyMailMatch line{};
        EXPECT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, row.tag.data(),
                                                    static_cast<u32>(row.tag.size()),
                                                    row.relayTagged, row.answerContinuation,
                                                    &type, &line),
                  row.result);
        if (row.type != kUnsetType) {
            EXPECT_EQ(type, row.type);
        }
        EXPECT_EQ(Client(imap), row.client);
        EXPECT_EQ(peer->ServerReceived(), row.toServer);
        EXPECT_EQ(imap->mail.state == kQELProxyMailStateClosing, row.closing);
        if (row.check)
            row.check(imap);
    }
};

TEST_F(ClassicIMAP4Reader, TableOfReplies)
{
    const std::vector<Row> rows = {
        {"awaited tag without regard to case", "A1 OK done\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK},
        {"awaited tag relayed", "A1 NO [TRYCREATE] no\r\n", "a1", 1, 0, kQELError_NoErr,
         kIMAP4Reply_NO, "A1 NO [TRYCREATE] no\r\n"},
        {"goodbye", "* BYE shutting down\r\n", "a1", 1, 0, kQELError_NoErr, kIMAP4Reply_BYE,
         kGoodbye + "shutting down)\r\n", "", true},
        {"unknown code hidden", "* OK [XYZ extra] hello\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* OK [XXXXXXXXX] hello\r\n"},
        {"capability code with text hidden, same length",
         "* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\na1 OK [CAPABILITY IMAP4rev1] x\r\n", "a1", 1,
         0, kQELError_NoErr, kIMAP4Reply_OK,
         "* OK [XXXXXXXXXXXXXXXXXXXXXXXXXXXXX] hi\r\na1 OK [XXXXXXXXXXXXXXXXXXXX] x\r\n"},
        {"bare capability code relayed, nothing renewed",
         "* OK [CAPABILITY] IMAP4rev1 STARTTLS\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK, "* OK [CAPABILITY] IMAP4rev1 STARTTLS\r\n", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->serverHasSTARTTLS, 0); }},
        {"untagged capability never relayed",
         "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN auth=cram-md5\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(imap->serverHasSTARTTLS, 1);
             EXPECT_EQ(imap->serverHasAuthPLAIN, 1);
             EXPECT_EQ(imap->serverHasAuthCRAMMD5, 1);
             EXPECT_EQ(imap->serverHasAuthLOGIN, 0);
             EXPECT_EQ(imap->serverHasAuthNTLM, 0);
         }},
        {"capability without IMAP4rev1 skipped", "* CAPABILITY IMAP4 STARTTLS\r\na1 OK x\r\n",
         "a1", 0, 0, kQELError_NoErr, kIMAP4Reply_OK, "", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->serverHasSTARTTLS, 0); }},
        {"literal mailbox name relayed whole", "* LIST () \"/\" {5}\r\nINBOX\r\na1 OK x\r\n",
         "a1", 0, 0, kQELError_NoErr, kIMAP4Reply_OK, "* LIST () \"/\" {5}\r\nINBOX\r\n"},
        {"flags validated and relayed", "* FLAGS (\\Seen $Junk)\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* FLAGS (\\Seen $Junk)\r\n"},
        {"continuation answered, not relayed", "+ go on\r\na1 OK x\r\n", "a1", 1, 1,
         kQELError_NoErr, kIMAP4Reply_OK, "a1 OK x\r\n", "*\r\n"},
        {"continuation ends the read", "+ go on\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_Continuation},
        {"continuation with Base64", "+ YWJjZA==\r\n", "a1", 1, 0, kQELError_NoErr,
         kIMAP4Reply_Continuation, "+ YWJjZA==\r\n"},
        {"other tags relayed", "b2 OK other\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK, "b2 OK other\r\n"},
        {"own earlier tag never relayed",
         "QEL_0_00001 OK late\r\nQEL_0_00007 OK not ours\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "QEL_0_00007 OK not ours\r\n", "", false,
         [](QELProxyIMAP4Context* imap) { imap->tagCounter = 3; }},
        {"search relayed during a client search", "* SEARCH 2 4\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* SEARCH 2 4\r\n", "", false,
         [](QELProxyIMAP4Context* imap) { imap->relaySEARCHResponses = 1; }},
        {"search collected", "* SEARCH 2 4\r\n* SEARCH 7\r\n* SEARCH\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "", "", false,
         [](QELProxyIMAP4Context* imap) { imap->collectSEARCHResponses = 1; },
         [](QELProxyIMAP4Context* imap) {
             ASSERT_NE(imap->searchResults, nullptr);
             EXPECT_STREQ(imap->searchResults, " 2 4 7");
         }},
        {"codes set the context",
         "* OK [UIDVALIDITY 3857529045] v\r\n* OK [READ-ONLY] r\r\na1 OK [READ-WRITE] x\r\n",
         "a1", 0, 0, kQELError_NoErr, kIMAP4Reply_OK,
         "* OK [UIDVALIDITY 3857529045] v\r\n* OK [READ-ONLY] r\r\n", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(imap->uidValiditySeen, 1);
             EXPECT_EQ(imap->uidValidity, 3857529045u);
             EXPECT_EQ(imap->readOnly, 0);
         }},
        {"validity above 32 bits unreadable", "* OK [UIDVALIDITY 4294967296] v\r\na1 OK x\r\n",
         "a1", 0, 0, kQELError_NoErr, kIMAP4Reply_OK, "", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->uidValiditySeen, 0); }},
        {"exists below the shadow ends the session", "* 5 EXISTS\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_BadParameters, kUnsetType, "", "", true, Shadow(7, 7)},
        {"exists equal to the shadow", "* 7 EXISTS\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK, "* 7 EXISTS\r\n", "", false, Shadow(7, 7),
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->existsCount, 7u); }},
        {"exists above the shadow", "* 9 EXISTS\r\n* 2 RECENT\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* 9 EXISTS\r\n* 2 RECENT\r\n", "", false, Shadow(7, 7),
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(imap->existsCount, 9u);
             EXPECT_EQ(QELProxyIMAP4CountShadowMessages(&imap->shadow), 7u);
         }},
        {"largest mailbox accepted", "* 16777216 EXISTS\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* 16777216 EXISTS\r\n", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->existsCount, 16777216u); }},
        {"beyond any mailbox ends the session", "* 16777217 EXISTS\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_BufferTooSmall, kUnsetType, "", "", true, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->existsCount, 0u); }},
        {"exists above 32 bits unreadable", "* 4294967296 EXISTS\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->existsCount, 0u); }},
        {"expunge removes its record", "* 3 EXPUNGE\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* 3 EXPUNGE\r\n", "", false, Shadow(5, 5),
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(UIDs(imap), (std::vector<u32>{10, 20, 40, 50}));
             EXPECT_EQ(imap->existsCount, 4u);
         }},
        {"expunge of a record whose UID was never loaded", "* 3 EXPUNGE\r\na1 OK x\r\n", "a1",
         0, 0, kQELError_NoErr, kIMAP4Reply_OK, "* 3 EXPUNGE\r\n", "", false,
         [](QELProxyIMAP4Context* imap) {
             ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 4, 0), kQELError_NoErr);
             imap->existsCount = 4;
         },
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(QELProxyIMAP4CountShadowMessages(&imap->shadow), 3u);
             EXPECT_EQ(imap->existsCount, 3u);
         }},
        {"expunge at 0 messages", "* 1 EXPUNGE\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK, "* 1 EXPUNGE\r\n", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->existsCount, 0u); }},
        {"expunge announced, not yet shadowed", "* 4 EXPUNGE\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_NoErr, kIMAP4Reply_OK, "* 4 EXPUNGE\r\n", "", false, Shadow(2, 5),
         [](QELProxyIMAP4Context* imap) {
             EXPECT_EQ(imap->existsCount, 4u);
             EXPECT_EQ(UIDs(imap), (std::vector<u32>{10, 20}));
         }},
        // Data of a message the shadow does not know to be plain is withheld.
        {"fetch read to its end with its literal", "* 2 FETCH (BODY[] {5}\r\nab\r\nc)\r\na1 OK x\r\n",
         "a1", 0, 0, kQELError_NoErr, kIMAP4Reply_OK, ""},
        {"unreadable line skipped with its literal",
         "* XYZ {12}\r\n123456789012 rest\r\na1 OK x\r\n", "a1", 0, 0, kQELError_NoErr,
         kIMAP4Reply_OK},
        {"unreadable line that cannot be skipped", "* XYZ {12} more\r\na1 OK x\r\n", "a1", 0, 0,
         kQELError_MatchNotFound, kUnsetType, "", "", true},
        {"unreadable literal count ends the session", "* XYZ {4294967301}\r\nabcde\r\n", "a1",
         0, 0, kQELError_BufferTooSmall, kUnsetType, "", "", true},
        {"awaited reply without text", "a1 OK\r\n", "a1", 1, 0, kQELError_NoErr, kIMAP4Reply_BAD,
         "a1 OK\r\n"},
        {"awaited reply with 8-bit text", "a1 NO Ung\xc3\xbcltig\r\n", "a1", 1, 0,
         kQELError_NoErr, kIMAP4Reply_NO, "a1 NO Ung\xc3\xbcltig\r\n"},
        {"greeting", "* OK [XYZ] ready\r\n", "*", 1, 0, kQELError_NoErr, kIMAP4Reply_OK,
         "* OK [XXX] ready\r\n"},
        {"unreadable greeting left at its start", "* PREAUTH ready\r\n", "*", 0, 0,
         kQELError_MatchNotFound, kUnsetType, "", "", false, nullptr,
         [](QELProxyIMAP4Context* imap) { EXPECT_EQ(imap->mail.serverData->cursor, 0u); }},
    };
    for (const Row& row : rows)
        Run(row);
}

// The reader's cache calls: the validity of a STATUS response's mailbox
// (its name decoded), the deletion of an expunged message, and none at all
// without a server identity.
TEST_F(ClassicIMAP4Reader, CacheCallsNeedAServerIdentity)
{
    const std::string script = "* STATUS \"a\\\"b\" (MESSAGES 2 UIDVALIDITY 9)\r\n"
                               "* STATUS {3}\r\nBox (UIDVALIDITY 4)\r\n"
                               "* STATUS plain (MESSAGES 1)\r\n"
                               "* STATUS Atom (UIDVALIDITY 5)\r\n"
                               "* 2 EXPUNGE\r\na1 OK x\r\n";
    for (const bool identity : {false, true}) {
        SCOPED_TRACE(identity);
        QELProxyIMAP4Context* imap = Start(script);
        Shadow(3, 3)(imap);
        imap->mailboxName = strdup("INBOX");
        imap->mailboxNameLength = 5;
        if (identity) {
            imap->mail.serverAddress = 0x7F000001;
            imap->mail.serverPort = 143;
        }
        imap4test::TakeCacheChanges();
        ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
                  kQELError_NoErr);
        const auto changes = imap4test::TakeCacheChanges();
        if (!identity) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        ASSERT_EQ(changes.size(), 4u);
        EXPECT_EQ(changes[0].operation, "validity1");
        EXPECT_EQ(changes[0].mailbox, "a\"b");
        EXPECT_EQ(changes[1].mailbox, "Box");
        EXPECT_EQ(changes[2].mailbox, "Atom");
        EXPECT_EQ(changes[3].operation, "delete2");
        EXPECT_EQ(changes[3].mailbox, "INBOX");
        EXPECT_EQ(Client(imap), script.substr(0, script.find("a1 OK")));
    }
}

// The real classic cache: an expunged message's cached copy is gone.
TEST_F(ClassicIMAP4Reader, ExpungeDeletesTheCachedMessage)
{
    QELProxyIMAP4Context* imap = Start("* 3 EXPUNGE\r\na1 OK x\r\n");
    Shadow(5, 5)(imap);
    imap->mailboxName = strdup("INBOX");
    imap->mailboxNameLength = 5;
    imap->mail.serverAddress = 0x7F000001;
    imap->mail.serverPort = 143;
    const u8 user[] = "alice";
    imap->mail.userName = user;
    imap->mail.userNameLength = 5;
    auto store = [&](u32 uid) {
        QELIOVec data{};
        ASSERT_EQ(QELIOVecAppendDataCopy(&data, "plain", 5, 1), kQELError_NoErr);
        QELProxyMailCacheMessage* message = nullptr;
        ASSERT_EQ(QELProxyMailCacheAddAndLockMessage(proxy->get(), user, 5,
                                                     reinterpret_cast<const u8*>("INBOX"), 5, 1,
                                                     reinterpret_cast<const u8*>(&uid), 4, &data,
                                                     1, 0, &message),
                  kQELError_NoErr);
        QELProxyMailCacheUnlockMessage(message);
        QELFreeIOVecData(&data);
    };
    auto cached = [&](u32 uid) {
        QELProxyMailCacheMessage* message = QELProxyMailCacheRetrieveAndLockMessage(
            proxy->get(), user, 5, reinterpret_cast<const u8*>("INBOX"), 5,
            reinterpret_cast<const u8*>(&uid), 4);
        QELProxyMailCacheUnlockMessage(message);
        return message != nullptr;
    };
    store(30);
    store(40);
    ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
              kQELError_NoErr);
    EXPECT_FALSE(cached(30));
    EXPECT_TRUE(cached(40));
    EXPECT_EQ(UIDs(imap), (std::vector<u32>{10, 20, 40, 50}));
}

TEST_F(ClassicIMAP4Reader, ProxyTagsAndTheirReplies)
{
    QELProxyIMAP4Context* imap =
        Start("QEL_0_00000 OK first\r\n* 1 EXISTS\r\nqel_0_00001 NO second\r\n");
    u8 type = 0;
    QELProxyMailMatch line{};
    ASSERT_EQ(QELProxyIMAP4SendTaggedCommandToServer(imap, 0, &type, &line, "NOOP\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(type, kIMAP4Reply_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(line)),
                          static_cast<size_t>(line.end - line.start)),
              "OK first\r\n");
    ASSERT_EQ(QELProxyIMAP4SendTaggedCommandToServer(imap, 1, &type, nullptr, "SELECT %b\r\n",
                                                     "INBOX", 5u),
              kQELError_NoErr);
    EXPECT_EQ(type, kIMAP4Reply_NO);
    EXPECT_EQ(peer->ServerReceived(), "QEL_0_00000 NOOP\r\nQEL_0_00001 SELECT INBOX\r\n");
    EXPECT_EQ(imap->tagCounter, 2u);
    EXPECT_EQ(Client(imap), "* 1 EXISTS\r\nqel_0_00001 NO second\r\n");
}

// A proxy command that fails half-way through its responses: the drain
// reads up to its tagged reply, so the next client command starts in step
// and the client never sees a line of the proxy's own.
TEST_F(ClassicIMAP4Reader, FailedProxyCommandIsDrained)
{
    QELProxyIMAP4Context* imap = Start("* 1 FETCH (UID 10)\r\n* 2 FETCH (UID 20)\r\n"
                                       "* 3 FETCH (UID 30)\r\nQEL_0_00000 OK done\r\n"
                                       "* 4 EXISTS\r\nb1 OK next\r\n");
    u32 calls = 0;
    imap4test::ReplaceFETCHResponse([&](QELProxyIMAP4Context* context, u32 number, bool* relay) {
        ++calls;
        const QELError err = QELProxyIMAP4ReadFETCHResponse(context, number, relay);
        return number == 2 && calls == 2 ? kQELError_UserAbort : err;
    });
    EXPECT_EQ(QELProxyIMAP4SendTaggedCommandToServer(imap, 0, nullptr, nullptr,
                                                     "FETCH 1:3 UID\r\n"),
              kQELError_UserAbort);
    EXPECT_NE(imap->outstandingTag, 0u);
    ASSERT_EQ(QELProxyIMAP4DrainProxyCommand(imap), kQELError_NoErr);
    EXPECT_EQ(imap->outstandingTag, 0u);
    EXPECT_EQ(QELProxyIMAP4DrainProxyCommand(imap), kQELError_NoErr);
    u8 type = 0;
    ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "b1", 2, 1, 0, &type, nullptr),
              kQELError_NoErr);
    EXPECT_EQ(type, kIMAP4Reply_OK);
    const std::string client = Client(imap);
    EXPECT_EQ(client.find("QEL_"), std::string::npos) << client;
    EXPECT_EQ(client.find("FETCH"), std::string::npos) << client;
    EXPECT_EQ(client, "* 4 EXISTS\r\nb1 OK next\r\n");
}

// Work linear in what the server sends: each well under a second where a
// quadratic form takes minutes.
TEST_F(ClassicIMAP4Reader, LongRunsStayLinear)
{
    gGlobalLogLevel = kQELProxyLogLevel_Standard; // as a host runs: no traffic dumps
    constexpr u32 kMessages = 100000;
    std::string expunges;
    for (u32 k = 0; k < kMessages - 1; ++k)
        expunges += "* 1 EXPUNGE\r\n";
    expunges += "a1 OK x\r\n";
    QELProxyIMAP4Context* imap = Start(expunges);
    Shadow(kMessages, kMessages)(imap);
    auto start = imap4test::ThreadCPUNow();
    ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
              kQELError_NoErr);
    EXPECT_LT(imap4test::ThreadCPUNow() - start, imap4test::kLinearBound);
    EXPECT_EQ(UIDs(imap), std::vector<u32>{10 * kMessages});
    EXPECT_EQ(imap->existsCount, 1u);

    // A million numbers in SEARCH lines that each stay within the line bound.
    std::string search;
    size_t numbers = 0;
    for (u32 n = 1; n <= 1000000; ++n) {
        if (n % 5000 == 1)
            search += "* SEARCH";
        const std::string number = " " + std::to_string(n);
        search += number;
        numbers += number.size();
        if (n % 5000 == 0)
            search += "\r\n";
    }
    imap = Start(search + "a1 OK x\r\n");
    imap->collectSEARCHResponses = 1;
    start = imap4test::ThreadCPUNow();
    ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
              kQELError_NoErr);
    EXPECT_LT(imap4test::ThreadCPUNow() - start, imap4test::kLinearBound);
    ASSERT_NE(imap->searchResults, nullptr);
    EXPECT_EQ(std::strlen(imap->searchResults), numbers);

    // A 4 MiB line no pattern reads passes the server's line bound: the
    // session ends as soon as that shows.
    imap = Start("* XYZ " + std::string(4 << 20, 'x') + "\r\na1 OK x\r\n");
    start = imap4test::ThreadCPUNow();
    EXPECT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
              kQELError_TooLarge);
    EXPECT_LT(imap4test::ThreadCPUNow() - start, imap4test::kLinearBound);
    EXPECT_EQ(imap->mail.state, kQELProxyMailStateClosing);
}

} // namespace
