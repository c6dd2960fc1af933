// Editable headers and parameters: exact text of header edits, the derived
// part fields, RFC 2231/2047 decoding, and hostile values that must neither
// add header lines nor break quoting.
#include "mail/mail_tree_fixture.h"

#include "mail/mime/header_parameter_decoder.h"
#include "mail/mail_options.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::string HeaderText(QELMailHeader* header)
{
    QELIOVec out{};
    EXPECT_EQ(QELMailAppendHeaderToIOVec(&out, header, 1), 0);
    const u8* data = nullptr;
    u32 length = 0;
    QELIOVecPeekData(&out, &data, &length);
    std::string text = data ? std::string(reinterpret_cast<const char*>(data), length) : "";
    QELFreeIOVecData(&out);
    return text;
}

std::string Decoded(QELMailHeader* header, const char* name, std::string* language = nullptr)
{
    char* value = nullptr;
    char* lang = nullptr;
    EXPECT_EQ(QELMailDecodePartHeaderParameter(header->parameters.get(), name, &value, language ? &lang : nullptr), 0);
    std::string text = value ? value : "<none>";
    if (language)
        *language = lang ? lang : "<none>";
    std::free(value);
    std::free(lang);
    return text;
}

class MailHeadersTest : public MailTreeTest {
protected:
    // A one-part message whose top part carries `headers`.
    QELMailPart* Part(const std::string& headers)
    {
        text_ = headers + "\r\nbody";
        message_ = Build(text_);
        return message_ ? QELMailPeekMessageTopPart(message_.get()) : nullptr;
    }
    QELMailHeader* Header(QELMailPart* part, const char* name)
    {
        return QELMailPeekHeader(QELMailPeekPartHeaders(part), name, 0, nullptr);
    }

    std::string text_;
    MailMessagePtr message_;
};

TEST_F(MailHeadersTest, SettingAParameterWritesThePartsText)
{
    QELMailPart* part = Part("Content-Type: text/plain; format=flowed\r\n");
    ASSERT_EQ(QELMailSetPartCharsetHeader(context_, part, "utf-8"), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Type")),
              "Content-Type: text/plain; format=flowed;\r\n\tcharset=\"utf-8\"\r\n");
    EXPECT_STREQ(QELMailPeekPartCharset(part), "utf-8");
    // Replacing keeps the parameter's place and prefix.
    ASSERT_EQ(QELMailSetHeaderParameter(Header(part, "Content-Type"), "format", "fixed", 0, 0), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Type")),
              "Content-Type: text/plain; format=fixed;\r\n\tcharset=\"utf-8\"\r\n");
}

// A value received with a trailing ';' gets no second one: ";;" would make
// the written field unreadable.
TEST_F(MailHeadersTest, ParameterAfterATrailingSemicolonStaysReadable)
{
    QELMailPart* part = Part("Content-Type: application/octet-stream;\r\n");
    ASSERT_EQ(QELMailSetHeaderParameter(Header(part, "Content-Type"), "name", "a.bin", 0, 1), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Type")),
              "Content-Type: application/octet-stream;\r\n\tname=\"a.bin\"\r\n");
    const MailMessagePtr again = Build("MIME-Version: 1.0\r\n" + HeaderText(Header(part, "Content-Type")) + "\r\nx");
    ASSERT_TRUE(again);
    EXPECT_STREQ(QELMailPeekPartHeaderParameterValue(
                     QELMailPeekPartHeaderParameter(QELMailPeekMessageTopPart(again.get()), "Content-Type", "name")),
                 "a.bin");
}

TEST_F(MailHeadersTest, SettersWriteThePartsText)
{
    QELMailPart* part = Part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n");
    ASSERT_EQ(QELMailSetPartContentTypeHeader(context_, part, "text", "plain", "utf-8", "a.txt", nullptr), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Type")),
              "Content-Type: text/plain;\r\n\tcharset=\"utf-8\";\r\n\tname=\"a.txt\"\r\n");
    EXPECT_STREQ(QELMailPeekPartType(part), "text");
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), "a.txt");
    EXPECT_EQ(QELMailGetPartIsAttachmentFlag(part), 1);
    QELMailHeader* disposition = nullptr;
    ASSERT_EQ(sGetMailMIMEPartContentDispositionHeader(context_, part, &disposition, 1), 0);
    EXPECT_EQ(HeaderText(disposition), "Content-Disposition: attachment;\r\n\tfilename=\"a.txt\"\r\n");
    ASSERT_EQ(QELMailSetPartTransferEncodingHeader(context_, part, "quoted-printable"), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Transfer-Encoding")), "Content-Transfer-Encoding: quoted-printable\r\n");
    ASSERT_EQ(QELMailSetPartTransferEncodingHeader(context_, part, nullptr), 0);
    EXPECT_EQ(Header(part, "Content-Transfer-Encoding"), nullptr);
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(part), "7bit");
    EXPECT_EQ(QELMailSetPartTransferEncodingHeader(context_, part, "7bit\r\nBcc: x"), kQELError_BadParameters);
}

TEST_F(MailHeadersTest, HeaderListEdits)
{
    MailMessagePtr message = Build("Subject: one\r\nFrom: a@b\r\nSubject: two\r\n\r\nbody");
    QELMailHeaders* list = QELMailPeekMessageHeaders(message.get());
    ASSERT_EQ(QELMailSetHeaderValue(context_, list, "subject", "three", 0), 0);
    ASSERT_EQ(QELMailGetHeaderCount(list), 2u);
    EXPECT_STREQ(QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(list, 0)), "subject");
    EXPECT_STREQ(QELMailPeekHeaderValue(list, "Subject"), "three");
    EXPECT_EQ(Written(message.get()), "subject: three\r\nFrom: a@b\r\n\r\nbody");
    EXPECT_EQ(QELMailDeleteHeader(list, "FROM"), 1u);
    EXPECT_EQ(QELMailDeleteHeader(list, "From"), 0u);
    EXPECT_EQ(Written(message.get()), "subject: three\r\n\r\nbody");
    // Two Content-Type headers in one call: the first is added, then -12569.
    QELMailHeaders* content = QELMailPeekPartHeaders(QELMailPeekMessageTopPart(message.get()));
    const std::string two = "Content-Type: text/html\r\nContent-Type: text/plain\r\n\r\n";
    EXPECT_EQ(QELMailAddHeadersFromData(context_, content, reinterpret_cast<const u8*>(two.data()),
                                        static_cast<u32>(two.size()), 1, 1),
              kQELError_MIMEStructure);
    EXPECT_EQ(QELMailGetHeaderCount(content), 1u);
    EXPECT_STREQ(QELMailPeekPartSubtype(QELMailPeekMessageTopPart(message.get())), "html");
}

TEST_F(MailHeadersTest, MalformedFieldsFollowTheOption)
{
    const std::string input = "From: a@b\r\nNoColonHere\r\nSubject: s\r\n\r\nbody";
    MailMessagePtr message = Build(input, 0);
    ASSERT_TRUE(message);
    EXPECT_EQ(QELMailGetHeaderCount(QELMailPeekMessageHeaders(message.get())), 2u);
    EXPECT_EQ(Written(message.get()), input);  // unchanged: as received
    gQELMailDeleteMalformedHeaders.store(0, std::memory_order_relaxed);
    EXPECT_FALSE(Build(input, 0, kQELError_MalformedField));
    gQELMailDeleteMalformedHeaders.store(1, std::memory_order_relaxed);
}

TEST_F(MailHeadersTest, DerivedFieldsFollowTheDispositionRule)
{
    struct Case {
        const char* headers;
        u8 attachment;
        const char* fileName;
    } cases[] = {
        {"Content-Type: text/plain\r\nContent-Disposition: inline\r\n", 0, nullptr},
        {"Content-Type: text/plain\r\nContent-Disposition: inline; filename=a.txt\r\n", 1, "a.txt"},
        {"Content-Type: text/calendar; name=invite.ics\r\n", 0, "invite.ics"},
        {"Content-Type: text/calendar\r\nContent-Disposition: attachment\r\n", 1, nullptr},
        {"Content-Type: image/png; name=\"x.png\"\r\nContent-Disposition: attachment\r\n", 1, "x.png"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*=utf-8''%E2%82%AC.pdf\r\n", 1,
         "\xE2\x82\xAC.pdf"},
        {"Content-Type: text/plain; name=\"=?utf-8?q?J=C3=BCrgen?=\"\r\n", 1, "J\xC3\xBCrgen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        QELMailPart* part = Part(c.headers);
        ASSERT_TRUE(part);
        EXPECT_EQ(QELMailGetPartIsAttachmentFlag(part), c.attachment);
        if (c.fileName)
            EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), c.fileName);
        else
            EXPECT_EQ(QELMailPeekPartFilenameUTF8(part), nullptr);
    }
}

TEST_F(MailHeadersTest, ContentTypeParsingDefaults)
{
    struct Case {
        const char* headers;
        const char* type;
        const char* subtype;
        const char* charset;
    } cases[] = {
        {"X-None: 1\r\n", "text", "plain", "US-ASCII"},
        {"Content-Type: text/plain\r\n", "text", "plain", "US-ASCII"},
        {"Content-Type: text/html\r\n", "text", "html", "ISO-8859-1"},
        {"Content-Type: application\r\n", "text", "plain", "US-ASCII"},
        {"Content-Type: TEXT/Plain; CHARSET=\"koi8-r\"\r\n", "TEXT", "Plain", "koi8-r"},
        {"Content-Type: image/png; charset=utf-8\r\n", "image", "png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        QELMailPart* part = Part(c.headers);
        ASSERT_TRUE(part);
        char *type = nullptr, *subtype = nullptr, *charset = nullptr;
        ASSERT_EQ(QELMailParsePartContentType(part, &type, &subtype, &charset, nullptr, nullptr), 0);
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(subtype, c.subtype);
        EXPECT_STREQ(charset, c.charset);
        std::free(type);
        std::free(subtype);
        std::free(charset);
    }
}

TEST_F(MailHeadersTest, NewBoundaryRewritesTheDelimiters)
{
    MailMessagePtr message = Build("Content-Type: multipart/mixed; boundary=old\r\n\r\n--old  \r\n\r\na\r\n"
                                   "--old\r\n\r\nb\r\n--old--\r\n");
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(top), "Content-Type", 0, nullptr);
    ASSERT_EQ(QELMailSetHeaderParameter(header, "boundary", "new", 0, 1), 0);
    EXPECT_EQ(Written(message.get()), "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"new\"\r\n\r\n"
                                      "--new\r\n\r\na\r\n--new\r\n\r\nb\r\n--new--\r\n");
}

TEST_F(MailHeadersTest, RFC2231PiecesAreJoinedAndConverted)
{
    QELMailPart* part = Part("Content-Type: application/x-stuff;\r\n"
                             " title*2=\"isn't it!\";\r\n"
                             " title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n"
                             " title*1*=%2A%2A%2Afun%2A%2A%2A%20*;\r\n"
                             " latin*0*=iso-8859-1''caf%E9;\r\n"
                             " bad*=x-no-such-charset''abc;\r\n"
                             " odd*0*=''a%zz%4;\r\n"
                             " both*0=plain; both*0*=utf-8''encoded\r\n");
    QELMailHeader* header = Header(part, "Content-Type");
    std::string language;
    EXPECT_EQ(Decoded(header, "title", &language), "This is even more ***fun*** isn't it!");
    EXPECT_EQ(language, "en");
    EXPECT_EQ(Decoded(header, "latin", &language), "caf\xC3\xA9");
    EXPECT_EQ(language, "<none>");
    EXPECT_EQ(Decoded(header, "bad"), "");
    EXPECT_EQ(Decoded(header, "odd"), "a4");  // a bad escape goes whole, a cut one loses its %
    EXPECT_EQ(Decoded(header, "both"), "plain");
    EXPECT_EQ(Decoded(header, "missing"), "<none>");
    char* charset = nullptr;
    char* lang = nullptr;
    EXPECT_EQ(sQELMailIsRFC2231Encoded(part, "Content-Type", "title", &charset, &lang), 1u);
    EXPECT_STREQ(charset, "us-ascii");
    EXPECT_STREQ(lang, "en");
    std::free(charset);
    std::free(lang);
    // The views decode through the same routine.
    QELMIMEMessage* view = nullptr;
    ASSERT_EQ(QELMIMENewMessage(context_, reinterpret_cast<const u8*>(text_.data()), static_cast<u32>(text_.size()), &view), 0);
    QELMIMEPart* top = nullptr;
    ASSERT_EQ(QELMIMEMessagePeekTopPart(view, &top), 0);
    char* value = nullptr;
    ASSERT_EQ(QELMIMEPartDecodeContentTypeParameterValue(top, "title", &value), 0);
    EXPECT_STREQ(value, "This is even more ***fun*** isn't it!");
    std::free(value);
    QELMIMEFreeMessage(view);
}

TEST_F(MailHeadersTest, RFC2231PiecesStopAtAThousand)
{
    std::string headers = "Content-Type: application/x-stuff";
    for (int n = 1000; n >= 0; --n)
        headers += ";\r\n p*" + std::to_string(n) + "=x";
    headers += "\r\n";
    QELMailPart* part = Part(headers);
    EXPECT_EQ(Decoded(Header(part, "Content-Type"), "p"), std::string(1000, 'x'));
}

// Writes the message and reads it back with the views: the same fields,
// and the parameter value as it was set (CR and LF read as spaces).
void ExpectSameFields(const std::string& written, QELContext* context, u32 fields, const char* value)
{
    QELMIMEMessage* view = nullptr;
    ASSERT_EQ(QELMIMENewMessage(context, reinterpret_cast<const u8*>(written.data()),
                                static_cast<u32>(written.size()), &view), 0);
    QELMIMEPart* top = nullptr;
    ASSERT_EQ(QELMIMEMessagePeekTopPart(view, &top), 0);
    u32 count = 0;
    QELMIMEHeaderField* field = nullptr;
    for (QELMIMEPartPeekHeaderFields(top, &field); field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field))
        ++count;
    EXPECT_EQ(count, fields);
    char* decoded = nullptr;
    ASSERT_EQ(QELMIMEPartDecodeContentTypeParameterValue(top, "name", &decoded), 0);
    EXPECT_STREQ(decoded, value);
    std::free(decoded);
    const char* body = nullptr;
    EXPECT_EQ(QELMIMEPartPeekHeaderFieldValue(top, "Bcc", &body), kQELError_MatchNotFound);
    QELMIMEFreeMessage(view);
}

TEST_F(MailHeadersTest, HostileParameterValuesStayInsideTheirParameter)
{
    const char* values[] = {
        "a\"; x=\"y",
        "back\\slash\\",
        "line\r\nBcc: evil@example.com",
        "lf\nBcc: evil@example.com\r\n\r\nbody",
        "8bit caf\xC3\xA9 \"quoted\"",
        "semi;colon = and space",
    };
    for (const char* value : values) {
        for (u8 quote : {0, 1}) {
            SCOPED_TRACE(value);
            std::string read = value;
            std::replace_if(read.begin(), read.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
            MailMessagePtr message = Build("From: a@b\r\nContent-Type: application/octet-stream\r\n\r\nbody");
            QELMailPart* top = QELMailPeekMessageTopPart(message.get());
            QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(top), "Content-Type", 0, nullptr);
            ASSERT_EQ(QELMailSetHeaderParameter(header, "name", value, 0, quote), 0);
            EXPECT_EQ(QELMailPeekPartFilenameUTF8(top), read);
            const std::string written = Written(message.get());
            EXPECT_EQ(written.find("\nBcc"), std::string::npos);
            ExpectSameFields(written, context_, 3, read.c_str());
        }
    }
    QELMailPart* part = Part("Content-Type: text/plain\r\n");
    EXPECT_EQ(QELMailSetHeaderParameter(Header(part, "Content-Type"), "a;b", "v", 0, 1), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetPartContentTypeHeader(context_, part, "text", "plain\r\nBcc: x", nullptr, nullptr, nullptr),
              kQELError_BadParameters);
    // The Content-Type setter quotes its parameters through the same routine.
    ASSERT_EQ(QELMailSetPartContentTypeHeader(context_, part, "text", "plain", nullptr, "x\"\r\nBcc: y", nullptr), 0);
    EXPECT_EQ(HeaderText(Header(part, "Content-Type")).find("\r\nBcc"), std::string::npos);
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), "x\"  Bcc: y");
}

TEST_F(MailHeadersTest, HostileHeaderValuesAreRefused)
{
    MailMessagePtr message = Build("From: a@b\r\n\r\nbody");
    QELMailHeaders* list = QELMailPeekMessageHeaders(message.get());
    struct Case {
        const char* name;
        const char* value;
        QELError expected;
    } cases[] = {
        {"Subject", "x\r\nBcc: evil@example.com", kQELError_BadParameters},
        {"Subject", "x\nBcc: evil@example.com", kQELError_BadParameters},
        {"Subject", "x\rBcc: evil@example.com", kQELError_BadParameters},
        {"Subject", "x\r\n\r\nbody", kQELError_BadParameters},
        {"Subject", "ends with\r\n", kQELError_BadParameters},
        // A fold line of white space alone ends the header block for a
        // lenient reader; so does a fold at the very end.
        {"Subject", "x\r\n \r\n\tBcc: evil@example.com", kQELError_BadParameters},
        {"Subject", "x\r\n\t", kQELError_BadParameters},
        {"Subject", "x\r\n \t \r\n y", kQELError_BadParameters},
        {"Subject", "a\x01b", kQELError_BadParameters},
        {"Subject", "a\x0b" "b", kQELError_BadParameters},
        {"Subject", "a\x1b" "b", kQELError_BadParameters},
        {"Subject", "a\x7f" "b", kQELError_BadParameters},
        {"Bad Name", "v", kQELError_BadParameters},
        {"Bad:Name", "v", kQELError_BadParameters},
        {"Subject", "folded\r\n\tline", 0},
        {"Subject", "two\r\n  folds\r\n\t\tdeep", 0},
        {"Subject", "tab\tinside and trailing blanks  ", 0},
        {"Subject", "caf\xC3\xA9", 0},
    };
    std::string expected = "From: a@b\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(QELMailSetHeaderValue(context_, list, c.name, c.value, 1), c.expected);
        if (c.expected == 0)
            expected += std::string(c.name) + ": " + c.value + "\r\n";
    }
    EXPECT_EQ(Written(message.get()), expected + "\r\nbody");
}

// Decoded parameter values never hold NUL, CR or LF (they read as a
// space) nor malformed UTF-8 (dropped, whatever the label says); a file
// name taken from one holds no '/' or control byte (read as '_').
TEST_F(MailHeadersTest, DecodedParameterValuesAreClean)
{
    struct Case {
        const char* parameter;
        const char* value;
        const char* fileName;
    } cases[] = {
        {"name*0*=utf-8''evil.exe%00.txt", "evil.exe .txt", "evil.exe .txt"},
        {"name*=utf-8''a%0D%0ABcc%3A%20x", "a  Bcc: x", "a  Bcc: x"},
        {"name*=utf-8''%FF%FE%C0%80", "", ""},
        {"name*=utf-8''a%ED%A0%80b%F4%90%80%80c", "abc", "abc"},
        {"name*=us-ascii''caf%E9", "caf", "caf"},
        {"name*=''%FFok", "ok", "ok"},
        {"name*0*=utf-8''a%00;\r\n name*1=\"b\"", "a b", "a b"},
        {"name=\"=?utf-8?q?evil.exe=00.txt?=\"", "evil.exe .txt", "evil.exe .txt"},
        {"name=\"=?utf-8?q?a=0D=0AB?=\"", "a  B", "a  B"},
        {"name=\"=?utf-8?q?bad=FF?=\"", "bad", "bad"},
        {"name*=utf-8''..%2F..%2Fetc%2Fpasswd", "../../etc/passwd", ".._.._etc_passwd"},
        {"name*=utf-8''a%09b%01c%7F", "a\tb\x01" "c\x7F", "a_b_c_"},
        // Ordinary values stay as they are.
        {"name*=utf-8''caf%C3%A9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"name*=iso-8859-1''r%E9sum%E9.doc", "r\xC3\xA9sum\xC3\xA9.doc", "r\xC3\xA9sum\xC3\xA9.doc"},
        {"name=\"report 2011.pdf\"", "report 2011.pdf", "report 2011.pdf"},
        {"name=\"=?utf-8?b?8J+YgA==?=.png\"", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        QELMailPart* part = Part(std::string("Content-Type: application/octet-stream; ") + c.parameter + "\r\n");
        ASSERT_TRUE(part);
        EXPECT_EQ(Decoded(Header(part, "Content-Type"), "name"), c.value);
        EXPECT_STREQ(QELMailPeekPartFilenameUTF8(part), c.fileName);
        // The views read the same.
        QELMIMEMessage* view = nullptr;
        ASSERT_EQ(QELMIMENewMessage(context_, reinterpret_cast<const u8*>(text_.data()),
                                    static_cast<u32>(text_.size()), &view), 0);
        QELMIMEPart* top = nullptr;
        ASSERT_EQ(QELMIMEMessagePeekTopPart(view, &top), 0);
        const char* disposition = nullptr;
        char* fileName = nullptr;
        ASSERT_EQ(QELMIMEPartGetDispositionAndFilename(top, &disposition, &fileName), 0);
        EXPECT_STREQ(fileName, c.fileName);
        std::free(fileName);
        QELMIMEFreeMessage(view);
    }
}

} // namespace
