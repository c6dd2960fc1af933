// The partitioned format over whole messages: names, saved headers and
// structure for each kind of part, encrypted and signed only, the charset
// that must not reach a header, and the walk over children that another
// routine replaced.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/encrypt/partitioned_parts.h"
#include "mail/encrypt/partitioned_shapes.h"

#include "QELerrors.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Stands in for the winmail.dat routine while a test installs it.
std::function<QELError(const qelpartitioned::Run*, u8*, QELMailPart**)> gTNEFStandIn;

} // namespace

extern "C" QELError QELMailTestTNEFPartPartitioned(const qelpartitioned::Run* run, u8* changed, QELMailPart** part,
                                                   u8* handled)
{
    *handled = gTNEFStandIn ? 1 : 0;
    return gTNEFStandIn ? gTNEFStandIn(run, changed, part) : 0;
}

namespace encrypttest {
namespace {

using namespace partitionedshapes;

// The names of a part's headers in order.
std::string HeaderNames(QELMailPart* part)
{
    std::string names;
    QELMailHeaders* headers = QELMailPeekPartHeaders(part);
    for (u32 i = 0; i < QELMailGetHeaderCount(headers); ++i)
        names += std::string(names.empty() ? "" : ",") + QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(headers, i));
    return names;
}

std::string PartHeader(QELMailPart* part, const char* name)
{
    const char* value = QELMailPeekHeaderValue(QELMailPeekPartHeaders(part), name);
    return value ? value : "";
}

std::string FullHeader(QELMailPart* part, const char* name)
{
    QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(part), name, 0, nullptr);
    if (header == nullptr)
        return "";
    QELIOVec out{};
    EXPECT_EQ(QELMailAppendHeaderToIOVec(&out, header, 1), 0);
    std::string text;
    for (u32 i = 0; i < out.count; ++i)
        text.append(reinterpret_cast<const char*>(out.items[i].data), out.items[i].length);
    QELFreeIOVecData(&out);
    return text;
}

QELMailPart* Child(QELMailPart* part, u32 index)
{
    return QELMailPeekPartMultipartSubPart(part, index);
}

class PartitionedEncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
    }
    void TearDown() override
    {
        gTNEFStandIn = nullptr;
        keys_.reset();
        QELFreeContext(context_);
    }

    QELMailEncryptAndSignOptions Options(bool encrypt, bool sign)
    {
        QELMailEncryptAndSignOptions options{};
        options.encodeFormat = 'L';
        options.keySet = encrypt ? keys_->Set({keys_->alice}) : nullptr;
        options.signingKey = sign ? keys_->alice : nullptr;
        options.allow8bit = 1;
        return options;
    }

    // Secures and parses the output; the plain text of an armored body.
    MessagePtr Run(const std::string& message, bool encrypt, bool sign)
    {
        const Secured out = Secure(context_, message, Options(encrypt, sign));
        EXPECT_EQ(out.error, 0);
        EXPECT_EQ(out.result.changed, 1);
        output_ = out.output;
        return Parse(context_, out.output);
    }
    std::string Plain(QELMailPart* leaf)
    {
        QELError error = 0;
        const std::string plain = Decrypt(context_, DecodedBody(leaf), QELPeekKeyDBObjKeyDB(keys_->alice), 1, &error);
        EXPECT_EQ(error, 0);
        return plain;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    std::string output_;
};

// A text body and report.pdf, encrypted: armored text in its charset with
// 7bit, Attachment1.qel with the old headers saved last first.
TEST_F(PartitionedEncodeTest, EncryptedBodyAndAttachmentKeepTheirHeadersSaved)
{
    MessagePtr parsed = Run(Shape(ShapeKind::TextAndReport), true, true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(HeaderValue(parsed.get(), "X-QEL-Encoding-Format"), "Partitioned");
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(TypeOf(top), "multipart/mixed");
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);

    QELMailPart* body = Child(top, 0);
    EXPECT_EQ(TypeOf(body), "text/plain");
    EXPECT_EQ(Parameter(body, "charset"), "iso-8859-1");
    EXPECT_EQ(FullHeader(body, "Content-Type"), "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n");
    EXPECT_STRCASEEQ(QELMailPeekPartTransferEncoding(body), "7bit");
    EXPECT_EQ(HeaderNames(body).rfind("X-Content-QEL-Tesserand-Saved-Content-Transfer-Encoding,"
                                      "X-Content-QEL-Tesserand-Saved-Content-Type,Content-Type",
                                      0),
              0u);
    EXPECT_EQ(FullHeader(body, "X-Content-QEL-Tesserand-Saved-Content-Type"),
              "X-Content-QEL-Tesserand-Saved-Content-Type: text/plain; charset=iso-8859-1\r\n");
    EXPECT_EQ(DecodedBody(body).rfind("-----BEGIN PGP MESSAGE-----\r\n", 0), 0u);
    EXPECT_NE(DecodedBody(body).find("Charset: iso-8859-1\r\n"), std::string::npos);
    EXPECT_EQ(Plain(body), kLatin1Text);

    QELMailPart* report = Child(top, 1);
    EXPECT_EQ(TypeOf(report), "application/octet-stream");
    EXPECT_EQ(FileName(report), "Attachment1.qel");
    EXPECT_TRUE(QELMailIsPartAttachment(report));
    EXPECT_EQ(HeaderNames(report), "X-Content-QEL-Tesserand-Saved-Content-Transfer-Encoding,"
                                   "X-Content-QEL-Tesserand-Saved-Content-Disposition,"
                                   "X-Content-QEL-Tesserand-Saved-Content-Type,Content-Type,Content-Disposition");
    EXPECT_EQ(FullHeader(report, "X-Content-QEL-Tesserand-Saved-Content-Type"),
              "X-Content-QEL-Tesserand-Saved-Content-Type: application/pdf; name=Attachment1.qel\r\n");
    EXPECT_EQ(FullHeader(report, "X-Content-QEL-Tesserand-Saved-Content-Disposition"),
              "X-Content-QEL-Tesserand-Saved-Content-Disposition: attachment; filename=Attachment1.qel\r\n");
    EXPECT_EQ(Plain(report), kReportBytes);
}

// Outer names number attachments and nameless parts apart; HTML bodies
// count on their own, and an alternative holding one becomes mixed.
TEST_F(PartitionedEncodeTest, EncryptedNamesFollowTheirCounters)
{
    MessagePtr parsed = Run(Shape(ShapeKind::AlternativeAndAttachments), true, false);
    ASSERT_TRUE(parsed);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 5u);
    QELMailPart* alternative = Child(top, 0);
    EXPECT_EQ(TypeOf(alternative), "multipart/mixed");
    EXPECT_EQ(Parameter(alternative, "boundary"), "alt");
    ASSERT_EQ(QELMailGetPartMultipartCount(alternative), 2u);
    EXPECT_EQ(TypeOf(Child(alternative, 0)), "text/plain");
    QELMailPart* html = Child(alternative, 1);
    EXPECT_EQ(FileName(html), "QELexch.htm.qel");
    EXPECT_EQ(PartHeader(html, "X-QEL-MIME-Structure"), "alternative");
    EXPECT_EQ(Parameter(html, "charset"), "");
    EXPECT_EQ(Plain(html), kHTMLText);

    const struct {
        u32 index;
        const char* name;
        const char* disposition;
    } expected[] = {{1, "Attachment1.qel", "attachment"},
                    {2, "Attachment2.qel", "attachment"},
                    {3, "Message2.qel", "inline"},
                    {4, "QELexch-2.htm.qel", "inline"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        QELMailPart* part = Child(top, e.index);
        EXPECT_EQ(FileName(part), e.name);
        EXPECT_EQ(PartHeader(part, "Content-Disposition"), e.disposition);
        EXPECT_EQ(TypeOf(part), "application/octet-stream");
    }
    EXPECT_EQ(PartHeader(Child(top, 4), "X-QEL-MIME-Structure"), "");
    EXPECT_EQ(Plain(Child(top, 3)), "%PDF-inline");
}

// Signing only: bodies clear-signed with 8bit, attachments as they were
// with their signatures last in the top multipart/mixed.
TEST_F(PartitionedEncodeTest, SigningOnlyAppendsSignaturesAndKeepsAttachments)
{
    MessagePtr parsed = Run(Shape(ShapeKind::TextAndReport), false, true);
    ASSERT_TRUE(parsed);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 3u);
    QELMailPart* body = Child(top, 0);
    // Labelled 8bit; the driver's strict pass may then choose
    // quoted-printable for the 8-bit line, which changes no decoded byte.
    EXPECT_NE(PartHeader(body, "Content-Transfer-Encoding"), "");
    EXPECT_EQ(DecodedBody(body).rfind("-----BEGIN PGP SIGNED MESSAGE-----\r\n", 0), 0u);
    EXPECT_NE(DecodedBody(body).find("\r\nCaf\xe9 at noon.\r\n"), std::string::npos);
    QELMailPart* report = Child(top, 1);
    EXPECT_EQ(TypeOf(report), "application/pdf");
    EXPECT_EQ(FileName(report), "report.pdf");
    EXPECT_EQ(DecodedBody(report), kReportBytes);
    EXPECT_EQ(FullHeader(report, "X-Content-QEL-Tesserand-Saved-Content-Type"),
              "X-Content-QEL-Tesserand-Saved-Content-Type: application/pdf; name=report.pdf\r\n");
    EXPECT_EQ(PartHeader(report, "X-Content-QEL-Tesserand-Saved-Content-Disposition"),
              "attachment; filename=report.pdf");
    QELMailPart* signature = Child(top, 2);
    EXPECT_EQ(FileName(signature), "report.pdf.sig");
    EXPECT_EQ(TypeOf(signature), "application/octet-stream");
    EXPECT_EQ(PartHeader(signature, "Content-Disposition"), "attachment");
    EXPECT_EQ(DecodedBody(signature).rfind("-----BEGIN PGP SIGNATURE-----\r\n", 0), 0u);
}

// A single attachment is wrapped before its signature joins it; an
// alternative top is wrapped too and its HTML body becomes QELexch.htm.
TEST_F(PartitionedEncodeTest, SigningOnlyWrapsATopThatCannotHoldTheSignature)
{
    MessagePtr single = Run(Shape(ShapeKind::SingleAttachment), false, true);
    ASSERT_TRUE(single);
    QELMailPart* top = QELMailPeekMessageTopPart(single.get());
    ASSERT_EQ(TypeOf(top), "multipart/mixed");
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
    EXPECT_EQ(FileName(Child(top, 0)), "Attachment1.pdf");
    EXPECT_EQ(FileName(Child(top, 1)), "Attachment1.pdf.sig");

    MessagePtr alternative = Run(Shape(ShapeKind::Alternative), false, true);
    ASSERT_TRUE(alternative);
    top = QELMailPeekMessageTopPart(alternative.get());
    ASSERT_EQ(TypeOf(top), "multipart/mixed");
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
    QELMailPart* former = Child(top, 0);
    EXPECT_EQ(TypeOf(former), "multipart/mixed");
    QELMailPart* html = Child(former, 1);
    EXPECT_EQ(TypeOf(html), "text/html");
    EXPECT_EQ(FileName(html), "QELexch.htm");
    EXPECT_EQ(PartHeader(html, "Content-Disposition"), "attachment");
    EXPECT_EQ(PartHeader(html, "X-QEL-MIME-Structure"), "alternative");
    EXPECT_EQ(DecodedBody(html), kHTMLText);
    EXPECT_EQ(FileName(Child(top, 1)), "QELexch.htm.sig");
}

// The resource fork goes and the data is secured in the multipart's place;
// a message without MIME gets an armored body and no headers on it; two
// headers of one name are both saved.
TEST_F(PartitionedEncodeTest, AppleDoubleRepeatedHeadersAndNonMIMEMessages)
{
    MessagePtr apple = Run(Shape(ShapeKind::AppleDouble), true, false);
    ASSERT_TRUE(apple);
    QELMailPart* top = QELMailPeekMessageTopPart(apple.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
    EXPECT_EQ(FileName(Child(top, 1)), "Attachment1.qel");
    EXPECT_EQ(Plain(Child(top, 1)), "data fork");
    EXPECT_EQ(output_.find("resource fork"), std::string::npos);

    // Two headers of one name are both saved.
    MessagePtr twice = Run("From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                           "Content-Language: en\r\nContent-Language: de\r\n\r\nhi\r\n",
                           true, false);
    ASSERT_TRUE(twice);
    EXPECT_EQ(HeaderNames(QELMailPeekMessageTopPart(twice.get())).rfind(
                  "X-Content-QEL-Tesserand-Saved-Content-Language,X-Content-QEL-Tesserand-Saved-Content-Language,"
                  "X-Content-QEL-Tesserand-Saved-Content-Type,Content-Type",
                  0),
              0u);

    MessagePtr plain = Run(Shape(ShapeKind::NonMIME), true, false);
    ASSERT_TRUE(plain);
    top = QELMailPeekMessageTopPart(plain.get());
    EXPECT_EQ(DecodedBody(top).rfind("-----BEGIN PGP MESSAGE-----\r\n", 0), 0u);
    EXPECT_EQ(Plain(top), "Just text.\r\n");
    EXPECT_EQ(output_.find("X-Content-QEL-Tesserand-Saved"), std::string::npos);
}

// A charset parameter that is no token fails the call before any header
// text is written.
TEST_F(PartitionedEncodeTest, ACharsetThatIsNoTokenFailsTheCall)
{
    for (const char* charset : {"\"utf-8\\\"; x=\\\"y\"", "\"utf 8\""}) {
        SCOPED_TRACE(charset);
        const std::string message = "From: a@example.com\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: text/plain; charset=" +
                                    std::string(charset) + "\r\n\r\nhello\r\n";
        const Secured out = Secure(context_, message, Options(true, false));
        EXPECT_EQ(out.error, kQELError_BadParameters);
        EXPECT_EQ(out.output.find("X-Content-QEL"), std::string::npos);
        EXPECT_EQ(out.output.find("BEGIN PGP"), std::string::npos);
    }
}

// One child replaced by two spliced parts: every part leaves secured once
// and the siblings after it are not skipped.
TEST_F(PartitionedEncodeTest, TheWalkVisitsEachChildItStartedWithOnce)
{
    u32 calls = 0;
    gTNEFStandIn = [&](const qelpartitioned::Run* run, u8* changed, QELMailPart** part) -> QELError {
        ++calls;
        static const char kSpliced[] = "Content-Type: multipart/mixed; boundary=s\r\n\r\n"
                                       "--s\r\nContent-Type: application/octet-stream\r\n"
                                       "Content-Disposition: attachment; filename=one.bin\r\n\r\nONE\r\n"
                                       "--s\r\nContent-Type: application/octet-stream\r\n"
                                       "Content-Disposition: attachment; filename=two.bin\r\n\r\nTWO\r\n--s--\r\n";
        QELMailPart* made = nullptr;
        EXPECT_EQ(QELMailNewPartFromData(run->context, reinterpret_cast<const u8*>(kSpliced), sizeof kSpliced - 1,
                                         nullptr, 1, &made),
                  0);
        u8 own = 0;
        QELMailPart* secured = made;
        QELError error = qelpartitioned::SecurePart(*run, &own, &secured);
        if (!error)
            error = QELMailReplacePartWithPart(*part, secured, nullptr);
        if (error)
            return error;
        QELMailFreePart(*part);
        *part = nullptr;
        *changed = 1;
        return 0;
    };
    MessagePtr parsed = Run(Shape(ShapeKind::WinmailTextReport), true, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(calls, 1u);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 4u);
    EXPECT_EQ(FileName(Child(top, 0)), "Attachment1.qel");
    EXPECT_EQ(Plain(Child(top, 0)), "ONE");
    EXPECT_EQ(FileName(Child(top, 1)), "Attachment2.qel");
    EXPECT_EQ(Plain(Child(top, 1)), "TWO");
    EXPECT_EQ(TypeOf(Child(top, 2)), "text/plain");
    EXPECT_EQ(Plain(Child(top, 2)), kLatin1Text);
    EXPECT_EQ(FileName(Child(top, 3)), "Attachment3.qel");
    EXPECT_EQ(Plain(Child(top, 3)), kReportBytes);
    EXPECT_EQ(output_.find("ONE"), std::string::npos);
}

// winmail.dat gives way to its attachments, each secured once in its
// place and numbered with the others; one that is no TNEF is secured as it
// is rather than sent in the clear.
TEST_F(PartitionedEncodeTest, WinmailAttachmentsAreSecuredInItsPlace)
{
    MessagePtr parsed = Run(Shape(ShapeKind::TNEFTextReport), true, false);
    ASSERT_TRUE(parsed);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 5u);
    const struct {
        const char* name;
        std::string plain;
    } expected[] = {{"QELexch.rtf.qel", kTNEFRTF},
                    {"Attachment2.qel", kTNEFScan},
                    {"Attachment3.qel", kTNEFSheet},
                    {"", kLatin1Text},
                    {"Attachment4.qel", kReportBytes}};
    for (u32 i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FileName(Child(top, i)), expected[i].name);
        EXPECT_EQ(Plain(Child(top, i)), expected[i].plain);
    }
    EXPECT_EQ(output_.find("winmail.dat"), std::string::npos);

    parsed = Run(Shape(ShapeKind::WinmailTextReport), true, false);
    ASSERT_TRUE(parsed);
    top = QELMailPeekMessageTopPart(parsed.get());
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 3u);
    EXPECT_EQ(FileName(Child(top, 0)), "Attachment1.qel");
    EXPECT_EQ(Plain(Child(top, 0)), "not really TNEF");
    EXPECT_EQ(FileName(Child(top, 2)), "Attachment2.qel");
}

// Signing only: the extracted attachments stay as they are and each gets
// its signature at the end of the top multipart/mixed.
TEST_F(PartitionedEncodeTest, SigningOnlyKeepsTheExtractedAttachments)
{
    MessagePtr parsed = Run(Shape(ShapeKind::TNEFTextReport), false, true);
    ASSERT_TRUE(parsed);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    std::string names;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(top); ++i)
        names += FileName(Child(top, i)) + ";";
    EXPECT_EQ(names, "QELexch.rtf;scan.pdf;figures.csv;;report.pdf;"
                     "QELexch.rtf.sig;scan.pdf.sig;figures.csv.sig;report.pdf.sig;");
    EXPECT_EQ(DecodedBody(Child(top, 2)), kTNEFSheet);
}

} // namespace
} // namespace encrypttest
