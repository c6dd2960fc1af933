// Charsets across the mail tree: converting a leaf with the guess order,
// the ISO-2022-JP mode across sections, a message's bodies and Subject,
// homogenising, and setting a header from UTF-8.
#include "core/journal_recorder.h"
#include "core/log/log_levels.h"
#include "mail/codec/charset_names.h"
#include "mail/edit/charset_tree.h"
#include "mail/edit_fixture.h"
#include "mail/mail_options.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CharsetTreeTest : public MailTreeTest {
protected:
    static std::string Body(QELMailPart* part, u32 form = 0)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartData(part, form, &data, &length), 0);
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    static QELMailPart* Child(QELMailMessage* message, u32 index)
    {
        return QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message), index);
    }
};

std::string Leaf(const std::string& type, const std::string& body, const std::string& name = "")
{
    std::string headers = "Content-Type: " + type + (name.empty() ? "" : "; name=\"" + name + "\"") + "\r\n";
    if (!name.empty())
        headers += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    return headers + "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

std::string Multi(const std::string& subtype, const std::vector<std::string>& children,
                  const std::string& parameters = "")
{
    std::string out = "Subject: x\r\nContent-Type: multipart/" + subtype + "; boundary=\"b\"" + parameters + "\r\n\r\n";
    for (const std::string& child : children)
        out += "--b\r\n" + child + "\r\n";
    return out + "--b--\r\n";
}

std::string Meta(const std::string& charset)
{
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
           "\"></head>";
}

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

TEST_F(CharsetTreeTest, HTMLMetaTagFollowsTheConvertedBody)
{
    const std::string rest = "<body><p>caf\xE9</p></body></html>\r\n";
    const std::string text = "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                             Meta("iso-8859-1") + rest;
    MailMessagePtr message = Build(text);
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailConvertPartCharset(context_, leaf, "utf-8", nullptr), 0);
    EXPECT_EQ(Body(leaf), Meta("utf-8") + "<body><p>caf\xC3\xA9</p></body></html>\r\n");
    EXPECT_STREQ(QELMailPeekPartCharset(leaf), "utf-8");

    // A failing conversion leaves both body and tag.
    MailMessagePtr euro = Build("Content-Type: text/html; charset=utf-8\r\n\r\n" + Meta("utf-8") + "5 \xE2\x82\xAC\r\n");
    QELMailPart* euroLeaf = QELMailPeekMessageTopPart(euro.get());
    EXPECT_EQ(QELMailConvertPartCharset(context_, euroLeaf, "iso-8859-1", nullptr), kQELError_CharsetConversion);
    EXPECT_EQ(Body(euroLeaf), Meta("utf-8") + "5 \xE2\x82\xAC\r\n");
    EXPECT_STREQ(QELMailPeekPartCharset(euroLeaf), "utf-8");

    // The ISO-2022-JP family is labelled "iso-2022-jp" in tag and header.
    MailMessagePtr japanese = Build("Content-Type: text/html; charset=utf-8\r\n\r\n" + Meta("'utf-8'") +
                                    "\xE6\x97\xA5\r\n");
    QELMailPart* jisLeaf = QELMailPeekMessageTopPart(japanese.get());
    ASSERT_EQ(QELMailConvertPartCharset(context_, jisLeaf, "iso-2022-jp", nullptr), 0);
    EXPECT_EQ(Body(jisLeaf), Meta("'iso-2022-jp'") + "\x1b$BF|\x1b(B\r\n");
    EXPECT_NE(Written(japanese.get()).find("Content-Type: text/html; charset=\"iso-2022-jp\"\r\n"), std::string::npos);
}

// Half-width katakana have no place in plain ISO-2022-JP (RFC 1468).
TEST_F(CharsetTreeTest, HalfWidthKatakanaAreNotWrittenAsISO2022JP)
{
    const std::string halfWidth = "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3";  // U+FF71..U+FF73
    MailMessagePtr message = Build("Content-Type: text/plain; charset=utf-8\r\n\r\n" + halfWidth + "\r\n");
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    EXPECT_EQ(QELMailConvertPartCharset(context_, leaf, "iso-2022-jp", nullptr), kQELError_CharsetConversion);

    // Without a given charset the guess order ends in UTF-8.
    leaf->leaf.charset = "iso-2022-jp";
    u8 changed = 0;
    ASSERT_EQ(QELMailConvertPartCharset(context_, leaf, nullptr, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(QELMailPeekPartCharset(leaf), "UTF-8");
    EXPECT_EQ(Body(leaf), halfWidth + "\r\n");

    const std::string fullWidth = "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6";  // U+30A2, U+30A4, U+30A6
    MailMessagePtr full = Build("Content-Type: text/plain; charset=utf-8\r\n\r\n" + fullWidth + "\r\n");
    QELMailPart* fullLeaf = QELMailPeekMessageTopPart(full.get());
    ASSERT_EQ(QELMailConvertPartCharset(context_, fullLeaf, "iso-2022-jp", nullptr), 0);
    EXPECT_EQ(Body(fullLeaf), "\x1b$B%\"%$%&\x1b(B\r\n");
}

// A header that needs UTF-8 homogenises the bodies, unless the message is
// secured: signed or encrypted bodies must stay byte for byte.
TEST_F(CharsetTreeTest, SecuredMessagesKeepTheirBodies)
{
    const std::string latin = Leaf("text/plain; charset=iso-8859-1", "caf\xE9\r\n");
    const std::string armored =
        Leaf("text/plain; charset=iso-8859-1", "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n-----END PGP MESSAGE-----\r\n");
    struct Case {
        const char* name;
        std::string message;
        bool homogenised;
    } cases[] = {
        {"multipart/signed", Multi("signed", {latin, Leaf("application/pgp-signature", "sig")},
                                   "; protocol=\"application/pgp-signature\""),
         false},
        {"alternative with one armored", Multi("alternative", {latin, armored}), false},
        {"report.pdf with report.pdf.sig",
         Multi("mixed", {latin, Leaf("application/pdf", "x", "report.pdf"),
                         Leaf("application/pgp-signature", "sig", "report.pdf.sig")}),
         false},
        {"plain", Multi("mixed", {latin, Leaf("application/pdf", "x", "report.pdf")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(c.message);
        ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), QELMailPeekMessageHeaders(message.get()),
                                            "Subject", "5 \xE2\x82\xAC", 0, nullptr),
                  0);
        EXPECT_STREQ(QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message.get()), "Subject"),
                     "=?UTF-8?b?NSDigqw=?=");
        EXPECT_EQ(Body(Child(message.get(), 0)), c.homogenised ? "caf\xC3\xA9\r\n" : "caf\xE9\r\n");
    }
}

TEST_F(CharsetTreeTest, PreservePartNamesSwitch)
{
    const std::string text = Multi("mixed", {Leaf("text/plain; charset=iso-8859-1", "caf\xE9\r\n"),
                                             "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
                                             " filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n\r\nx"});
    for (i32 preserve : {0, 1}) {
        SCOPED_TRACE(preserve);
        gQELMailPreservePartNames.store(preserve, std::memory_order_relaxed);
        MailMessagePtr message = Build(text);
        ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, message.get()), 0);
        const std::string written = Written(message.get());
        const char* name = preserve ? "filename*=utf-8''r%C3%A9sum%C3%A9.pdf"
                                    : "filename*0*=iso-8859-1''%72%E9%73%75%6D%E9%2E%70%64%66";
        EXPECT_NE(written.find(name), std::string::npos);
        EXPECT_STREQ(QELMailPeekPartFilenameUTF8(Child(message.get(), 1)), "r\xC3\xA9sum\xC3\xA9.pdf");
    }
    gQELMailPreservePartNames.store(0, std::memory_order_relaxed);
}

// A sender's label outside the allowed targets is never converted into:
// the library's own fallbacks bring the text to UTF-8 with a right label.
TEST_F(CharsetTreeTest, RareTargetsFallBackToUTF8)
{
    const std::string chinese = "\x1b$)A\x0eVPND\x0f\r\n";  // "zhong wen" in ISO-2022-CN-EXT
    MailMessagePtr message = Build(Multi("mixed", {Leaf("text/plain; charset=iso-8859-1", "caf\xE9\r\n"),
                                                   Leaf("text/plain; charset=iso-2022-cn-ext", chinese)}));
    ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, message.get()), 0);
    EXPECT_STREQ(QELMailPeekPartCharset(Child(message.get(), 0)), "utf-8");
    EXPECT_STREQ(QELMailPeekPartCharset(Child(message.get(), 1)), "utf-8");
    EXPECT_EQ(Body(Child(message.get(), 0), 3), "caf\xC3\xA9\r\n");
    EXPECT_EQ(Body(Child(message.get(), 1), 3), "\xE4\xB8\xAD\xE6\x96\x87\r\n");

    // A part labelled so with a UTF-8 section appended: the guess order.
    MailMessagePtr part = Build("Content-Type: text/plain; charset=iso-2022-cn-ext\r\n\r\n" + chinese);
    QELMailPart* leaf = QELMailPeekMessageTopPart(part.get());
    QELMailLeafPartSection* section = nullptr;
    ASSERT_EQ(QELMailAppendNewLeafPartSection(context_, leaf, nullptr, "utf-8", &section), 0);
    ASSERT_EQ(QELIOVecAppendDataCopy(section->data.get(), "caf\xC3\xA9", 5, 1), 0);
    EXPECT_EQ(QELMailConvertPartCharset(context_, leaf, "iso-2022-cn-ext", nullptr), kQELError_CharsetConversion);
    ASSERT_EQ(QELMailConvertPartCharset(context_, leaf, nullptr, nullptr), 0);
    EXPECT_STREQ(QELMailPeekPartCharset(leaf), "UTF-8");
    EXPECT_EQ(Body(leaf, 3), "\xE4\xB8\xAD\xE6\x96\x87\r\ncaf\xC3\xA9");

    // A Subject in such words gets UTF-8 words.
    MailMessagePtr subject = Build("Subject: =?iso-2022-cn-ext?q?=1B$)A=0EVPND=0F?=\r\n"
                                   "Content-Type: text/plain; charset=us-ascii\r\n\r\nx\r\n");
    ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, subject.get(), QELMailPeekMessageHeaders(subject.get()), "X-Note",
                                        "caf\xC3\xA9", 0, nullptr),
              0);
    EXPECT_STREQ(QELMailPeekHeaderValue(QELMailPeekMessageHeaders(subject.get()), "X-Note"), "=?UTF-8?b?Y2Fmw6k=?=");
}

class CharsetJournalTest : public CharsetTreeTest {
protected:
    void SetUp() override
    {
        CharsetTreeTest::SetUp();
        fLevel = gGlobalLogLevel.load();
        gGlobalLogLevel.store(kQELProxyLogLevel_Debug);
        ASSERT_TRUE(fJournal.Start());
    }
    void TearDown() override
    {
        fJournal.Stop();
        gGlobalLogLevel.store(fLevel);
        CharsetTreeTest::TearDown();
    }
    const JournalRecord& Only(const std::string& name)
    {
        const std::vector<u64> ids = fJournal.Named(name);
        EXPECT_FALSE(ids.empty()) << name;
        static const JournalRecord none;
        return ids.empty() ? none : fJournal.Node(ids.front());
    }
    // The "here" node labelled `label`.
    const JournalRecord* Here(const std::string& label)
    {
        for (u64 id : fJournal.Named("here")) {
            if (fJournal.Node(id).Text("label") == label)
                return &fJournal.Node(id);
        }
        ADD_FAILURE() << label;
        return nullptr;
    }

    JournalRecorder fJournal;
    i32 fLevel = 0;
};

TEST_F(CharsetJournalTest, NodesNameCharsetsAndLengthsOnly)
{
    MailMessagePtr message = Build(Multi("mixed", {Leaf("text/plain; charset=iso-8859-1", "secret caf\xE9\r\n"),
                                                   Leaf("text/plain; charset=koi8-r", "word\r\n")}));
    ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, message.get()), 0);
    ASSERT_EQ(QELMailConvertMessageCharset(context_, message.get(), nullptr, nullptr, 0), 0);
    const char* guessed = nullptr;
    ASSERT_EQ(QELMailGuessCharset("iso-2022-jp", &guessed, reinterpret_cast<const u8*>("\x82\xa0"), 2), 0);

    const JournalRecord* homogenise = Here("QELMailHomogenizeMessageCharsets");
    ASSERT_NE(homogenise, nullptr);
    EXPECT_EQ(homogenise->Text("preferred"), "koi8-r");
    EXPECT_EQ(homogenise->Data(kQELDBG_Tag_Note), "Fallback to utf-8");
    EXPECT_EQ(homogenise->Text("final"), "utf-8");
    const JournalRecord* part = Here("QELMailConvertPartCharset");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Text("charset"), "koi8-r");
    const JournalRecord* best = nullptr;
    for (u64 id : fJournal.Named("here")) {
        const JournalRecord& node = fJournal.Node(id);
        if (node.Text("label") == "QELMailConvertMessageCharset" && node.Find("best"))
            best = &node;
    }
    EXPECT_NE(best, nullptr);
    // The first conversion, into koi8-r, fails: no "write".
    const JournalRecord& iconv = Only("iconv");
    EXPECT_EQ(iconv.Text("to-charset"), "koi8-r");
    EXPECT_EQ(iconv.Text("from-charset"), "iso-8859-1");
    EXPECT_EQ(iconv.Integer("read"), 13);
    EXPECT_EQ(iconv.Find("write"), nullptr);
    bool wrote = false;
    for (u64 id : fJournal.Named("iconv")) {
        const JournalRecord& node = fJournal.Node(id);
        if (node.Text("to-charset") == "utf-8" && node.Text("from-charset") == "iso-8859-1")
            wrote = wrote || node.Integer("write") == 14;
    }
    EXPECT_TRUE(wrote);
    const JournalRecord& guess = Only("GuessCharset");
    EXPECT_EQ(guess.Text("assumed"), "iso-2022-jp");
    EXPECT_EQ(guess.Text("guessed"), "shift-jis");
    EXPECT_FALSE(fJournal.Holds("secret"));
}

TEST_F(CharsetJournalTest, SecuredAndSignedAnswers)
{
    MailMessagePtr message = Build("Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9\r\n");
    ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), QELMailPeekMessageHeaders(message.get()), "X-Note",
                                        "5 \xE2\x82\xAC", 0, nullptr),
              0);
    u8 isSigned = 9;
    ASSERT_EQ(QELMailIsMessageSigned(context_, message.get(), 0, &isSigned), 0);
    const JournalRecord* secured = Here("AlreadySecured");
    ASSERT_NE(secured, nullptr);
    EXPECT_EQ(secured->Integer("secure"), 0);
    const JournalRecord* signedNode = Here("AlreadySigned");
    ASSERT_NE(signedNode, nullptr);
    EXPECT_EQ(signedNode->Integer("signed"), 0);
}

} // namespace
