// Literals through the classic IMAP4 records and the proxy's own literal
// reader, the predicate record's branches, and quoted strings decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/read_helpers.h"

namespace {

using mailtest::Text;

class ClassicIMAP4Literals : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    QELProxyIMAP4Context* Start(const std::string& client, const std::string& server)
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        peer->ClientSends(client);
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
};

// A client's APPEND literal relayed behind the server's continuation.
TEST_F(ClassicIMAP4Literals, ClientLiteralNeedsTheServersContinuation)
{
    struct Row {
        const char* name;
        std::string client;
        std::string server;
        u8 sendOn;
        QELError result;
        std::string toClient;
        std::string toServer;
        std::string literal; // "<unset>" when none was read
        bool closing;
    };
    const Row rows[] = {
        {"invited and sent on", " {5}\r\nhello\r\n", "+ go ahead\r\n", 1, kQELError_NoErr,
         "+ go ahead\r\n", "hello", "hello", false},
        {"invited, kept", " {5}\r\nhello\r\n", "+ go ahead\r\n", 0, kQELError_NoErr,
         "+ go ahead\r\n", "", "hello", false},
        {"empty", " {0}\r\n\r\n", "+ go\r\n", 1, kQELError_NoErr, "+ go\r\n", "", "", false},
        {"refused by the server", " {5}\r\nhello\r\n", "A1 NO [TOOBIG] too big\r\n", 1,
         kQELProxyIMAP4AnsweredByServer, "A1 NO [XXXXXX] too big\r\n", "", "<unset>", false},
        {"count above 32 bits", " {4294967301}\r\nhello\r\n", "+ go\r\n", 1,
         kQELError_BadParameters, "+ go\r\n", "", "<unset>", true},
        {"count above the window", " {104857601}\r\nhello\r\n", "+ go\r\n", 1,
         kQELError_BufferTooSmall, "+ go\r\n", "", "<unset>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = Start(row.client, row.server);
        QELProxyMailMatch literal{};
        QELProxyIMAP4MatchCallback record;
        QELProxyIMAP4MatchCallbackInit(&record, imap, kIMAP4Client, "a1", 2, row.sendOn,
                                       &literal);
        EXPECT_EQ(QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client,
                                            QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_APPENDCmd),
                                            0, "%36h", &record),
                  row.result);
        EXPECT_EQ(Text(literal), row.literal);
        EXPECT_EQ(Client(imap), row.toClient);
        EXPECT_EQ(peer->ServerReceived(), row.toServer);
        EXPECT_EQ(imap->mail.state == kQELProxyMailStateClosing, row.closing);
        if (row.result == kQELError_NoErr) {
            EXPECT_EQ(imap->mail.clientData->cursor, row.client.size() - 2);
        }
    }
}

// The proxy's own invitation: a count it cannot honour is refused before
// anything is sent, so its caller can answer the command itself.
TEST_F(ClassicIMAP4Literals, OwnInvitationOnlyForALiteralThatFits)
{
    struct Row {
        const char* name;
        std::string client;
        u8 side;
        QELError result;
        std::string toClient;
        std::string literal;
        bool closing;
    };
    const Row rows[] = {
        {"client, invited", "{3}\r\nabc", kIMAP4Client, kQELError_NoErr,
         "+ Ready for additional command text\r\n", "abc", false},
        {"client, too large", "{104857601}\r\nabc", kIMAP4Client, kQELError_BufferTooSmall, "",
         "<unset>", false},
        {"client, above 32 bits", "{4294967296}\r\nabc", kIMAP4Client, kQELError_BufferTooSmall,
         "", "<unset>", false},
        {"server, too large", "{104857601}\r\nabc", kIMAP4Server, kQELError_BufferTooSmall, "",
         "<unset>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = row.side == kIMAP4Client ? Start(row.client, "")
                                                              : Start("", row.client);
        QELProxyMailMatch header{};
        ASSERT_EQ(QELProxyMailReadLine(&imap->mail, row.side, &header, 1, 1), kQELError_NoErr);
        QELProxyMailMatch literal{};
        EXPECT_EQ(QELProxyIMAP4ReadLiteralData(imap, row.side, &header, &literal), row.result);
        EXPECT_EQ(Text(literal), row.literal);
        EXPECT_EQ(Client(imap), row.toClient);
        EXPECT_EQ(imap->mail.state == kQELProxyMailStateClosing, row.closing);
    }
}

TEST_F(ClassicIMAP4Literals, PredicateRunsTheRecordOfItsOutcome)
{
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        bool onEqual;
        bool onDifferent;
        std::string toClient;
    };
    const Row rows[] = {
        {"equal", "abc", "abd", true, false, "abc\r\n"},
        {"different", "abc", "abd", true, true, "abc\r\n"},
        {"different, no record", "abd", "abc", true, false, ""},
        {"missing side", nullptr, "abc", true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QELProxyIMAP4Context* imap = Start("abc\r\n", "");
        QELProxyMailMatchSendCallback send;
        QELProxyMailMatchSendCallbackInit(&send, &imap->mail, kQELProxyDirection_ToClient, 0, 1);
        QELProxyIMAP4BinaryPredicate predicate;
        // "equal" compares the first two bytes only.
        const u32 length = std::string(row.name) == "equal" ? 2 : 3;
        QELProxyIMAP4BinaryPredicateInit(&predicate, row.a, row.b, length,
                                         row.onEqual ? &send : nullptr,
                                         row.onDifferent ? &send : nullptr);
        EXPECT_EQ(QELProxyMailMatchReadLine(&imap->mail, kIMAP4Client, &gQELProxyMailLineRegEx, 0,
                                            "%0h", &predicate),
                  kQELError_NoErr);
        EXPECT_EQ(Client(imap), row.toClient);
    }
}

TEST(ClassicIMAP4Quoted, DecodesOnlyQuoteAndBackslashEscapes)
{
    struct Row {
        std::string quoted;
        std::string decoded;
    };
    const Row rows[] = {
        {R"("a\\b")", R"(a\b)"},  {R"("")", ""},         {R"("a\\")", R"(a\)"},
        {R"("a\"b")", R"(a"b)"},  {R"("a\xb")", R"(a\xb)"}, {"\"\xc3\xa4\"", "\xc3\xa4"},
        {"plain", "plain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quoted);
        u8* out = nullptr;
        u32 length = 99;
        ASSERT_EQ(QELProxyIMAP4DecodeQuoted(reinterpret_cast<const u8*>(row.quoted.data()),
                                            static_cast<u32>(row.quoted.size()), &out, &length),
                  kQELError_NoErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), length), row.decoded);
        std::free(out);
    }
}

} // namespace
