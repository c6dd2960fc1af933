// Files that gpg encrypted or signed, attached to a message, decrypt and
// verify back to their bytes: armored and binary files with and without a
// name inside, detached signatures binary and armored, and a text
// attachment holding an armored block.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/decrypt/decrypt_message.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include "mail/annotate/part_annotation.h"
#include "mail/codec/base64.h"
#include "mail/tree/mail_annotation.h"
#include "mail/walk/part_predicates.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using encrypttest::DecodedBody;
using encrypttest::EncryptKeys;
using encrypttest::FileName;
using encrypttest::ReadFixture;
using encrypttest::TypeOf;

constexpr char kGpg[] = "gpg --batch --yes --trust-model always ";

std::string sPDF()
{
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 700; ++i)
        pdf += static_cast<char>((i * 13) & 0xFF);
    return pdf + "\n%%EOF\n";
}

std::string sBase64(const std::string& data)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), 1, &text,
                                  &length),
              0);
    std::string out(text != nullptr ? text : "", length);
    std::free(text);
    return out.ends_with("\r\n") ? out : out + "\r\n";
}

std::string sFile(const std::string& type, const std::string& name, const std::string& bytes)
{
    return "Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + sBase64(bytes);
}

std::string sMixed(const std::vector<std::string>& parts)
{
    std::string out = "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                      "--m\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nAttached.\r\n";
    for (const std::string& part : parts)
        out += "--m\r\n" + part;
    return out + "--m--\r\n";
}

void sLeaves(QELMailPart* part, std::vector<QELMailPart*>& out)
{
    if (QELMailIsPartMultipart(part)) {
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            sLeaves(QELMailPeekPartMultipartSubPart(part, i), out);
    } else {
        out.push_back(part);
    }
}

class FileDecryptInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
        ASSERT_TRUE(home_.Usable());
        std::string out;
        ASSERT_EQ(home_.Run("--import", ReadFixture("openpgp/alice.sec.asc"), out), 0);
        home_.Write("x.pdf", sPDF());
        home_.Write("y.pdf", sPDF());
    }
    void TearDown() override
    {
        keys_.reset();
        if (context_)
            QELFreeContext(context_);
    }

    std::string Shell(const std::string& command, const std::string& input = "")
    {
        std::string out;
        EXPECT_EQ(home_.Shell(command, out, input), 0) << command;
        return out;
    }

    // The message decrypted and verified; its leaves after the body.
    std::vector<QELMailPart*> Run(const std::string& message)
    {
        parsed_ = encrypttest::Parse(context_, message);
        EXPECT_TRUE(parsed_);
        if (!parsed_)
            return {};
        QELMailDecryptAndVerifyOptions options{};
        options.keyDB = QELPeekKeyDBObjKeyDB(keys_->alice);
        options.skipSpoofDetection = 1;
        QELMailDecryptAndVerifyResult result{};
        EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, parsed_.get(), &options, nullptr, &result), 0);
        EXPECT_TRUE(result.changed);
        EXPECT_EQ(result.deferredError, 0);
        std::vector<QELMailPart*> leaves;
        sLeaves(QELMailPeekMessageTopPart(parsed_.get()), leaves);
        EXPECT_FALSE(leaves.empty());
        if (!leaves.empty())
            leaves.erase(leaves.begin());
        return leaves;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    mailpeers::PeerHome home_;
    encrypttest::MessagePtr parsed_;
};

// gpg's files under the names a reader expects: the literal name inside
// wins, else the attachment's name without ".asc" or ".qel".
TEST_F(FileDecryptInterop, GpgEncryptedFilesDecryptToTheirBytes)
{
    const std::string encrypt = std::string(kGpg) + "-r alice@example.com -o - ";
    const struct {
        const char* name;
        std::string part;
        const char* fileName;
    } cases[] = {
        {"armored file", sFile("application/octet-stream", "x.pdf.asc", Shell(encrypt + "--armor --encrypt x.pdf")),
         "x.pdf"},
        {"binary from standard input", sFile("application/octet-stream", "x.pdf.qel",
                                             Shell(encrypt + "--encrypt", sPDF())),
         "x.pdf"},
        {"binary of the file y.pdf", sFile("application/octet-stream", "x.pdf.qel", Shell(encrypt + "--encrypt y.pdf")),
         "y.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QELMailPart*> files = Run(sMixed({c.part}));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(FileName(files[0]), c.fileName);
        EXPECT_EQ(DecodedBody(files[0]), sPDF());
        EXPECT_TRUE(QELMailIsAnnotationEncrypted(QELMailPeekPartAnnotation(files[0], 1)));
    }
}

TEST_F(FileDecryptInterop, GpgDetachedSignaturesVerifyTheirFiles)
{
    const std::string sign = std::string(kGpg) + "-u alice@example.com -o - --detach-sign ";
    for (const char* armor : {"", "--armor "}) {
        SCOPED_TRACE(*armor ? "armored" : "binary");
        const std::string signature = Shell(sign + armor + "x.pdf");
        const std::vector<QELMailPart*> files = Run(
            sMixed({sFile("application/pdf", "x.pdf", sPDF()), sFile("application/octet-stream", "x.pdf.sig", signature)}));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(FileName(files[0]), "x.pdf");
        EXPECT_EQ(TypeOf(files[0]), "application/pdf");
        EXPECT_EQ(DecodedBody(files[0]), sPDF());
        const QELMailAnnotation* result = QELMailPeekPartAnnotation(files[0], 1);
        EXPECT_TRUE(QELMailIsAnnotationSigned(result));
        EXPECT_TRUE(QELMailIsAnnotationVerified(result));
    }
}

TEST_F(FileDecryptInterop, TextAttachmentWithAGpgBlockDecryptsInPlace)
{
    const std::string block =
        Shell(std::string(kGpg) + "-r alice@example.com -o - --armor --encrypt", "the notes\n");
    const std::vector<QELMailPart*> files = Run(sMixed({sFile("text/plain; charset=us-ascii", "notes.txt", block)}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FileName(files[0]), "notes.txt");
    EXPECT_EQ(TypeOf(files[0]), "text/plain");
    EXPECT_EQ(DecodedBody(files[0]), "the notes\n");
    EXPECT_TRUE(QELMailIsAnnotationEncrypted(QELMailPeekPartAnnotation(files[0], 1)));
}

} // namespace
