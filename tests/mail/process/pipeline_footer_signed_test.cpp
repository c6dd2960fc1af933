// Signatures a reader still checks survive the annotation and footer steps:
// a received multipart/signed the library leaves in place takes neither
// lines nor footer, and a clear-signed body takes a footer in its own
// charset; gpg verifies both afterwards.
#include "harness/gpg_keyring.h"
#include "mail/annotate/annotation_records.h"
#include "mail/annotate/part_annotation.h"
#include "mail/part_tree_fixture.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"
#include "support/external_tool.h"

#include <gmock/gmock.h>

#include <string>

namespace qeltest {
namespace {

constexpr char kEntity[] = "Content-Type: text/plain; charset=utf-8\r\n"
                           "\r\n"
                           "Signed words.\r\n";

std::string CRLF(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

class PipelineFooterSignedInterop : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf", kPython);
        ASSERT_TRUE(gpg_.Usable());
        fingerprint_ = gpg_.MakeKey({"Alice <alice@example.com>"});
        ASSERT_FALSE(fingerprint_.empty());
    }

    // The part at `path` of a written message: its full form, or with
    // `body` its transfer-decoded body.
    std::string Part(const std::string& message, const std::string& path, bool body)
    {
        QELMailMessage* tree = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(message.data()),
                                            static_cast<u32>(message.size()), nullptr, 1, &tree),
                  0);
        const u8* data = nullptr;
        u32 length = 0;
        QELMailPart* part = PartAt(tree, path);
        EXPECT_EQ(body ? QELMailPeekPartData(part, 1, &data, &length) : QELMailPeekPartFullCache(part, &data, &length),
                  0);
        std::string out = data ? std::string(reinterpret_cast<const char*>(data), length) : "";
        QELMailDeleteMessage(tree);
        return out;
    }

    GpgKeyring gpg_;
    std::string fingerprint_;
};

TEST_F(PipelineFooterSignedInterop, ReceivedMultipartSignedIsLeftAsItIs)
{
    const std::string signature = CRLF(gpg_.DetachSign(fingerprint_, kEntity));
    ASSERT_THAT(signature, ::testing::HasSubstr("-----BEGIN PGP SIGNATURE-----"));
    // A signature protocol the library does not verify: the part stays.
    const std::string input = "From: Alice <alice@example.com>\r\n"
                              "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
                              "\r\n"
                              "--outer\r\n"
                              "Content-Type: text/plain\r\n"
                              "\r\n"
                              "decrypted text\r\n"
                              "--outer\r\n"
                              "Content-Type: multipart/signed; protocol=\"application/x-other-signature\"; "
                              "boundary=\"sig\"\r\n"
                              "\r\n"
                              "--sig\r\n" +
                              std::string(kEntity) +
                              "\r\n--sig\r\n"
                              "Content-Type: application/x-other-signature\r\n"
                              "\r\n" +
                              signature + "\r\n--sig--\r\n--outer--\r\n";
    const ScopedProcessSteps steps({.decryptAndVerify = &DecryptFirstPart});
    const PipelineOutcome outcome = Run({.message = input,
                                         .decryptKeyDB = AliceKeyDB(),
                                         .annotationLevel = 1,
                                         .addFooter = true,
                                         .textFooter = "-- \r\nfooter"});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.footerAdded);
    EXPECT_THAT(Part(outcome.output, "0", true), ::testing::HasSubstr("* QEL Decrypted Message"));
    EXPECT_THAT(Part(outcome.output, "0", true), ::testing::HasSubstr("-- \r\nfooter"));
    const std::string signedChild = Part(outcome.output, "1.0", false);
    EXPECT_EQ(signedChild, kEntity);
    EXPECT_TRUE(gpg_.VerifyDetached(signature, signedChild));
}

TEST_F(PipelineFooterSignedInterop, ClearSignedBodyKeepsItsCharsetUnderAFooter)
{
    const std::string text = "Caf\xE9 au lait.\r\n";
    const std::string clearSigned = CRLF(gpg_.ClearSign(fingerprint_, text));
    ASSERT_THAT(clearSigned, ::testing::HasSubstr("-----BEGIN PGP SIGNED MESSAGE-----"));
    const std::string input = "From: Alice <alice@example.com>\r\n"
                              "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n"
                              "\r\n" +
                              clearSigned;
    const PipelineOutcome outcome =
        Run({.message = input, .addFooter = true, .textFooter = "\xE2\x82\xAC \xE2\x80\x94 gr\xC3\xBC\xC3\x9F" "e"});
    ASSERT_EQ(outcome.error, 0);
    ASSERT_TRUE(outcome.footerAdded);
    const std::string body = Part(outcome.output, "top", true);
    EXPECT_EQ(body, clearSigned + "\r\n  gr\xFC\xDF" "e");
    std::string out;
    EXPECT_EQ(gpg_.Run("--verify", body, out), 0) << body;
}

} // namespace
} // namespace qeltest
