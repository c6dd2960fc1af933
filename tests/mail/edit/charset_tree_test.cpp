// Charsets across the mail tree: converting a leaf with the guess order,
// the ISO-2022-JP mode across sections, a message's bodies and Subject,
// homogenising, and setting a header from UTF-8.
#include "mail/edit/charset_tree.h"
#include "mail/edit_fixture.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CharsetTreeTest : public MailTreeTest {
protected:
    static std::string Body(QELMailPart* part)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartData(part, 0, &data, &length), 0);
        return std::string(reinterpret_cast<const char*>(data), length);
    }
};

TEST_F(CharsetTreeTest, ConvertingALeaf)
{
    MailMessagePtr message = Build("Content-Type: text/plain; charset=iso-8859-1\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n");
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    u8 changed = 0;
    ASSERT_EQ(QELMailConvertPartCharset(context_, leaf, "utf-8", &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Body(leaf), "caf\xC3\xA9\r\n");
    EXPECT_STREQ(QELMailPeekPartCharset(leaf), "utf-8");
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(leaf), "BINARY");

    // Text that its target cannot carry: refused with a given charset,
    // the guess order without one.
    EXPECT_EQ(QELMailConvertPartCharset(context_, leaf, "us-ascii", nullptr), kQELError_CharsetConversion);
    EXPECT_EQ(Body(leaf), "caf\xC3\xA9\r\n") << "unchanged after a failure";
    MailMessagePtr euro = Build("Content-Type: text/plain; charset=utf-8\r\n\r\n5 \xE2\x82\xAC\r\n");
    QELMailPart* euroLeaf = QELMailPeekMessageTopPart(euro.get());
    euroLeaf->leaf.sections.front()->charset = "utf-8";
    euroLeaf->leaf.charset = "us-ascii";  // mislabelled: the target cannot carry the text
    changed = 0;
    ASSERT_EQ(QELMailConvertPartCharset(context_, euroLeaf, nullptr, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(QELMailPeekPartCharset(euroLeaf), "ISO-8859-15");
    EXPECT_EQ(Body(euroLeaf), "5 \xA4\r\n");

    MailMessagePtr mixed = Build("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n");
    EXPECT_EQ(QELMailConvertPartCharset(context_, QELMailPeekMessageTopPart(mixed.get()), "utf-8", nullptr),
              kQELError_BadParameters);
}

TEST_F(CharsetTreeTest, JISSectionsStartInASCIIAfterAJISSection)
{
    MailMessagePtr message = Build("Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n\x1b$B$\"\r\n");
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    QELMailLeafPartSection* section = nullptr;
    ASSERT_EQ(QELMailAppendNewLeafPartSection(context_, leaf, nullptr, "utf-8", &section), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(section->data.get(), "abc", 3, 1), 0);
    ASSERT_EQ(QELMailConvertPartCharset(context_, leaf, "ISO-2022-JP", nullptr), 0);
    EXPECT_EQ(qelmail::Flat(leaf->leaf.sections[1]->data), "\x1b(Babc");
    EXPECT_EQ(qelmail::Flat(leaf->leaf.sections[0]->data), "\x1b$B$\"\r\n");
}

TEST_F(CharsetTreeTest, HomogenisingBodiesAndSubject)
{
    const std::string text = "Subject: =?iso-8859-1?q?caf=E9?=\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9\r\n"
                             "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>caf\xC3\xA9</p>\r\n--b--\r\n";
    MailMessagePtr message = Build(text);
    ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, message.get()), 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_STREQ(QELMailPeekPartCharset(QELMailPeekPartMultipartSubPart(top, 0)), "utf-8");
    EXPECT_EQ(Body(QELMailPeekPartMultipartSubPart(top, 0)), "caf\xC3\xA9");
    const std::string subject = QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message.get()), "Subject");
    EXPECT_EQ(subject, "=?utf-8?b?Y2Fmw6k=?=");
    EXPECT_EQ(ViewShape(context_, Written(message.get())), TreeShape(message.get()));

    // A Subject the preferred charset cannot carry brings everything to UTF-8.
    MailMessagePtr latin = Build("Subject: =?utf-8?b?4oKs?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n"
                                 "caf\xE9\r\n");
    ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, latin.get()), 0);
    EXPECT_STREQ(QELMailPeekPartCharset(QELMailPeekMessageTopPart(latin.get())), "utf-8");
    EXPECT_EQ(Body(QELMailPeekMessageTopPart(latin.get())), "caf\xC3\xA9\r\n");
}

TEST_F(CharsetTreeTest, SettingAHeaderFromUTF8)
{
    MailMessagePtr message = Build("Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9\r\n");
    QELMailHeaders* headers = QELMailPeekMessageHeaders(message.get());
    Written(message.get());
    ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), headers, "X-Note", "caf\xC3\xA9", 0, nullptr), 0);
    EXPECT_STREQ(QELMailPeekHeaderValue(headers, "X-Note"), "=?iso-8859-1?b?Y2Fm6Q==?=");
    EXPECT_NE(Written(message.get()).find("X-Note: =?iso-8859-1?b?Y2Fm6Q==?=\r\n"), std::string::npos);

    // Only UTF-8 carries the euro sign: the bodies follow the Subject.
    ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), headers, "Subject", "5 \xE2\x82\xAC", 0, nullptr), 0);
    EXPECT_STREQ(QELMailPeekHeaderValue(headers, "Subject"), "=?UTF-8?b?NSDigqw=?=");
    EXPECT_STREQ(QELMailPeekPartCharset(QELMailPeekMessageTopPart(message.get())), "utf-8");

    EXPECT_EQ(QELMailSetHeaderValueUTF8(context_, nullptr, headers, "X", "y", 0, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), headers, "Bad\r\nName", "y", 0, nullptr),
              kQELError_BadParameters);
}

} // namespace
