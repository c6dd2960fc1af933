// Partitioned output read by gpg and Python: armored bodies decrypt to the
// text in its charset, ".qel" parts restore the file under its inner name,
// clear-signed bodies and detached ".sig" files verify, and Python's email
// package sees the structure the format promises.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/encrypt/partitioned_shapes.h"
#include "mail/process_runner.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

namespace {

using encrypttest::DecodedBody;
using encrypttest::EncryptKeys;
using encrypttest::FileName;
using encrypttest::MessagePtr;
using encrypttest::ReadFixture;
using namespace partitionedshapes;

class PartitionedInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf", qeltest::kPython);
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
        ASSERT_TRUE(home_.Usable());
        std::string out;
        ASSERT_EQ(home_.Run("--import", ReadFixture("openpgp/alice.sec.asc"), out), 0);
    }
    void TearDown() override
    {
        if (!outputs_.empty()) {
            EXPECT_EQ(qeltest::ParseWithPythonEmail(outputs_), "");
        }
        parsed_.clear();
        keys_.reset();
        if (context_)
            QELFreeContext(context_);
    }

    // The shape secured through the pipeline, parsed again.
    QELMailMessage* Secure(ShapeKind kind, bool encrypt, bool sign)
    {
        const qeltest::PipelineOutcome outcome =
            SecureShape(context_, kind, keys_->Set({keys_->alice}), keys_->alice, encrypt, sign);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.encryptChanged);
        outputs_.push_back(outcome.output);
        parsed_.push_back(encrypttest::Parse(context_, outcome.output));
        return parsed_.back().get();
    }

    // Python's view: each part's type, file name and transfer encoding (the
// final pass leaves 7bit unlabelled and sends 8-bit text quoted-printable).
    std::string Structure(const std::string& message)
    {
        static const char kProgram[] = R"(import email, email.policy, sys
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
for p in m.walk():
    print(p.get_content_type(), p.get_filename(), p.get('Content-Transfer-Encoding'))
)";
        std::string output;
        EXPECT_EQ(qeltest::RunPython(kProgram, message, output), 0);
        return output;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    mailpeers::PeerHome home_;
    std::vector<std::string> outputs_;
    std::vector<MessagePtr> parsed_;
};

QELMailPart* Child(QELMailPart* part, u32 index)
{
    return QELMailPeekPartMultipartSubPart(part, index);
}

// Each armored text body decrypts to its text; the armor names the charset.
TEST_F(PartitionedInterop, ArmoredBodiesDecryptToTheirText)
{
    QELMailPart* latin1 = Child(QELMailPeekMessageTopPart(Secure(ShapeKind::TextAndReport, true, false)), 0);
    QELMailPart* utf8 =
        Child(Child(QELMailPeekMessageTopPart(Secure(ShapeKind::AlternativeAndAttachments, true, true)), 0), 0);
    const struct {
        QELMailPart* part;
        const char* text;
        const char* charset;
    } bodies[] = {{latin1, kLatin1Text, "Charset: iso-8859-1\r\n"}, {utf8, kUTF8Text, "Charset: utf-8\r\n"}};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.charset);
        const std::string armored = DecodedBody(body.part);
        EXPECT_NE(armored.find(body.charset), std::string::npos) << armored;
        home_.Write("body.asc", armored);
        std::string out;
        ASSERT_EQ(home_.Shell("gpg --batch --yes --output body --decrypt body.asc", out), 0);
        EXPECT_EQ(home_.Read("body"), body.text);
    }
    EXPECT_EQ(Structure(outputs_[0]), "multipart/mixed None None\n"
                                      "text/plain None None\n"
                                      "application/octet-stream Attachment1.qel None\n");
}

// The attachments come back under their inner names, compressed; the HTML
// body decrypts to the HTML.
TEST_F(PartitionedInterop, EncryptedFilesRestoreUnderTheirInnerNames)
{
    QELMailPart* top = QELMailPeekMessageTopPart(Secure(ShapeKind::TextAndReport, true, true));
    home_.Write("Attachment1.qel", DecodedBody(Child(top, 1)));
    std::string out;
    ASSERT_EQ(home_.Shell("gpg --batch --yes --use-embedded-filename --decrypt Attachment1.qel", out), 0);
    EXPECT_EQ(home_.Read("report.pdf"), kReportBytes);
    ASSERT_EQ(home_.Shell("gpg --batch --list-packets Attachment1.qel", out), 0);
    EXPECT_NE(out.find("name=\"report.pdf\""), std::string::npos) << out;
    EXPECT_NE(out.find(":compressed packet: algo=1"), std::string::npos) << out;

    top = QELMailPeekMessageTopPart(Secure(ShapeKind::AlternativeAndAttachments, true, false));
    const struct {
        QELMailPart* part;
        const char* literal;
    } inner[] = {{Child(top, 1), "name=\"notes\""}, {Child(top, 2), "name=\"photo.jpg\""}};
    for (const auto& file : inner) {
        SCOPED_TRACE(file.literal);
        home_.Write("file.qel", DecodedBody(file.part));
        ASSERT_EQ(home_.Shell("gpg --batch --list-packets file.qel", out), 0);
        EXPECT_NE(out.find(file.literal), std::string::npos) << out;
    }
    QELMailPart* html = Child(Child(top, 0), 1);
    EXPECT_EQ(FileName(html), "QELexch.htm.qel");
    home_.Write("QELexch.htm.qel", DecodedBody(html));
    ASSERT_EQ(home_.Shell("gpg --batch --yes --output page --decrypt QELexch.htm.qel", out), 0);
    EXPECT_EQ(home_.Read("page"), kHTMLText);
    EXPECT_EQ(Structure(outputs_[1]), "multipart/mixed None None\n"
                                      "multipart/mixed None None\n"
                                      "text/plain None None\n"
                                      "application/octet-stream QELexch.htm.qel None\n"
                                      "application/octet-stream Attachment1.qel None\n"
                                      "application/octet-stream Attachment2.qel None\n"
                                      "application/octet-stream Message2.qel None\n"
                                      "application/octet-stream QELexch-2.htm.qel None\n");
}

// Signing only: every clear-signed body and every detached signature
// verifies in gpg over what a reader sees.
TEST_F(PartitionedInterop, SignaturesVerifyInGpg)
{
    for (const ShapeKind kind : {ShapeKind::TextAndReport, ShapeKind::ClearSignLines}) {
        SCOPED_TRACE(ShapeName(kind));
        QELMailPart* top = QELMailPeekMessageTopPart(Secure(kind, false, true));
        ASSERT_EQ(QELMailGetPartMultipartCount(top), 3u);
        const std::string clear = DecodedBody(Child(top, 0));
        home_.Write("body.asc", clear);
        std::string out;
        EXPECT_EQ(home_.Shell("gpg --batch --status-fd 1 --verify body.asc", out), 0) << clear;
        EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
        ASSERT_EQ(home_.Shell("gpg --batch --yes --output body --decrypt body.asc", out), 0);
        // gpg writes the signed text: trailing blanks are not part of it.
        EXPECT_EQ(home_.Read("body"), kind == ShapeKind::TextAndReport
                                          ? std::string(kLatin1Text) + "\r\n"
                                          : std::string("-dash first\r\nFrom here\r\ntrailing blanks\r\nsp\xc3\xa4t\r\n"));
        EXPECT_NE(clear.find(kind == ShapeKind::TextAndReport ? "\r\nCaf\xe9 at noon.\r\n" : "\r\n- -dash first\r\n"),
                  std::string::npos)
            << clear;
        EXPECT_EQ(FileName(Child(top, 2)), "report.pdf.sig");
        home_.Write("report.pdf", DecodedBody(Child(top, 1)));
        home_.Write("report.pdf.sig", DecodedBody(Child(top, 2)));
        EXPECT_EQ(home_.Shell("gpg --batch --status-fd 1 --verify report.pdf.sig report.pdf", out), 0);
        EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
    }
    EXPECT_EQ(Structure(outputs_[0]), "multipart/mixed None None\n"
                                      "text/plain None QUOTED-PRINTABLE\n"
                                      "application/pdf report.pdf base64\n"
                                      "application/octet-stream report.pdf.sig None\n");
}

// A winmail.dat's attachments come out encrypted once each, and gpg
// restores every one under its own name.
TEST_F(PartitionedInterop, WinmailAttachmentsRestoreInGpg)
{
    QELMailPart* top = QELMailPeekMessageTopPart(Secure(ShapeKind::TNEFTextReport, true, true));
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 5u);
    EXPECT_EQ(outputs_.back().find("winmail.dat"), std::string::npos);
    EXPECT_EQ(outputs_.back().find("a,b,c"), std::string::npos);
    const struct {
        u32 index;
        const char* inner;
        const std::string& bytes;
    } files[] = {{0, "QELexch.rtf", kTNEFRTF}, {1, "scan.pdf", kTNEFScan}, {2, "figures.csv", kTNEFSheet},
                 {4, "report.pdf", kReportBytes}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.inner);
        home_.Write("file.qel", DecodedBody(Child(top, file.index)));
        std::string out;
        ASSERT_EQ(home_.Shell("gpg --batch --yes --use-embedded-filename --decrypt file.qel", out), 0);
        EXPECT_EQ(home_.Read(file.inner), file.bytes);
    }
}

// Every shape, in each mode, is mail Python reads (checked at teardown).
TEST_F(PartitionedInterop, EveryShapeParsesInPython)
{
    for (const ShapeKind kind : kAllShapes) {
        for (const bool encrypt : {false, true}) {
            SCOPED_TRACE(std::string(ShapeName(kind)) + (encrypt ? ", encrypted" : ", signed"));
            Secure(kind, encrypt, true);
        }
    }
}

} // namespace
