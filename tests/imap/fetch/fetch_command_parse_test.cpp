// Reading FETCH and UID FETCH requests from the client's line.
#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#include "fetch_mailbox_fake.h"
#include "cpu_time.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/frame/exception.h"
#include "imap/session/server_fixture.h"

using namespace QELProxy;

namespace {

using Info = QELProxyNewIMAP4FetchCommandInfo;
using Section = QELProxyNewIMAP4FetchBodySectionInfo;

std::vector<u32> Members(const IDSetTree& set)
{
    std::vector<u32> out;
    set.Traverse(
        [](uint32_t* cell, void* arg) {
            static_cast<std::vector<u32>*>(arg)->push_back(*cell);
            return true;
        },
        &out);
    return out;
}

class FetchParseTest : public ServerSideTest {
protected:
    // The client's line after the command word, read as FETCH or UID FETCH.
    std::unique_ptr<Info> Parse(const std::string& line, FetchMailboxView& mailbox, bool isUID)
    {
        peer->ClientSends(line);
        return std::make_unique<Info>(*own, mailbox, isUID);
    }
    // The bytes still waiting in the client window, from the cursor on.
    std::string Unread() const
    {
        const QELProxyData* w = own->mail.clientData;
        return std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset + w->cursor),
                           static_cast<size_t>(w->dataLength - w->cursor));
    }
    // Bytes before the cursor that were not dropped.
    u64 Unconsumed() const { return own->mail.clientData->cursor; }
};

TEST_F(FetchParseTest, MessageSetsAndMacros)
{
    struct Row {
        const char* line;
        std::vector<u32> uids; // the mailbox
        bool isUID;
        std::vector<u32> want;
    } const rows[] = {
        {" 2:4 ALL\r\n", std::vector<u32>(10, 0), false, {2, 3, 4}},
        {" 8:* (FLAGS)\r\n", std::vector<u32>(9, 0), false, {8, 9}},
        {" 12 FLAGS\r\n", std::vector<u32>(9, 0), false, {}},
        {" 5:3 (UID)\r\n", std::vector<u32>(9, 0), false, {3, 4, 5}},
        {" 12:20 FLAGS\r\n", std::vector<u32>(9, 0), false, {}},
        {" *:7,2,2:3,000001 FLAGS\r\n", std::vector<u32>(9, 0), false, {1, 2, 3, 7, 8, 9}},
        {" 1:* FLAGS\r\n", {}, false, {}},
        {" * FLAGS\r\n", {}, true, {}},
        {" 1:* FLAGS\r\n", {10, 20, 30}, true, {1, 2, 3}},
        {" 15:25 FLAGS\r\n", {10, 20, 30}, true, {2}},
        {" 25:15 FLAGS\r\n", {10, 20, 30}, true, {2}},
        {" 15 FLAGS\r\n", {10, 20, 30}, true, {}},
        {" 25:* FLAGS\r\n", {10, 20, 30}, true, {3}},
        {" *:25 FLAGS\r\n", {10, 20, 30}, true, {3}},
        {" * FLAGS\r\n", {10, 20, 30}, true, {3}},
        {" 31:40 FLAGS\r\n", {10, 20, 30}, true, {}},
        {" 1:9 FLAGS\r\n", {10, 20, 30}, true, {}},
        {" 20,10:10,40 FLAGS\r\n", {10, 20, 30}, true, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Fresh();
        std::vector<u32> uids = row.uids;
        for (size_t i = 0; i < uids.size(); ++i)
            if (uids[i] == 0)
                uids[i] = static_cast<u32>(i + 1);
        FakeFetchMailbox mailbox(uids);
        const auto info = Parse(row.line, mailbox, row.isUID);
        EXPECT_EQ(Members(*info->messageSet), row.want);
        if (row.isUID) {
            EXPECT_TRUE(info->uid);
        }
        EXPECT_EQ(info->count, 0u);
        EXPECT_EQ(Unread(), "");
        EXPECT_EQ(Unconsumed(), 0u);
    }

    struct Macro {
        const char* line;
        bool flags, internalDate, rfc822Size, envelope, body;
    } const macros[] = {
        {" 1 ALL\r\n", true, true, true, true, false},
        {" 1 fast\r\n", true, true, true, false, false},
        {" 1 Full\r\n", true, true, true, true, true},
    };
    for (const Macro& m : macros) {
        SCOPED_TRACE(m.line);
        Fresh();
        FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(3);
        const auto info = Parse(m.line, mailbox, false);
        EXPECT_EQ(info->flags, m.flags);
        EXPECT_EQ(info->internalDate, m.internalDate);
        EXPECT_EQ(info->rfc822Size, m.rfc822Size);
        EXPECT_EQ(info->envelope, m.envelope);
        EXPECT_EQ(info->body, m.body);
        EXPECT_FALSE(info->bodystructure || info->rfc822 || info->rfc822Header ||
                     info->rfc822Text || info->uid || info->notAllPeek);
        EXPECT_TRUE(info->sections.empty());
    }
}

TEST_F(FetchParseTest, ItemsAndSections)
{
    FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(3);
    auto info = Parse(" 1 BODY.PEEK[1.2.HEADER.FIELDS (From \"Content-Type\")]<0.100>\r\n",
                      mailbox, false);
    ASSERT_EQ(info->sections.size(), 1u);
    const Section& s = info->sections[0];
    EXPECT_TRUE(s.isPeek);
    EXPECT_EQ(s.sectionPart, "1.2");
    EXPECT_EQ(s.sectionType, Section::kHeaderFields);
    EXPECT_THAT(s.HeaderList, testing::ElementsAre("From", "Content-Type"));
    EXPECT_EQ(s.partialOffset, 0u);
    EXPECT_EQ(s.partialSize, 100u);
    EXPECT_FALSE(info->notAllPeek);
    EXPECT_TRUE(info->NeedMIMEHeaders());
    EXPECT_FALSE(info->Incremental());

    struct Row {
        const char* line;
        const char* part;
        u8 type;
        u32 offset, size;
        std::vector<std::string> names;
        bool peek;
    } const rows[] = {
        {" 1 BODY[]<1024.1024>\r\n", "", Section::kNone, 1024, 1024, {}, false},
        {" 1 BODY.PEEK[]\r\n", "", Section::kNone, 0, 0, {}, true},
        {" 1 body[header]\r\n", "", Section::kHeader, 0, 0, {}, false},
        {" 1 BODY[TEXT]\r\n", "", Section::kText, 0, 0, {}, false},
        {" 1 BODY[3.MIME]\r\n", "3", Section::kMIME, 0, 0, {}, false},
        {" 1 BODY[2.TEXT]\r\n", "2", Section::kText, 0, 0, {}, false},
        {" 1 BODY[1.2]\r\n", "1.2", Section::kNone, 0, 0, {}, false},
        {" 1 BODY[1.2.HEADER]\r\n", "1.2", Section::kHeader, 0, 0, {}, false},
        {" 1 BODY[HEADER.FIELDS.NOT (X-A X-B)]\r\n", "", Section::kHeaderFieldsNot, 0, 0,
         {"X-A", "X-B"}, false},
        {" 1 BODY[HEADER.FIELDS (\"Sub\\\"ject\")]\r\n", "", Section::kHeaderFields, 0, 0,
         {"Sub\"ject"}, false},
        {" 1 BODY[4294967295]<4294967295.4294967295>\r\n", "4294967295", Section::kNone,
         4294967295u, 4294967295u, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Fresh();
        info = Parse(row.line, mailbox, false);
        ASSERT_EQ(info->sections.size(), 1u);
        const Section& r = info->sections[0];
        EXPECT_EQ(r.sectionPart, row.part);
        EXPECT_EQ(r.sectionType, row.type);
        EXPECT_EQ(r.partialOffset, row.offset);
        EXPECT_EQ(r.partialSize, row.size);
        EXPECT_EQ(r.HeaderList, row.names);
        EXPECT_EQ(r.isPeek, row.peek);
        EXPECT_EQ(info->notAllPeek, !row.peek);
    }

    Fresh();
    info = Parse(" 1 (ENVELOPE FLAGS INTERNALDATE RFC822 RFC822.HEADER RFC822.SIZE RFC822.TEXT "
                 "BODY BODYSTRUCTURE UID BODY.PEEK[TEXT] BODY[1])\r\n",
                 mailbox, false);
    EXPECT_TRUE(info->envelope && info->flags && info->internalDate && info->rfc822 &&
                info->rfc822Header && info->rfc822Size && info->rfc822Text && info->body &&
                info->bodystructure && info->uid && info->notAllPeek);
    ASSERT_EQ(info->sections.size(), 2u);
    EXPECT_TRUE(info->sections[0].isPeek);
    EXPECT_FALSE(info->sections[1].isPeek);
}

TEST_F(FetchParseTest, Predicates)
{
    FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(3);
    struct Row {
        const char* items;
        bool wholeBody, mimeHeaders, incremental, needBody;
    } const rows[] = {
        {"(FLAGS BODY.PEEK[HEADER.FIELDS (Subject)])", false, false, false, false},
        {"(FLAGS BODY.PEEK[HEADER.FIELDS (Subject content-disposition)])", false, true, false,
         true},
        {"BODY[HEADER.FIELDS (CONTENT-TYPE)]", false, true, false, false},
        {"BODY[HEADER.FIELDS (Content)]", false, false, false, false},
        {"(UID RFC822.SIZE BODYSTRUCTURE ENVELOPE INTERNALDATE)", false, false, false, false},
        {"BODY[]<1024.1024>", true, false, true, true},
        {"(UID BODY[]<1024.1024> BODY[1]<5.5>)", true, false, true, true},
        {"(BODY[]<1024.1024> BODY[1]<0.5>)", true, false, false, true},
        {"(FLAGS BODY[]<1024.1024>)", true, false, false, true},
        {"RFC822", true, false, false, true},
        {"RFC822.HEADER", false, false, false, true},
        {"BODY", false, false, false, true},
        {"BODY[1]", false, false, false, true},
        {"BODY[HEADER]", false, false, false, true},
        {"BODY[HEADER.FIELDS (From)]<0.10>", false, false, false, true},
        {"UID", false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        Fresh();
        const auto info = Parse(std::string(" 1 ") + row.items + "\r\n", mailbox, false);
        EXPECT_EQ(info->NeedWholeBody(), row.wholeBody);
        EXPECT_EQ(info->NeedMIMEHeaders(), row.mimeHeaders);
        EXPECT_EQ(info->Incremental(), row.incremental);
        EXPECT_EQ(info->NeedBody(), row.needBody);
        EXPECT_FALSE(info->SingleBodystructure());
    }
    Fresh();
    auto info = Parse(" 1 BODYSTRUCTURE\r\n", mailbox, false);
    EXPECT_FALSE(info->SingleBodystructure());
    info->count = 1;
    EXPECT_TRUE(info->SingleBodystructure());
    info->count = 2;
    EXPECT_FALSE(info->SingleBodystructure());
}

TEST_F(FetchParseTest, RefusedLinesAreConsumedAsFarAsRead)
{
    struct Row {
        const char* line;
        const char* unread; // what the command reader finds after the failure
    } const rows[] = {
        {" 1 (FLAGS ENVELOPE\r\n", ""},
        {" 1 FLAGS x\r\n", " x\r\n"},
        {" 1 BINARY[1]\r\n", "BINARY[1]\r\n"},
        {" 1 (FLAGS BINARY[1])\r\n", "BINARY[1])\r\n"},
        {" 1 BODY[1.2.3\r\n", ""},
        {" 1 BODY[HEADER.FIELDS ()]\r\n", ".FIELDS ()]\r\n"},
        {" 1 BODY.PEEK\r\n", ".PEEK\r\n"},
        {" 1 ALLX\r\n", "X\r\n"},
        {" 0 FLAGS\r\n", " 0 FLAGS\r\n"},
        {" 1:2: FLAGS\r\n", " 1:2: FLAGS\r\n"},
        {" 1 BODY[]<0.0>\r\n", "<0.0>\r\n"},
        // Numbers past 32 bits never wrap into other messages, parts or sizes.
        {" 4294967296 FLAGS\r\n", "FLAGS\r\n"},
        {" 1:4294967296 FLAGS\r\n", "FLAGS\r\n"},
        {" 1 BODY[]<0.4294967296>\r\n", ""},
        {" 1 BODY[]<4294967296.1>\r\n", ""},
        {" 1 BODY[4294967296]\r\n", "]\r\n"},
        {" 1 BODY[1.4294967296.TEXT]\r\n", "]\r\n"},
        // Field names are written back to peers: only true field names.
        {" 1 BODY[HEADER.FIELDS (\"\")]\r\n", ")]\r\n"},
        {" 1 BODY[HEADER.FIELDS (\"a:b\")]\r\n", ")]\r\n"},
        {" 1 BODY[HEADER.FIELDS (a:b)]\r\n", ")]\r\n"},
        {" 1 BODY[HEADER.FIELDS (\"a b\")]\r\n", ")]\r\n"},
        {" 1 BODY[HEADER.FIELDS (From \"X-\xC3\xA9\")]\r\n", ")]\r\n"},
        {" 1 BODY[HEADER.FIELDS (X-\xC3\xA9)]\r\n", "\xC3\xA9)]\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Fresh();
        FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(9);
        EXPECT_THROW(Parse(row.line, mailbox, false), QELMatchNotFoundException);
        EXPECT_EQ(Unread(), row.unread);
        EXPECT_EQ(Unconsumed(), 0u);
        EXPECT_EQ(peer->ClientReceived(), "");
    }
}

TEST_F(FetchParseTest, LiteralFieldNames)
{
    const std::string kContinuation = "+ Ready for additional command text\r\n";
    FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(3);
    auto info = Parse(" 1 BODY.PEEK[HEADER.FIELDS (From {7}\r\nSubject)]\r\n", mailbox, false);
    ASSERT_EQ(info->sections.size(), 1u);
    EXPECT_THAT(info->sections[0].HeaderList, testing::ElementsAre("From", "Subject"));
    EXPECT_EQ(peer->ClientReceived(), kContinuation);
    EXPECT_EQ(Unread(), "");

    Fresh();
    info = Parse(" 1 BODY[1.HEADER.FIELDS.NOT ({4}\r\nDate X-Y)]\r\n", mailbox, false);
    ASSERT_EQ(info->sections.size(), 1u);
    EXPECT_EQ(info->sections[0].sectionType, Section::kHeaderFieldsNot);
    EXPECT_THAT(info->sections[0].HeaderList, testing::ElementsAre("Date", "X-Y"));

    // A literal name that would smuggle a second command toward the server.
    Fresh();
    EXPECT_THROW(Parse(" 1 BODY[HEADER.FIELDS ({20}\r\nx)]\r\na2 DELETE INBOX)]\r\n", mailbox,
                       false),
                 QELMatchNotFoundException);
    EXPECT_EQ(peer->ServerReceived(), "");
    EXPECT_EQ(peer->ClientReceived(), kContinuation);
    EXPECT_EQ(Unread(), ")]\r\n");

    // A count the client window cannot hold: nothing is sent, not even the
    // continuation, and the caller learns -11998.
    Fresh();
    M().clientData->maxBufferSize = 4096;
    try {
        Parse(" 1 BODY[HEADER.FIELDS (From {5000}\r\n", mailbox, false);
        ADD_FAILURE() << "no exception";
    } catch (const QELException& e) {
        EXPECT_EQ(e.code(), kQELError_BufferTooSmall);
    }
    EXPECT_EQ(peer->ClientReceived(), "");
    EXPECT_EQ(Unconsumed(), 0u);

    // A count past 32 bits is no literal at all.
    Fresh();
    EXPECT_THROW(Parse(" 1 BODY[HEADER.FIELDS ({4294967296}\r\n", mailbox, false),
                 QELMatchNotFoundException);
    EXPECT_EQ(peer->ClientReceived(), "");
}

TEST_F(FetchParseTest, LinearInWhatTheClientSends)
{
    // 10,000 section items on one line; written without blanks (which the
    // list reading allows) so that the line stays within the 64 KiB bound.
    std::string line = " 1 (";
    for (int i = 0; i < 10000; ++i)
        line += "BODY[]";
    line += ")\r\n";
    FakeFetchMailbox mailbox = FakeFetchMailbox::Sized(3);
    M().clientData->maxBufferSize = 1 << 20;
    auto start = ThreadCPUTime();
    const auto info = Parse(line, mailbox, false);
    EXPECT_LT(ThreadCPUTime() - start, kMostCPUTime);
    EXPECT_EQ(info->sections.size(), 10000u);

    // 100,000 single numbers, and the same range named many times.
    std::string set;
    for (u32 i = 1; i <= 100000; ++i)
        set += (i == 1 ? "" : ",") + std::to_string(i);
    FakeFetchMailbox large = FakeFetchMailbox::Sized(100000);
    start = ThreadCPUTime();
    IDSetTree numbers;
    AddFetchMessageSet(set, false, large, numbers);
    EXPECT_EQ(numbers.Size(), 100000u);
    std::string repeated = "1:*";
    for (int i = 0; i < 20000; ++i)
        repeated += ",1:*";
    IDSetTree all;
    AddFetchMessageSet(repeated, false, large, all);
    EXPECT_EQ(all.Size(), 100000u);
    EXPECT_LT(ThreadCPUTime() - start, kMostCPUTime);

    // UID ranges cost binary searches, not a scan of the mailbox.
    IDSetTree uids;
    AddFetchMessageSet("50000:50010", true, large, uids);
    EXPECT_EQ(uids.Size(), 11u);
    EXPECT_LT(large.lookups, 100u);
}

} // namespace
