// Choosing and applying transfer encodings: the decision table, re-encoding
// leaves and messages, RFC 2231 parameters, the extension table, the names
// of partitioned pieces and the trimming of base64 bodies.
#include "mail/edit/attachment_names.h"
#include "mail/edit/base64_simplify.h"
#include "mail/edit_fixture.h"
#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/rfc2231_encode.h"
#include "mail/edit/transfer_encoding_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

QELMailBufferStats Stats(const std::string& body)
{
    QELMailBufferStats stats{};
    EXPECT_EQ(QELMailScanBuffer(reinterpret_cast<const u8*>(body.data()), static_cast<u32>(body.size()), &stats), 0);
    return stats;
}

std::string Repeat(const std::string& unit, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(TransferEncodingChoice, DecisionTable)
{
    const std::string ascii = "Hello\r\nshort lines\r\n";
    const std::string oneInTen = Repeat("abcdefghi\xE9", 10);
    const std::string half = Repeat("a\xE9", 50);
    const std::string longLine = std::string(1000, 'a');
    const std::string line80 = std::string(80, 'a');
    const std::string nul = std::string("a\0b", 3);
    const struct {
        const char* what;
        std::string body;
        const char* type;
        u8 strict;
        const char* current;
        const char* expected;
    } cases[] = {
        {"clean ascii, 8bit", ascii, "text", 0, "8bit", "7BIT"},
        {"clean ascii, none", ascii, "text", 0, nullptr, "7BIT"},
        {"clean ascii, 7bit stays", ascii, "text", 0, "7bit", "7bit"},
        {"unknown name on clean content stays", ascii, "text", 0, "x-token", "x-token"},
        {"unknown name on 8-bit content", oneInTen, "text", 0, "x-token", "QUOTED-PRINTABLE"},
        {"one in ten", oneInTen, "text", 0, "8bit", "QUOTED-PRINTABLE"},
        {"half 8-bit", half, "text", 0, "8bit", "BASE64"},
        {"one in ten strict", oneInTen, "text", 1, "8bit", "QUOTED-PRINTABLE"},
        {"half 8-bit strict", half, "text", 1, "binary", "QUOTED-PRINTABLE"},
        {"image 8-bit", oneInTen, "image", 0, "8bit", "BASE64"},
        {"image clean", ascii, "image", 0, "8bit", "7BIT"},
        {"no type", oneInTen, nullptr, 0, "8bit", "BASE64"},
        {"base64 keeps", half, "text", 0, "Base64", "Base64"},
        {"qp keeps", ascii, "image", 0, "quoted-printable", "quoted-printable"},
        {"long ascii line", longLine, "text", 0, "7bit", "QUOTED-PRINTABLE"},
        {"80-byte line, not strict", line80, "text", 0, "7bit", "7bit"},
        {"80-byte line, strict", line80, "text", 1, "7bit", "QUOTED-PRINTABLE"},
        {"NUL byte", nul, "application", 0, "7bit", "BASE64"},
    };
    for (const auto& c : cases) {
        const QELMailBufferStats stats = Stats(c.body);
        const char* chosen = nullptr;
        ASSERT_EQ(QELMailGetBestTransferEncoding(&stats, c.type, "plain", "utf-8", 1, c.strict, c.current, &chosen), 0)
            << c.what;
        EXPECT_STREQ(chosen, c.expected) << c.what;
        if (c.current && std::string(c.current) == c.expected) {
            EXPECT_EQ(chosen, c.current) << c.what << ": the current name itself";
        }
    }
    const char* chosen = "x";
    EXPECT_EQ(QELMailGetBestTransferEncoding(nullptr, "text", nullptr, nullptr, 0, 0, nullptr, &chosen),
              kQELError_BadParameters);
    EXPECT_EQ(chosen, nullptr);
}

class ReencodeTest : public MailTreeTest {
protected:
    // One leaf message re-encoded; returns the written message.
    std::string Reencode(const std::string& text, u8 strict = 0, u8 fixASCII = 0, QELMailMessage** keep = nullptr)
    {
        MailMessagePtr message = Build(text);
        EXPECT_EQ(QELMailEncodeMessageForInternet(context_, message.get(), 1, strict, fixASCII), 0);
        std::string written = Written(message.get());
        // (The views read an unknown transfer encoding as application/octet-stream.)
        if (written.find("x-token") == std::string::npos) {
            EXPECT_EQ(ViewShape(context_, written), TreeShape(message.get()));
        }
        if (keep)
            *keep = message.release();
        return written;
    }
};

TEST_F(ReencodeTest, LeavesGetTheEncodingTheirContentNeeds)
{
    const std::string eightBitASCII = Reencode("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                                               "Content-Transfer-Encoding: 8bit\r\n\r\nplain ascii\r\n");
    EXPECT_NE(eightBitASCII.find("Content-Transfer-Encoding: 7BIT\r\n\r\nplain ascii\r\n"), std::string::npos)
        << eightBitASCII;

    const std::string accented = Reencode("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9 au lait\r\n");
    EXPECT_NE(accented.find("QUOTED-PRINTABLE\r\n\r\ncaf=E9 au lait\r\n"), std::string::npos) << accented;

    const std::string image = Reencode("MIME-Version: 1.0\r\nContent-Type: image/png\r\n"
                                       "Content-Transfer-Encoding: binary\r\n\r\n\x89PNG\x01\x02");
    EXPECT_NE(image.find("BASE64\r\n\r\niVBORwEC"), std::string::npos) << image;

    const std::string kept = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n";
    EXPECT_EQ(Reencode(kept), kept);  // byte for byte

    const std::string token = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                              "Content-Transfer-Encoding: x-token\r\n\r\nclean\r\n";
    EXPECT_EQ(Reencode(token), token);

    const std::string fixed = Reencode("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n"
                                       "only ascii\r\n",
                                       0, 1);
    EXPECT_NE(fixed.find("charset=\"US-ASCII\""), std::string::npos) << fixed;
}

TEST_F(ReencodeTest, ReencodingIsReadBackAndClearsAnnotations)
{
    const std::string body = Repeat("line with \xC3\xA4 and more text that is long enough to be folded\r\n", 20);
    MailMessagePtr message = Build("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                                   body + "--b\r\nContent-Type: application/octet-stream\r\n\r\n" + Repeat("\xFF\x00", 100) +
                                   "\r\n--b--\r\n");
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailAnnotationPtr annotation(QELMailNewAnnotation());
    ASSERT_EQ(QELMailSetPartAnnotation(context_, QELMailPeekPartMultipartSubPart(top, 0), annotation.get()), 0);
    ASSERT_EQ(QELMailEncodeMessageForInternet(context_, message.get(), 0, 0, 0), 0);
    EXPECT_FALSE(QELMailIsPartAnnotated(QELMailPeekPartMultipartSubPart(top, 0)));
    // What was written decodes to the same bytes.
    MailMessagePtr reread = Build(Written(message.get()));
    QELMailPart* text = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(reread.get()), 0);
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(text), "QUOTED-PRINTABLE");
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartData(text, 1, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), body.substr(0, body.size() - 2));
    QELMailPart* binary = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(reread.get()), 1);
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(binary), "BASE64");
}

TEST_F(ReencodeTest, NonMIMEMessageLosesMIMEVersion)
{
    const std::string written = Reencode("From: a@example.org\r\nMIME-Version: 1.0\r\n\r\nplain body\r\n");
    EXPECT_EQ(written.find("MIME-Version"), std::string::npos) << written;
}

TEST_F(ReencodeTest, RFC2231Parameters)
{
    MailMessagePtr message = Build("Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\nx");
    QELMailPart* part = QELMailPeekMessageTopPart(message.get());
    QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(part), "Content-Disposition", 0, nullptr);
    ASSERT_NE(header, nullptr);
    const auto parameters = [&]() {
        std::string out;
        for (const auto& p : header->parameters->parameters)
            out += p->name + "=" + p->value + ";";
        return out;
    };
    ASSERT_EQ(QELMailRFC2231Encode(header, "filename", "US-ASCII", nullptr, "a.txt"), 0);
    EXPECT_EQ(parameters(), "filename=a.txt;");
    ASSERT_EQ(QELMailRFC2231Encode(header, "filename", "UTF-8", nullptr, "\xC3\xA4.txt"), 0);
    EXPECT_EQ(parameters(), "filename*0*=UTF-8''%C3%A4%2E%74%78%74;");
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), "\xC3\xA4.txt");
    // Long values are split into segments that each stay within the capacity.
    const std::string longName = Repeat("\xC3\xA4", 30);
    ASSERT_EQ(QELMailRFC2231Encode(header, "filename", "utf-8", "de", longName.c_str()), 0);
    EXPECT_EQ(header->parameters->parameters.size(), 4u) << parameters();
    for (const auto& p : header->parameters->parameters)
        EXPECT_LE(p->value.size(), 58u) << p->name;
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), longName.c_str());
    // A name longer than 66: the capacity is at least 30, never huge.
    const std::string longParameter(80, 'n');
    ASSERT_EQ(QELMailRFC2231Encode(header, longParameter.c_str(), "UTF-8", nullptr, "abcdefghijklmnop"), 0);
    EXPECT_EQ(QELMailPeekHeaderParameter(header->parameters.get(), (longParameter + "*1*").c_str(), 0, nullptr) !=
                  nullptr,
              true)
        << parameters();
    // ISO-8859-1 bytes, plain-form refusal of a value US-ASCII cannot carry.
    ASSERT_EQ(QELMailRFC2231Encode(header, "name", "ISO-8859-1", nullptr, "\xC3\xA4"), 0);
    EXPECT_NE(parameters().find("name*0*=ISO-8859-1''%E4;"), std::string::npos);
    EXPECT_EQ(QELMailRFC2231Encode(header, "name", "US-ASCII", nullptr, "\xC3\xA4"), kQELError_CharsetConversion);
    EXPECT_EQ(QELMailRFC2231Encode(nullptr, "name", "UTF-8", nullptr, "x"), kQELError_BadParameters);
    const size_t count = header->parameters->parameters.size();
    ASSERT_EQ(QELMailRFC2231Encode(header, "empty", "UTF-8", nullptr, ""), 0);
    EXPECT_EQ(header->parameters->parameters.size(), count);
}

TEST(AttachmentNames, ExtensionsAndPartitionedNames)
{
    EXPECT_STREQ(QELMailExtensionForContentType("text", "plain"), "txt");
    EXPECT_STREQ(QELMailExtensionForContentType("IMAGE", "JPEG"), "jpg");
    EXPECT_EQ(QELMailExtensionForContentType("x-none", "none"), nullptr);
    const char *type = nullptr, *subtype = nullptr;
    QELMailContentTypeForExtension("JPG", &type, &subtype);
    EXPECT_STREQ(type, "image");
    EXPECT_STREQ(subtype, "jpeg");
    QELMailContentTypeForExtension(".PDF", &type, &subtype);
    EXPECT_STREQ(subtype, "pdf");
    QELMailContentTypeForExtension("nothing", &type, &subtype);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(subtype, nullptr);
    QELMailContentTypeForExtension("ice", &type, nullptr);
    EXPECT_STREQ(type, "x-conference");

    const struct {
        u32 kind, index;
        const char* name;
    } names[] = {{0, 0, "QELexch.htm"},         {1, 1, "QELexch.htm.qel"},  {1, 2, "QELexch-2.htm.qel"},
                 {2, 10, "QELexch-10.htm.sig"}, {7, 3, "Attachment-3.bin"}, {99, 1, "Attachment.bin"}};
    for (const auto& n : names) {
        char* made = QELMailMakePartitionedAttachmentName(n.kind, n.index);
        EXPECT_STREQ(made, n.name);
        std::free(made);
    }
}

TEST_F(ReencodeTest, Base64BodiesLoseTrailingWhiteSpaceOutsideSignedContent)
{
    const std::string signedPart = "--s\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                   "aGVsbG8=\r\n  \r\n--s\r\nContent-Type: application/pgp-signature\r\n\r\nsig\r\n--s--";
    MailMessagePtr message = Build("Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                                   "--m\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                   "AAEC\r\n\t \r\n"
                                   "--m\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n \r\n"
                                   "--m\r\nContent-Type: multipart/signed; boundary=s\r\n\r\n" +
                                   signedPart + "\r\n--m--\r\n");
    Written(message.get());
    ASSERT_EQ(sSimplifyBase64(context_, QELMailPeekMessageTopPart(message.get()), 30), 0);
    const std::string written = Written(message.get());
    EXPECT_NE(written.find("\r\n\r\nAAEC\r\n--m\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("base64\r\n\r\n \r\n--m"), std::string::npos) << "all white space stays";
    EXPECT_NE(written.find(signedPart), std::string::npos) << "signed content untouched";
    EXPECT_EQ(sSimplifyBase64(context_, QELMailPeekMessageTopPart(message.get()), 0), 0);
    EXPECT_EQ(sSimplifyBase64(nullptr, QELMailPeekMessageTopPart(message.get()), 30), 0);
}

} // namespace
