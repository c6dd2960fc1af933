// Footers: text and HTML footers on the main bodies, what is left alone
// (attachments, empty bodies, RTF, content a signature covers), charsets,
// and the report of whether anything was appended.
#include "mail/annotation_text/message_trailers.h"

#include "core/text/string_utils.h"
#include <cstring>
#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"

#include <string>

namespace qeltest {
namespace {

constexpr char kAlternative[] =
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n"
    "\r\n"
    "--a\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Hello=3D\r\n"
    "--a\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><body><p>Hello</p></body></html>\r\n"
    "--a--\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "\r\n"
    "notes\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/rtf\r\n"
    "\r\n"
    "{\\rtf1 x}\r\n"
    "--b--\r\n";

class MessageTrailersTest : public MailTreeTest {
protected:
    QELError AddFooter(QELMailMessage* message, const std::string& text, const char* html, u8* appended = nullptr)
    {
        return QELMailAddTrailerToMessageInt(context_, message, reinterpret_cast<const u8*>(text.data()),
                                             static_cast<u32>(text.size()), reinterpret_cast<const u8*>(html),
                                             html ? static_cast<u32>(std::strlen(html)) : 0, appended);
    }

    static std::string Body(QELMailMessage* message, const char* path)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartData(PartAt(message, path), 1, &data, &length), 0);
        return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    }
};

TEST_F(MessageTrailersTest, TextAndHTMLFootersOnTheMainBodies)
{
    struct Case {
        const char* name;
        const char* html;
        std::string htmlBody;
    } const cases[] = {
        {"HTML footer", "<i>Sent \xE2\x82\xAC</i>",
         "<html><body><p>Hello</p><dIv><i>Sent \xE2\x82\xAC</i></dIv>&nbsp;</body></html>"},
        {"text footer escaped", nullptr,
         "<html><body><p>Hello</p><dIv>-- <BR>\r\nSent &amp; \xE2\x82\xAC</dIv>&nbsp;</body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(kAlternative);
        u8 appended = 0;
        ASSERT_EQ(AddFooter(message.get(), "-- \r\nSent & \xE2\x82\xAC", c.html, &appended), 0);
        EXPECT_EQ(appended, 1);
        MailMessagePtr reread = Build(Written(message.get()));
        EXPECT_EQ(Body(reread.get(), "0.0"), "Hello=\r\n\r\n-- \r\nSent & \xE2\x82\xAC");
        EXPECT_EQ(Body(reread.get(), "0.1"), c.htmlBody);
        EXPECT_EQ(Body(reread.get(), "1"), "notes");
        EXPECT_EQ(Body(reread.get(), "2"), "");
        EXPECT_EQ(Body(reread.get(), "3"), "{\\rtf1 x}");
    }
}

TEST_F(MessageTrailersTest, FootersInTheBodysCharset)
{
    // An ISO-8859-1 body takes a UTF-8 footer in its own charset; in a
    // body without charset an HTML footer's non-ASCII become references.
    MailMessagePtr message = Build("Content-Type: text/plain; charset=ISO-8859-1\r\n\r\nCaf\xE9\r\n");
    ASSERT_EQ(AddFooter(message.get(), "Gr\xC3\xBC\xC3\x9F" "e", nullptr), 0);
    MailMessagePtr reread = Build(Written(message.get()));
    EXPECT_EQ(Body(reread.get(), "top"), "Caf\xE9\r\n\r\nGr\xFC\xDF" "e");
    EXPECT_TRUE(StrCaseEqual(QELMailPeekPartCharset(QELMailPeekMessageTopPart(reread.get())), "ISO-8859-1"));

    message = Build("Content-Type: text/html\r\n\r\n<p>x</p>");
    ASSERT_EQ(AddFooter(message.get(), "t", "<b>\xE2\x82\xAC</b>"), 0);
    reread = Build(Written(message.get()));
    EXPECT_EQ(Body(reread.get(), "top"), "<p>x</p><dIv><b>&#8364;</b></dIv>&nbsp;");
}

TEST_F(MessageTrailersTest, ClearSignedTextKeepsItsBytesAndCharset)
{
    const std::string signedText =
        "-----BEGIN PGP SIGNED MESSAGE-----\r\n"
        "Hash: SHA256\r\n"
        "\r\n"
        "Caf\xE9\r\n"
        "-----BEGIN PGP SIGNATURE-----\r\n"
        "\r\n"
        "iQEzBAEBCAAdFiEE\r\n"
        "-----END PGP SIGNATURE-----\r\n";
    MailMessagePtr message = Build("Content-Type: text/plain; charset=ISO-8859-1\r\n\r\n" + signedText);
    ASSERT_EQ(AddFooter(message.get(), "\xE2\x82\xAC \xC3\xBC", nullptr), 0);
    MailMessagePtr reread = Build(Written(message.get()));
    EXPECT_EQ(Body(reread.get(), "top"), signedText + "\r\n \xFC");
    EXPECT_TRUE(StrCaseEqual(QELMailPeekPartCharset(QELMailPeekMessageTopPart(reread.get())), "ISO-8859-1"));
}

TEST_F(MessageTrailersTest, NothingToTakeAFooter)
{
    // Attachments only, text only below a multipart/signed, an empty body:
    // nothing appended, and the message as it was.
    const std::string cases[] = {
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n",
        "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=\"s\"\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nsigned\r\n--s\r\n"
        "Content-Type: application/pgp-signature\r\n\r\nsig\r\n--s--\r\n",
        "Content-Type: text/plain\r\n\r\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        MailMessagePtr message = Build(text);
        u8 appended = 1;
        ASSERT_EQ(AddFooter(message.get(), "footer", "<b>footer</b>", &appended), 0);
        EXPECT_EQ(appended, 0);
        EXPECT_EQ(Written(message.get()), text);
    }
}

TEST_F(MessageTrailersTest, MissingArguments)
{
    MailMessagePtr message = Build("Content-Type: text/plain\r\n\r\nx");
    const u8 footer[] = "f";
    EXPECT_EQ(QELMailAddTrailerToMessage(context_, nullptr, footer, 1, nullptr, 0), kQELError_BadParameters);
    EXPECT_EQ(QELMailAddTrailerToMessage(context_, message.get(), nullptr, 0, footer, 1), kQELError_BadParameters);
    QELMailMessage empty;
    EXPECT_EQ(QELMailAddTrailerToMessage(context_, &empty, footer, 1, nullptr, 0), kQELError_BadParameters);
}

} // namespace
} // namespace qeltest
