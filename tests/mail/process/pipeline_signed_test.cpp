// Received signatures survive the final re-encoding: a multipart/signed made
// by gpg (OpenPGP/MIME) or by the openssl command (S/MIME), whose signed
// first child has an 8-bit body, sits in a multipart/mixed whose other part
// a step changes. The signed child comes out byte for byte, and the same
// tools still verify it; through the mail library and through a MsgWorkOnly
// context alike.
#include "support/external_tool.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <gmock/gmock.h>

namespace qeltest {
namespace {

// The signed entity: its body is 8-bit and so not fit for transport as it is.
constexpr char kEntity[] = "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n"
                           "\r\n"
                           "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, signed as it stands.\r\n";

std::string InMixed(const std::string& signedPart)
{
    return "From: Alice <alice@example.com>\r\n"
           "To: Bob <bob@example.com>\r\n"
           "Subject: Signed inside mixed\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
           "\r\n"
           "--outer\r\n" +
           signedPart +
           "\r\n--outer\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "A note beside the signed part.\r\n"
           "--outer--\r\n";
}

// A footer step that changes only the second part of the multipart/mixed.
QELError sChangeSecondPart(QELContext* context, QELMailMessage* message, const u8*, u32, const u8*, u32)
{
    QELMailPart* note = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message), 1);
    static const char kLine[] = "A line added by a step.\r\n";
    return QELMailAppendLeafPartDataCopy(context, note, reinterpret_cast<u8*>(const_cast<char*>(kLine)),
                                         sizeof kLine - 1, kQELIOVecReference, nullptr, nullptr, 1);
}

class PipelineSignedInterop : public PipelineRoadTest {
protected:
    // The message through the pipeline with the changing step.
    std::string Process(const std::string& message)
    {
        const ScopedProcessSteps steps({.addTrailer = &sChangeSecondPart});
        const PipelineOutcome outcome = Run({.message = message, .addFooter = true, .textFooter = "unused"});
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed);
        EXPECT_THAT(outcome.output, ::testing::HasSubstr("A line added by a step."));
        return outcome.output;
    }

    // The full form of the part at `path` (child indexes from the top).
    std::string Child(const std::string& message, std::initializer_list<u32> path)
    {
        QELMailMessage* tree = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(message.data()),
                                            static_cast<u32>(message.size()), nullptr, 1, &tree),
                  0);
        QELMailPart* part = QELMailPeekMessageTopPart(tree);
        for (u32 index : path)
            part = QELMailPeekPartMultipartSubPart(part, index);
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartFullCache(part, &data, &length), 0);
        std::string full = data ? std::string(reinterpret_cast<const char*>(data), length) : "";
        QELMailDeleteMessage(tree);
        return full;
    }
};

TEST_P(PipelineSignedInterop, OpenPGPSignatureOverAnEightBitPartStillVerifies)
{
    QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
    GpgKeyring gpg;
    ASSERT_TRUE(gpg.Usable());
    const std::string fingerprint = gpg.MakeKey({"Alice <alice@example.com>"});
    ASSERT_FALSE(fingerprint.empty());
    const std::string signature = gpg.DetachSign(fingerprint, kEntity);
    ASSERT_THAT(signature, ::testing::HasSubstr("-----BEGIN PGP SIGNATURE-----"));
    const std::string input = InMixed("Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
                                      "\tprotocol=\"application/pgp-signature\"; boundary=\"sig\"\r\n"
                                      "\r\n"
                                      "--sig\r\n" +
                                      std::string(kEntity) +
                                      "\r\n--sig\r\n"
                                      "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
                                      "\r\n" +
                                      signature + "\r\n--sig--\r\n");
    ASSERT_EQ(Child(input, {0, 0}), kEntity);

    const std::string output = Process(input);
    const std::string signedChild = Child(output, {0, 0});
    EXPECT_EQ(signedChild, kEntity);
    EXPECT_TRUE(gpg.VerifyDetached(signature, signedChild));
}

TEST_P(PipelineSignedInterop, SMIMESignatureOverAnEightBitPartStillVerifies)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    const std::string data = QEL_TEST_DATA_DIR "/smime/";
    std::string signedMessage;
    ASSERT_EQ(RunTool("openssl smime -sign -signer '" + data + "alice_rsa.pem' -inkey '" + data +
                          "alice_rsa.key' -crlfeol 2>/dev/null",
                      kEntity, signedMessage),
              0);
    ASSERT_THAT(signedMessage, ::testing::HasSubstr("multipart/signed"));
    const std::string input = InMixed(signedMessage);
    ASSERT_EQ(Child(input, {0, 0}), kEntity);

    const std::string output = Process(input);
    EXPECT_EQ(Child(output, {0, 0}), kEntity);
    const std::string signedPart = Child(output, {0});
    // openssl writes the signature's Base64 with bare LF: a host's message
    // of mixed line ends comes back with CR LF throughout, the signed
    // content untouched.
    const std::string given = Child(input, {0});
    std::string expected;
    for (size_t i = 0; i < given.size(); ++i) {
        if (!ThroughMailLibrary() && given[i] == '\n' && (i == 0 || given[i - 1] != '\r'))
            expected += '\r';
        expected += given[i];
    }
    EXPECT_EQ(signedPart, expected);
    std::string content;
    EXPECT_EQ(RunTool("openssl smime -verify -noverify 2>/dev/null", signedPart, content), 0);
    EXPECT_THAT(content, ::testing::HasSubstr("signed as it stands"));
}

QEL_PIPELINE_ON_BOTH_ROADS(PipelineSignedInterop);

} // namespace
} // namespace qeltest
