// The walk over the server's FETCH responses, as the reader meets them:
// shadow state against response, what the shadow learns (UID, size, the
// cache's verdict), and what reaches the client, inside an internal fetch
// and outside one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

using Prepare = std::function<void(QELProxyIMAP4Context*)>;

constexpr u32 kUIDKnown = kQELProxyIMAP4Message_UIDKnown;
constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;
constexpr u32 kEncoded = kQELProxyIMAP4Message_Encoded;

const u8 kUser[] = "alice";

// Records 1 to 3: message 2 knows UID 20 and size 222, the others nothing.
void ThreeRecords(QELProxyIMAP4Context* imap)
{
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 3, 0), kQELError_NoErr);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 2), kQELError_NoErr);
    *record = {kUIDKnown, 20, 222};
    imap->existsCount = 3;
}

struct Row {
    std::string name;
    std::string response; // one server response, the tagged reply follows
    bool internal;         // an internal fetch is running
    bool relayed;          // the response reaches the client unchanged
    u32 number;            // the record checked afterwards
    QELProxyIMAP4MailboxMessage after;
    Prepare setup = nullptr;
};

class ClassicIMAP4FetchWalk : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    QELProxyIMAP4Context* Start(const std::string& server)
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        peer->ServerSends(server);
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        return reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
    }

    // A selected INBOX under a server identity, and messages put into the
    // classic cache: UID 7 decoded, UID 8 stored as it came.
    void WithCache(QELProxyIMAP4Context* imap)
    {
        imap->mailboxName = strdup("INBOX");
        imap->mailboxNameLength = 5;
        imap->mail.serverAddress = 0x7F000001;
        imap->mail.serverPort = 143;
        imap->mail.userName = kUser;
        imap->mail.userNameLength = 5;
        for (const auto& [uid, decoded] : {std::pair<u32, u8>{7, 1}, {8, 0}}) {
            QELIOVec data{};
            ASSERT_EQ(QELIOVecAppendDataCopy(&data, "body", 4, 1), kQELError_NoErr);
            QELProxyMailCacheMessage* message = nullptr;
            ASSERT_EQ(QELProxyMailCacheAddAndLockMessage(
                          proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5, 1,
                          reinterpret_cast<const u8*>(&uid), 4, &data, decoded, 0, &message),
                      kQELError_NoErr);
            QELProxyMailCacheUnlockMessage(message);
            QELFreeIOVecData(&data);
        }
    }

    void Run(const Row& row)
    {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = Start(row.response + "a1 OK done\r\n");
        ThreeRecords(imap);
        if (row.setup)
            row.setup(imap);
        imap->internalFetchActive = row.internal ? 1 : 0;
        ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
                  kQELError_NoErr);
        EXPECT_EQ(imap->mail.state == kQELProxyMailStateClosing, false);
        ASSERT_EQ(QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1), kQELError_NoErr);
        EXPECT_EQ(peer->ClientReceived(), row.relayed ? row.response : "");
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, row.number), kQELError_NoErr);
        EXPECT_EQ(record->flags, row.after.flags);
        EXPECT_EQ(record->uid, row.after.uid);
        EXPECT_EQ(record->size, row.after.size);
        if (row.setup) {
            // The cached copies go with the test's mailbox.
            imap->mail.serverPort = 143;
            EXPECT_EQ(QELProxyMailCacheDeleteMessagesInMailbox(
                          proxy->get(), kUser, 5, reinterpret_cast<const u8*>("INBOX"), 5, 0),
                      kQELError_NoErr);
        }
    }

    std::unique_ptr<qeltest::TestHost> peer;
};

TEST_F(ClassicIMAP4FetchWalk, ShadowStateAgainstResponse)
{
    const Prepare cache = [this](QELProxyIMAP4Context* imap) { WithCache(imap); };
    const Prepare checked = [this](QELProxyIMAP4Context* imap) {
        WithCache(imap);
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 3), kQELError_NoErr);
        record->flags = kChecked;
    };
    const Prepare plain = [this](QELProxyIMAP4Context* imap) {
        WithCache(imap);
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 3), kQELError_NoErr);
        record->flags = kChecked;
    };
    const std::vector<Row> rows = {
        {"internal: UID and size stored, hidden", "* 3 FETCH (UID 7 RFC822.SIZE 120)\r\n", true,
         false, 3, {kUIDKnown, 7, 120}},
        {"UID only", "* 1 FETCH (UID 10)\r\n", true, false, 1, {kUIDKnown, 10, 0}},
        {"known UID left, size renewed", "* 2 FETCH (UID 21 RFC822.SIZE 5)\r\n", true, false, 2,
         {kUIDKnown, 20, 5}},
        {"outside an internal fetch: relayed, still learnt", "* 3 FETCH (UID 7)\r\n", false, true,
         3, {kUIDKnown, 7, 0}},
        {"flags during an internal fetch reach the client", "* 3 FETCH (FLAGS (\\Seen))\r\n",
         true, true, 3, {0, 0, 0}},
        {"flags outside one too", "* 3 FETCH (FLAGS (\\Seen))\r\n", false, true, 3, {0, 0, 0}},
        // The size is message data of a message not known to be plain.
        {"as Dovecot writes it, with flags",
         "* 3 FETCH (UID 7 RFC822.SIZE 1234 FLAGS (\\Seen $Junk) INTERNALDATE "
         "\"17-Jul-1996 02:44:25 -0700\")\r\n",
         true, false, 3, {kUIDKnown, 7, 1234}},
        {"internal date alone hidden",
         "* 3 FETCH (INTERNALDATE \" 7-Jul-1996 02:44:25 +0000\" UID 9)\r\n", true, false, 3,
         {kUIDKnown, 9, 0}},
        {"UID above 32 bits: unreadable, nothing relayed",
         "* 3 FETCH (UID 4294967296 RFC822.SIZE 9)\r\n", false, false, 3, {0, 0, 0}},
        {"size above 32 bits: unreadable", "* 3 FETCH (RFC822.SIZE 4294967296)\r\n", false, false,
         3, {0, 0, 0}},
        {"zero UID refused", "* 3 FETCH (UID 0)\r\n", false, false, 3, {0, 0, 0}},
        // Read attribute by attribute: what came before the fault is learnt.
        {"unclosed list unreadable", "* 3 FETCH (UID 7\r\n", false, false, 3, {kUIDKnown, 7, 0}},
        {"beyond the shadow: nothing filled, the size withheld",
         "* 9 FETCH (UID 90 RFC822.SIZE 9)\r\n", false, false, 3, {0, 0, 0}},
        {"beyond the shadow: flags relayed", "* 9 FETCH (UID 90 FLAGS (\\Seen))\r\n", false,
         true, 3, {0, 0, 0}},
        {"message data of a message not known to be plain: withheld",
         "* 3 FETCH (UID 7 BODY[] {5}\r\nab\r\nc)\r\n", false, false, 3, {kUIDKnown, 7, 0}},
        {"message data of a plain message: relayed whole with its literal",
         "* 3 FETCH (UID 7 BODY[] {5}\r\nab\r\nc)\r\n", false, true, 3,
         {kUIDKnown | kChecked, 7, 0}, plain},
        {"other attribute during an internal fetch hidden",
         "* 3 FETCH (UID 7 BODY[] {5}\r\nab\r\nc)\r\n", true, false, 3, {kUIDKnown, 7, 0}},
        {"attribute the grammar does not know: unreadable", "* 3 FETCH (MODSEQ (12) UID 7)\r\n",
         false, false, 3, {0, 0, 0}},
        {"cache hit of a decoded message: checked and encoded", "* 3 FETCH (UID 7)\r\n", true,
         false, 3, {kUIDKnown | kChecked | kEncoded, 7, 0}, cache},
        {"cache hit of a plain message: checked", "* 3 FETCH (UID 8)\r\n", true, false, 3,
         {kUIDKnown | kChecked, 8, 0}, cache},
        {"cache miss: nothing more", "* 3 FETCH (UID 9)\r\n", true, false, 3, {kUIDKnown, 9, 0},
         cache},
        {"already checked: no lookup", "* 3 FETCH (UID 7)\r\n", true, false, 3,
         {kUIDKnown | kChecked, 7, 0}, checked},
    };
    for (const Row& row : rows)
        Run(row);
}

TEST_F(ClassicIMAP4FetchWalk, NoServerIdentityNoCacheVerdict)
{
    Row row{"no identity", "* 3 FETCH (UID 7)\r\n", true, false, 3, {kUIDKnown, 7, 0}};
    row.setup = [this](QELProxyIMAP4Context* imap) {
        WithCache(imap);
        imap->mail.serverPort = 0; // the identity is gone; the cached copy stays
    };
    Run(row);
}

} // namespace

namespace {

// What each attribute's value may show of a message, by what the shadow
// knows of it.
TEST_F(ClassicIMAP4FetchWalk, RelayTableOverShadowStates)
{
    const struct {
        const char* name;
        u32 number; // 9: beyond the shadow
        u32 flags;
    } states[] = {
        {"no record", 9, 0},
        {"unchecked", 3, kUIDKnown},
        {"header checked", 3, kUIDKnown | kQELProxyIMAP4Message_HeaderChecked},
        {"body checked", 3, kUIDKnown | kQELProxyIMAP4Message_BodyChecked},
        {"plain", 3, kUIDKnown | kChecked},
        {"encoded", 3, kUIDKnown | kChecked | kEncoded},
    };
    enum Rule { kAlways, kAnyCheckPlain, kPlain, kBodyCheckedPlain };
    const struct {
        const char* value;
        Rule rule;
    } attributes[] = {
        {"FLAGS (\\Seen)", kAlways},
        {"UID 7", kAlways},
        {"INTERNALDATE \"17-Jul-1996 02:44:25 -0700\"", kAlways},
        {"ENVELOPE (\"Mon, 4 Mar 2024 09:15:00 +0100\" \"hi\" ((\"A\" NIL \"a\" \"x.org\")) NIL "
         "NIL NIL NIL NIL NIL \"<m@x>\")",
         kAlways},
        {"RFC822.SIZE 120", kAnyCheckPlain},
        {"RFC822.HEADER {4}\r\nab\r\n", kAnyCheckPlain},
        {"RFC822.TEXT NIL", kAnyCheckPlain},
        {"RFC822 \"x\"", kAnyCheckPlain},
        {"BODY (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 120 3)", kPlain},
        {"BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 120 3 NIL NIL NIL NIL)", kPlain},
        {"BODY[1] \"abc\"", kBodyCheckedPlain},
        {"BODY[HEADER.FIELDS (From {2}\r\nTo)] {4}\r\nab\r\n", kBodyCheckedPlain},
        {"BODY[]<5> {3}\r\nabc", kBodyCheckedPlain},
    };
    for (const auto& state : states) {
        for (const auto& attribute : attributes) {
            const std::string response = "* " + std::to_string(state.number) + " FETCH (" +
                                         attribute.value + ")\r\n";
            SCOPED_TRACE(std::string(state.name) + ": " + response);
            QELProxyIMAP4Context* imap = Start(response + "a1 OK done\r\n");
            ThreeRecords(imap);
            QELProxyIMAP4MailboxMessage* record = nullptr;
            ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, 3), kQELError_NoErr);
            *record = {state.flags, 7, 0};
            ASSERT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr),
                      kQELError_NoErr);
            ASSERT_EQ(QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1), kQELError_NoErr);
            const bool known = state.number == 3;
            const bool encoded = (state.flags & kEncoded) != 0;
            const bool body = (state.flags & kQELProxyIMAP4Message_BodyChecked) != 0;
            bool relayed = true;
            switch (attribute.rule) {
            case kAlways: break;
            case kAnyCheckPlain: relayed = known && (state.flags & kChecked) != 0 && !encoded; break;
            case kPlain: relayed = known && (state.flags & kChecked) == kChecked && !encoded; break;
            case kBodyCheckedPlain: relayed = known && body && !encoded; break;
            }
            EXPECT_EQ(peer->ClientReceived(), relayed ? response : "");
        }
    }
}

} // namespace
