// The matchers over the server's BODY and BODYSTRUCTURE values: the names
// that mark a message encrypted or signed, the depth budget, and extension
// items that would read nothing. (The recorded Dovecot values are read to
// their ends by the transcripts test.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailproxy/common/mail_context.h"
#include "mailproxy/imap4/imap4_fetch_matchers.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_reader.h"

namespace {

class ClassicIMAP4FetchMatchers : public ClassicIMAP4Test {
protected:
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // Matches one body from `server`; the cursor's place afterwards.
    QELError Match(const std::string& server, u8 structure, u8* encoded, u64* cursor)
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        peer->ServerSends(server + " NEXT\r\n");
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
        const QELError err = QELProxyIMAP4MatchBodyMsgAtt(imap, structure, encoded);
        *cursor = QELProxyMailWindow(&imap->mail, kIMAP4Server)->cursor;
        return err;
    }

    std::unique_ptr<qeltest::TestHost> peer;
};

std::string Attachment(const std::string& name, const std::string& filename)
{
    return "(\"application\" \"octet-stream\" (\"name\" \"" + name +
           "\") NIL NIL \"base64\" 10 NIL (\"attachment\" (\"filename\" \"" + filename +
           "\")) NIL NIL)";
}

TEST_F(ClassicIMAP4FetchMatchers, AttachmentNamesMarkTheMessageEncoded)
{
    const struct {
        const char* value;
        bool encoded;
    } names[] = {{"x.QEL", true}, {"y.asc", true},   {"z.GPG", true}, {".sig", true},
                 {"a.Asc", true}, {"x.qelx", false}, {"qel", false},  {"x.pdf", false},
                 {"xqel", false}};
    for (const auto& name : names) {
        for (const bool inFilename : {false, true}) {
            SCOPED_TRACE(std::string(name.value) + (inFilename ? " as filename" : " as name"));
            // Inside a multipart, beside a plain part.
            const std::string part = inFilename ? Attachment("plain", name.value)
                                                : Attachment(name.value, "plain");
            const std::string body = "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL "
                                     "NIL)" + part + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
            u8 encoded = 0;
            u64 cursor = 0;
            ASSERT_EQ(Match(body, 1, &encoded, &cursor), kQELError_NoErr);
            EXPECT_EQ(cursor, body.size());
            EXPECT_EQ(encoded, name.encoded ? 1 : 0);
        }
    }
    EXPECT_TRUE(QELProxyIMAP4IsEncodedAttachmentName(reinterpret_cast<const u8*>("b.sig"), 5));
    EXPECT_FALSE(QELProxyIMAP4IsEncodedAttachmentName(reinterpret_cast<const u8*>("sig"), 3));
}

TEST_F(ClassicIMAP4FetchMatchers, NestingHasItsBudget)
{
    const std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    const auto nested = [&](int levels) {
        std::string body = leaf;
        for (int i = 0; i < levels; ++i)
            body = "(" + body + " \"mixed\")";
        return body;
    };
    u64 cursor = 0;
    EXPECT_EQ(Match(nested(99), 0, nullptr, &cursor), kQELError_NoErr);
    EXPECT_EQ(cursor, nested(99).size());
    EXPECT_EQ(Match(nested(100), 0, nullptr, &cursor), kQELError_MatchNotFound);
    EXPECT_EQ(Match(nested(2000), 0, nullptr, &cursor), kQELError_MatchNotFound);
    // Embedded messages count as well.
    std::string message = leaf;
    for (int i = 0; i < 150; ++i)
        message = "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7bit\" 9 (NIL NIL NIL NIL NIL NIL NIL "
                  "NIL NIL NIL) " + message + " 1)";
    EXPECT_EQ(Match(message, 0, nullptr, &cursor), kQELError_MatchNotFound);
}

TEST_F(ClassicIMAP4FetchMatchers, ExtensionsAreNumbersListsOrStrings)
{
    const std::string head = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL";
    u64 cursor = 0;
    for (const std::string tail : {")", " \"loc\")", " NIL 12 (\"a\" (3 NIL) {2}\r\nxy))"}) {
        SCOPED_TRACE(tail);
        EXPECT_EQ(Match(head + tail, 1, nullptr, &cursor), kQELError_NoErr);
        EXPECT_EQ(cursor, head.size() + tail.size());
    }
    // An atom is no extension: refused instead of read again and again.
    EXPECT_EQ(Match(head + " NIL FOO)", 1, nullptr, &cursor), kQELError_MatchNotFound);
    EXPECT_EQ(Match(head + " (FOO))", 1, nullptr, &cursor), kQELError_MatchNotFound);
    EXPECT_EQ(Match(head + " 4294967296)", 1, nullptr, &cursor), kQELError_MatchNotFound);
}

} // namespace
