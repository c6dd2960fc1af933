// The integrity header against GnuPG: gpg verifies the MIC we write as a
// binary detached SHA-256 signature over the trimmed top part, a detached
// signature gpg makes verifies through our check when folded into the
// header, and messages gpg signs, clear-signs or encrypts with the key
// never count as a MIC.
#include "mail/annotate/spoof_defence.h"
#include "mail/annotate/spoof_mic_check.h"

#include "core/text/buffer_scan.h"
#include "mail/annotate/mic_keys.h"
#include "mail/codec/base64.h"
#include "harness/gpg_keyring.h"
#include "mail/mail_tree_fixture.h"
#include "mail/tree/mail_headers.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qeltest {
namespace {

constexpr char kAliceFingerprint[] = "9115AC285D1F986FBC38968D5BCE315010F646BA";
constexpr char kMessage[] =
    "From: alice@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "* QEL Signed\r\n"
    "--b--\r\n\r\n";

class SpoofMICInterop : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        ASSERT_TRUE(gpg_.Usable());
        std::string output;
        ASSERT_EQ(gpg_.Run("--import", ReadOpenPGPFixture("alice.sec.asc"), output), 0);
        alice_ = ImportSecretFixture(context_, "alice.sec.asc");
        ASSERT_NE(alice_, nullptr);
        key_ = FirstKeyOf(alice_);
    }
    void TearDown() override
    {
        QELFreeKeyDB(alice_);
        MailTreeTest::TearDown();
    }

    static std::string TopPartTrimmed(QELMailMessage* message)
    {
        const std::string full = WrittenPart(QELMailPeekMessageTopPart(message));
        const u8* text = reinterpret_cast<const u8*>(full.data());
        u32 length = static_cast<u32>(full.size());
        QELMailTrimWhitespace(&text, &length);
        return std::string(reinterpret_cast<const char*>(text), length);
    }

    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream file(path, std::ios::binary);
        file << bytes;
        ASSERT_TRUE(file);
    }

    // Base64 folded in a way of the test's own: 64 characters a line,
    // continued with a blank.
    static std::string FoldedHeader(const std::string& bytes)
    {
        char* text = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 0,
                                      &text, &length),
                  0);
        const std::string base64(text, length);
        std::free(text);
        std::string header = "X-QEL-Tesserand-MIC:";
        for (size_t at = 0; at < base64.size(); at += 64)
            header += (at ? "\r\n " : " ") + base64.substr(at, 64);
        return header + "\r\n";
    }

    GpgKeyring gpg_;
    TempDir files_;
    QELKeyDB* alice_ = nullptr;
    QELKeyDBObj* key_ = nullptr;
};

TEST_F(SpoofMICInterop, GpgVerifiesOurMIC)
{
    MailMessagePtr message = Build(kMessage);
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    // Unfold and decode the header as it was written.
    MailMessagePtr reread = Build(Written(message.get()));
    const char* value = QELMailPeekHeaderValue(QELMailPeekMessageHeaders(reread.get()), kQELMailMICHeaderName);
    ASSERT_NE(value, nullptr);
    u8* signature = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailBase64Decode(value, static_cast<u32>(std::strlen(value)), &signature, &length), 0);
    WriteFile(files_.File("mic.sig"), std::string(reinterpret_cast<char*>(signature), length));
    std::free(signature);
    WriteFile(files_.File("toppart.txt"), TopPartTrimmed(reread.get()));

    std::string output;
    EXPECT_EQ(gpg_.Run("--status-fd 1 --verify '" + files_.File("mic.sig") + "' '" + files_.File("toppart.txt") + "'",
                       "", output),
              0);
    EXPECT_NE(output.find("[GNUPG:] GOODSIG 5BCE315010F646BA"), std::string::npos) << output;
    ASSERT_EQ(gpg_.Run("--list-packets '" + files_.File("mic.sig") + "'", "", output), 0);
    EXPECT_NE(output.find(":signature packet:"), std::string::npos) << output;
    EXPECT_NE(output.find("sigclass 0x00"), std::string::npos) << output;
    EXPECT_NE(output.find("digest algo 8"), std::string::npos) << output;
    EXPECT_EQ(output.find(":literal data packet:"), std::string::npos) << output;
}

TEST_F(SpoofMICInterop, GpgDetachedSignatureVerifiesOnlyOverTheSameTopPart)
{
    MailMessagePtr message = Build(kMessage);
    std::string signature;
    ASSERT_EQ(gpg_.Run(std::string("--local-user ") + kAliceFingerprint + " --detach-sign",
                       TopPartTrimmed(message.get()), signature),
              0);
    ASSERT_FALSE(signature.empty());
    ASSERT_NE(signature[0], '-');  // binary, not armored
    const std::string header = FoldedHeader(signature);
    u8 verified = 0;
    MailMessagePtr signedMessage = Build(header + kMessage);
    EXPECT_EQ(QELMailAlreadySpoofDetected(context_, signedMessage.get(), key_, &verified), 0);
    EXPECT_EQ(verified, 1);

    std::string changed = header + kMessage;
    changed.replace(changed.find("Signed"), 6, "signed");
    MailMessagePtr changedMessage = Build(changed);
    verified = 9;
    QELMailAlreadySpoofDetected(context_, changedMessage.get(), key_, &verified);
    EXPECT_EQ(verified, 0);
}

TEST_F(SpoofMICInterop, GpgMessagesWithTheKeyNeverCount)
{
    MailMessagePtr message = Build(kMessage);
    const std::string top = TopPartTrimmed(message.get());
    struct Case {
        const char* name;
        std::string arguments;
        std::string input;
    } const cases[] = {
        {"signed, another text", std::string("--local-user ") + kAliceFingerprint + " --sign", "another text"},
        {"signed, this very text", std::string("--local-user ") + kAliceFingerprint + " --sign", top},
        {"clear-signed", std::string("--local-user ") + kAliceFingerprint + " --clearsign", "another text\n"},
        {"encrypted to the key",
         std::string("--trust-model always --recipient ") + kAliceFingerprint + " --encrypt", "another text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        ASSERT_EQ(gpg_.Run(c.arguments, c.input, bytes), 0);
        MailMessagePtr forged = Build(FoldedHeader(bytes) + kMessage);
        u8 verified = 9;
        QELMailAlreadySpoofDetected(context_, forged.get(), key_, &verified);
        EXPECT_EQ(verified, 0);
        SpoofDetectSigVerifyData seen;
        QELMailVerifySpoofSignatureInt(context_, reinterpret_cast<const u8*>(bytes.data()),
                                       static_cast<u32>(bytes.size()), reinterpret_cast<const u8*>(top.data()),
                                       static_cast<u32>(top.size()), key_, &verified, &seen);
        EXPECT_EQ(verified, 0);
        EXPECT_EQ(seen.goodSignatures, 0u);
        EXPECT_EQ(seen.eventTypes & ((1u << kQELEvent_Decryption) | (1u << kQELEvent_Passphrase)), 0u);
    }
}

} // namespace
} // namespace qeltest
