// Predicates, content classes, body tests and lookups of parts.
#include "mail/walk/part_lookup.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PartPredicatesTest : public MailTreeTest {};

TEST_F(PartPredicatesTest, KindTypeAndContentClassTable)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    // Columns: leaf, multipart, embedded, mixed, alternative, text, plain,
    // html, rtf, enriched, notes-richtext, binary; then the content class
    // and whether it is a main text body.
    struct Case {
        const char* path;
        const char* bits;
        u32 contentClass;
        bool mainText;
    } cases[] = {
        {"top", "010100000000", kQELMailContentOther, false},
        {"0", "010010000000", kQELMailContentOther, false},
        {"0.0", "100001100000", kQELMailContentPlain, false},  // HTML beside it
        {"0.1", "100001010000", kQELMailContentHTML, true},
        {"1", "100001100000", kQELMailContentPlain, true},
        {"2", "100001010000", kQELMailContentHTML, false},     // not in an alternative
        {"3", "100000000001", kQELMailContentBinary, false},
        {"4", "001000000000", kQELMailContentOther, true},
        {"5", "100001000100", kQELMailContentEnriched, false},
        {"6", "100000000011", kQELMailContentRTF, false},
        {"7", "100001001000", kQELMailContentRTF, false},
        {"8", "010010000000", kQELMailContentOther, false},
        {"8.0", "100001100000", kQELMailContentPlain, true},   // no HTML beside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QELMailPart* p = PartAt(message.get(), c.path);
        ASSERT_NE(p, nullptr);
        const u32 got[] = {QELMailIsPartLeaf(p), QELMailIsPartMultipart(p), QELMailIsPartRFC822Message(p),
                           QELMailIsPartMultipartMixed(p), QELMailIsPartMultipartAlternative(p),
                           QELMailIsPartText(p, nullptr, nullptr), QELMailIsPartTextPlain(p, nullptr),
                           QELMailIsPartTextHTML(p, nullptr), QELMailIsPartTextRTF(p, nullptr),
                           QELMailIsPartTextEnriched(p, nullptr), QELMailIsPartAppNotesRt(p),
                           QELMailIsPartBinary(p)};
        std::string bits;
        for (u32 value : got)
            bits += value ? '1' : '0';
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(QELMailGetPartContentType(p), c.contentClass);
        EXPECT_EQ(QELMailIsMainTextBodyInt(p), c.mainText);
    }
    for (u32 (*predicate)(const QELMailPart*) : {QELMailIsPartLeaf, QELMailIsPartMultipart, QELMailIsPartBinary})
        EXPECT_EQ(predicate(nullptr), 0u);
    EXPECT_EQ(QELMailGetPartContentType(nullptr), kQELMailContentOther);
}

TEST_F(PartPredicatesTest, OfTypeAndTextOutputs)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* plain = PartAt(message.get(), "0.0");
    QELMailPart* pdf = PartAt(message.get(), "3");
    EXPECT_EQ(QELMailIsPartOfType(plain, "TEXT", "Plain"), 1u);
    EXPECT_EQ(QELMailIsPartOfType(plain, nullptr, "plain"), 1u);
    EXPECT_EQ(QELMailIsPartOfType(plain, "text", nullptr), 1u);
    EXPECT_EQ(QELMailIsPartOfType(plain, "text", "html"), 0u);
    EXPECT_EQ(QELMailIsPartOfType(nullptr, nullptr, nullptr), 0u);

    const char* subtype = nullptr;
    const char* charset = nullptr;
    EXPECT_EQ(QELMailIsPartText(plain, &subtype, &charset), 1u);
    EXPECT_STREQ(subtype, "plain");
    EXPECT_STREQ(charset, "utf-8");
    charset = "stale";
    EXPECT_EQ(QELMailIsPartText(pdf, &subtype, &charset), 0u);
    EXPECT_STREQ(subtype, "pdf");  // given also for a part that is not text
    EXPECT_EQ(charset, nullptr);
    charset = "stale";
    EXPECT_EQ(QELMailIsPartTextHTML(plain, &charset), 0u);
    EXPECT_STREQ(charset, "utf-8");  // it is text, just not HTML
}

TEST_F(PartPredicatesTest, MIMEOrNot)
{
    auto plain = Build("From: a@example.com\r\nSubject: old style\r\n\r\nhello\r\n");
    auto typed = Build("From: a@example.com\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
    auto versioned = Build("MIME-Version: 1.0\r\nFrom: a@example.com\r\n\r\nhello\r\n");
    auto zoo = Build(kPartZoo);
    ASSERT_TRUE(plain && typed && versioned && zoo);
    EXPECT_EQ(QELMailIsMessageMIME(plain.get()), 0u);
    EXPECT_EQ(QELMailIsPartMIME(QELMailPeekMessageTopPart(plain.get())), 0u);
    EXPECT_EQ(QELMailIsMessageMIME(typed.get()), 1u);
    EXPECT_EQ(QELMailIsMessageMIME(versioned.get()), 1u);
    EXPECT_EQ(QELMailIsPartMIME(PartAt(zoo.get(), "0")), 1u);   // a multipart always is
    EXPECT_EQ(QELMailIsPartMIME(PartAt(zoo.get(), "1")), 1u);
    EXPECT_EQ(QELMailIsMessageMIME(nullptr), 0u);
    EXPECT_EQ(QELMailIsPartMIME(nullptr), 0u);
}

TEST_F(PartPredicatesTest, WhiteSpaceBodies)
{
    struct Case {
        const char* headers;
        const char* body;
        u8 allWhitespace;
    } cases[] = {
        {"Content-Type: text/plain\r\n", " \t\r\n \r\n", 1},
        {"Content-Type: text/plain\r\n", "", 1},
        {"Content-Type: text/plain\r\n", "  x  \r\n", 0},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "ICAJDQo=\r\n", 1},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "ICB4Cg==\r\n", 0},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n", "=20=20\r\n", 1},
        {"Content-Type: application/octet-stream\r\n", "   \r\n", 0},  // not text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headers) + c.body);
        auto message = Build(std::string(c.headers) + "\r\n" + c.body);
        ASSERT_TRUE(message);
        u8 result = 9;
        EXPECT_EQ(QELMailIsPartAllWhitespace(QELMailPeekMessageTopPart(message.get()), &result), 0);
        EXPECT_EQ(result, c.allWhitespace);
    }
    EXPECT_EQ(QELMailIsPartAllWhitespace(nullptr, nullptr), kQELError_BadParameters);
    u8 result = 9;
    EXPECT_EQ(QELMailIsPartAllWhitespace(nullptr, &result), 0);
    EXPECT_EQ(result, 0);
}

TEST_F(PartPredicatesTest, WhiteSpaceSections)
{
    auto message = Build("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nICAJDQo=\r\n");
    ASSERT_TRUE(message);
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    u8 result = 9;
    EXPECT_EQ(QELMailIsLeafPartSectionAllWhitespace(leaf, 0, &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(QELMailIsLeafPartSectionAllWhitespace(leaf, 1, &result), kQELError_BadParameters);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(QELMailIsLeafPartSectionAllWhitespace(nullptr, 0, &result), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsLeafPartSectionAllWhitespace(leaf, 0, nullptr), kQELError_BadParameters);

    // A second section that holds text.
    const char more[] = "eA==";
    ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, leaf, reinterpret_cast<u8*>(const_cast<char*>(more)), 4, 0,
                                            nullptr, nullptr, 1),
              0);
    EXPECT_EQ(QELMailIsLeafPartSectionAllWhitespace(leaf, 1, &result), 0);
    EXPECT_EQ(result, 0);
}

TEST_F(PartPredicatesTest, UUEncodedTable)
{
    struct Case {
        const char* headers;
        const char* body;
        u32 uuencoded;
    } cases[] = {
        {"Content-Type: text/plain\r\n", "begin 644 file.txt\r\nM86)C\r\n`\r\nend\r\n", 1},
        {"", "\r\n  begin 600 a\r\n", 1},             // no type: plain text; white space trimmed
        {"Content-Type: text/plain\r\n", "begin 644 x", 1},  // exactly 11 bytes
        {"Content-Type: text/plain\r\n", "begin 644 \r\n", 0},  // 10 bytes, 9 after trimming
        {"Content-Type: text/plain\r\n", "begin 648 file.txt\r\n", 0},
        {"Content-Type: text/plain\r\n", "begin 694 file.txt\r\n", 0},
        {"Content-Type: text/plain\r\n", "begin 6a4 file.txt\r\n", 0},
        {"Content-Type: text/plain\r\n", "Begin 644 file.txt\r\n", 0},
        {"Content-Type: text/plain\r\n", "begin 6444file.txt\r\n", 0},
        {"Content-Type: text/html\r\n", "begin 644 file.txt\r\n", 0},
        {"Content-Type: application/octet-stream\r\n", "begin 644 file.txt\r\n", 0},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "YmVnaW4gNjQ0IGYudHh0Cg==\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto message = Build(std::string("From: a@example.com\r\n") + c.headers + "\r\n" + c.body);
        ASSERT_TRUE(message);
        EXPECT_EQ(QELMailIsMessageUUEncoded(message.get()), c.uuencoded);
    }
    auto zoo = Build(kPartZoo);
    EXPECT_EQ(QELMailIsMessageUUEncoded(zoo.get()), 0u);
    EXPECT_EQ(QELMailIsMessageUUEncoded(nullptr), 0u);
}

TEST_F(PartPredicatesTest, LookupsByFileNameAndContentID)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_EQ(QELMailFindPartByFileName(top, "report.pdf"), PartAt(message.get(), "3"));
    EXPECT_EQ(QELMailFindPartByFileName(top, "inner.txt"), nullptr);  // inside an embedded message
    EXPECT_EQ(QELMailFindPartByFileName(top, "missing"), nullptr);
    EXPECT_EQ(QELMailFindPartByFileName(nullptr, "report.pdf"), nullptr);

    EXPECT_EQ(QELMailFindPartByContentID(top, "<PDF@X>"), PartAt(message.get(), "3"));
    EXPECT_EQ(QELMailFindPartByContentID(top, "pdf@x"), nullptr);  // brackets belong to the value
    QELMailPart* innerTop = QELMailPeekMessageTopPart(
        QELMailPeekEmbeddedMessagePartMessage(PartAt(message.get(), "4")));
    ASSERT_NE(innerTop, nullptr);
    EXPECT_EQ(QELMailFindPartByContentID(top, "<inner@x>"), innerTop);
    EXPECT_EQ(QELMailFindPartByContentID(top, nullptr), nullptr);
}

} // namespace
