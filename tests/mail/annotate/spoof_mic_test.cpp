// The integrity header: what it signs, how it is folded, what verifies and
// what never does (other keys, garbage, and signed, clear-signed or
// encrypted messages in the header, which must not even be decrypted), and
// several threads signing and checking with one key.
#include "mail/annotate/spoof_defence.h"
#include "mail/annotate/spoof_mic_check.h"

#include "core/text/buffer_scan.h"
#include "mail/annotate/mic_keys.h"
#include "mail/codec/base64.h"
#include "mail/mail_tree_fixture.h"
#include "mail/tree/mail_headers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {
namespace {

constexpr char kMessage[] =
    "From: alice@example.com\r\n"
    "Subject: integrity\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "* QEL Signed by the system itself\r\n"
    "--b--\r\n";

std::string Base64(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 0, &text,
                                  &length),
              0);
    std::string out(text ? text : "", length);
    std::free(text);
    return out;
}

class SpoofMIC : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        alice_ = ImportSecretFixture(context_, "alice.sec.asc");
        dave_ = ImportSecretFixture(context_, "dave.sec.asc");
        ASSERT_NE(alice_, nullptr);
        ASSERT_NE(dave_, nullptr);
        key_ = FirstKeyOf(alice_);
    }
    void TearDown() override
    {
        QELFreeKeyDB(alice_);
        QELFreeKeyDB(dave_);
        MailTreeTest::TearDown();
    }

    // The text a MIC covers: the top part's full form, trimmed.
    static std::string SignedText(QELMailMessage* message)
    {
        std::string full = WrittenPart(QELMailPeekMessageTopPart(message));
        const u8* text = reinterpret_cast<const u8*>(full.data());
        u32 length = static_cast<u32>(full.size());
        QELMailTrimWhitespace(&text, &length);
        return std::string(reinterpret_cast<const char*>(text), length);
    }

    // 1 verified, 0 not, -1 an error of the check.
    int Check(QELMailMessage* message, QELKeyDBObj* key)
    {
        u8 verified = 9;
        const QELError error = QELMailAlreadySpoofDetected(context_, message, key, &verified);
        EXPECT_NE(verified, 9);
        if (error) {
            EXPECT_EQ(verified, 0);
        }
        return error ? -1 : verified;
    }

    MailMessagePtr WithHeader(const std::string& value, const std::string& body = kMessage)
    {
        MailMessagePtr message = Build("X-QEL-Tesserand-MIC: " + value + "\r\n" + body);
        EXPECT_TRUE(message);
        return message;
    }

    QELKeyDB* alice_ = nullptr;
    QELKeyDB* dave_ = nullptr;
    QELKeyDBObj* key_ = nullptr;
};

TEST_F(SpoofMIC, RoundTripCoversTheTopPartOnly)
{
    MailMessagePtr message = Build(kMessage);
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    EXPECT_EQ(Check(message.get(), key_), 1);

    // Message headers are not covered.
    ASSERT_EQ(QELMailSetHeaderValue(context_, QELMailPeekMessageHeaders(message.get()), "Subject", "changed", 0), 0);
    ASSERT_EQ(QELMailSetHeaderValue(context_, QELMailPeekMessageHeaders(message.get()), "X-Added", "yes", 1), 0);
    EXPECT_EQ(Check(message.get(), key_), 1);
    // The written message verifies again when read back.
    MailMessagePtr reread = Build(Written(message.get()));
    EXPECT_EQ(Check(reread.get(), key_), 1);

    // One byte of the top part's body, or of its own headers, is.
    std::string changed = Written(message.get());
    changed.replace(changed.find("by the system"), 2, "By");
    EXPECT_EQ(Check(Build(changed).get(), key_), 0);
    changed = Written(message.get());
    changed.replace(changed.find("text/plain"), 10, "text/PLAIN");
    EXPECT_EQ(Check(Build(changed).get(), key_), 0);

    // White space at either end of the top part is not.
    const std::string leaf = "From: a@example.com\r\n\r\n  \r\n\tbody\r\n";
    message = Build(leaf);
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    const std::string value = QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message.get()), kQELMailMICHeaderName);
    EXPECT_EQ(Check(WithHeader(value, "From: a@example.com\r\n\r\nbody \r\n\r\n\r\n").get(), key_), 1);
    EXPECT_EQ(Check(WithHeader(value, "From: a@example.com\r\n\r\nbody.\r\n").get(), key_), 0);
}

TEST_F(SpoofMIC, HeaderIsFoldedAt74ThenAt73AfterTheTab)
{
    MailMessagePtr message = Build(kMessage);
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    // A second MIC replaces the first.
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    const std::string written = Written(message.get());
    const size_t start = written.find("X-QEL-Tesserand-MIC: ");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(written.find("X-QEL-Tesserand-MIC", start + 1), std::string::npos);
    std::vector<std::string> lines;
    size_t at = start;
    do {
        const size_t end = written.find("\r\n", at);
        lines.push_back(written.substr(at, end - at));
        at = end + 2;
    } while (written[at] == '\t');
    ASSERT_GE(lines.size(), 3u);  // an Ed25519 signature: about 160 characters
    EXPECT_EQ(lines[0].size(), 74u);
    std::string base64 = lines[0].substr(21);
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i][0], '\t');
        if (i + 1 < lines.size())
            EXPECT_EQ(lines[i].size(), 74u) << i;
        else
            EXPECT_LE(lines[i].size(), 74u);
        base64 += lines[i].substr(1);
    }
    EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Unfolded, it is the signature of the signed text.
    u8* signature = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailBase64Decode(base64.data(), static_cast<u32>(base64.size()), &signature, &length), 0);
    const std::string text = SignedText(message.get());
    u8 verified = 0;
    EXPECT_EQ(QELMailVerifySpoofSignatureInt(context_, signature, length, reinterpret_cast<const u8*>(text.data()),
                                             static_cast<u32>(text.size()), key_, &verified, nullptr),
              0);
    EXPECT_EQ(verified, 1);
    std::free(signature);
}

TEST_F(SpoofMIC, OnlyADetachedSignatureByTheKeyOverThisTopPartVerifies)
{
    const MailMessagePtr plain = Build(kMessage);
    const std::string text = SignedText(plain.get());
    const std::string other = "another text the key once signed";
    QELKeyDBObj* dave = FirstKeyOf(dave_);
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        bool encodedByTest;  // the header holds these bytes in Base64, else as they are
        int expected;        // 1 verified, 0 not, -1 either an error or not
    } const cases[] = {
        {"detached by the key", [&] { return DetachedSignature(context_, key_, text); }, true, 1},
        {"detached by another key", [&] { return DetachedSignature(context_, dave, text); }, true, 0},
        {"detached over another text", [&] { return DetachedSignature(context_, key_, other); }, true, 0},
        {"garbage Base64", [] { return std::string("!!!! not ** base64 ()"); }, false, -1},
        {"Base64 of garbage", [] { return std::string("hello, world, this is no signature"); }, true, -1},
        {"empty", [] { return std::string(); }, false, -1},
        // A signed message verifies over its own text: never a MIC.
        {"attached signed by the key",
         [&] { return EncodeWith(context_, other, QELOSignWithKey(key_, QELOLastOption)); }, true, -1},
        {"attached signed over this very text",
         [&] { return EncodeWith(context_, text, QELOSignWithKey(key_, QELOLastOption)); }, true, -1},
        {"clear-signed by the key",
         [&] { return EncodeWith(context_, other, QELOClearSign(1), QELOSignWithKey(key_, QELOLastOption)); }, true,
         -1},
        // The key's secret part must not decrypt anything here.
        {"encrypted to the key", [&] { return EncodeWith(context_, other, QELOEncryptToKeyDBObj(key_)); }, true, -1},
        {"encrypted to and signed by the key",
         [&] {
             return EncodeWith(context_, other, QELOEncryptToKeyDBObj(key_), QELOSignWithKey(key_, QELOLastOption));
         },
         true, -1},
        {"one good and one bad signature packet",
         [&] { return DetachedSignature(context_, key_, text) + DetachedSignature(context_, key_, other); }, true, 0},
        {"a bad and a good signature packet",
         [&] { return DetachedSignature(context_, key_, other) + DetachedSignature(context_, key_, text); }, true, 0},
        {"a good detached signature and a signed message",
         [&] {
             return DetachedSignature(context_, key_, text) +
                    EncodeWith(context_, other, QELOSignWithKey(key_, QELOLastOption));
         },
         true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        const MailMessagePtr message = WithHeader(c.encodedByTest ? Base64(bytes) : bytes);
        const int outcome = Check(message.get(), key_);
        if (c.expected == -1) {
            EXPECT_LE(outcome, 0);
        } else {
            EXPECT_EQ(outcome, c.expected);
        }
        if (!c.encodedByTest || bytes.empty())
            continue;
        SpoofDetectSigVerifyData seen;
        u8 verified = 9;
        QELMailVerifySpoofSignatureInt(context_, reinterpret_cast<const u8*>(bytes.data()),
                                       static_cast<u32>(bytes.size()), reinterpret_cast<const u8*>(text.data()),
                                       static_cast<u32>(text.size()), key_, &verified, &seen);
        EXPECT_EQ(verified, c.expected == 1);
        EXPECT_EQ(seen.eventTypes & (1u << kQELEvent_Decryption), 0u);
        EXPECT_EQ(seen.eventTypes & (1u << kQELEvent_Passphrase), 0u);
        EXPECT_EQ(seen.eventTypes & (1u << kQELEvent_Output), 0u);
    }
}

TEST_F(SpoofMIC, ArgumentsAndAbsentParts)
{
    MailMessagePtr message = Build(kMessage);
    u8 verified = 9;
    EXPECT_EQ(QELMailAlreadySpoofDetected(nullptr, message.get(), key_, &verified), kQELError_BadParameters);
    EXPECT_EQ(QELMailAlreadySpoofDetected(context_, nullptr, key_, &verified), kQELError_BadParameters);
    EXPECT_EQ(QELMailAlreadySpoofDetected(context_, message.get(), key_, nullptr), kQELError_BadParameters);
    // No header, or no key: not verified, no error.
    EXPECT_EQ(QELMailAlreadySpoofDetected(context_, message.get(), key_, &verified), 0);
    EXPECT_EQ(verified, 0);
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), key_), 0);
    verified = 9;
    EXPECT_EQ(QELMailAlreadySpoofDetected(context_, message.get(), nullptr, &verified), 0);
    EXPECT_EQ(verified, 0);

    const std::string before = Written(message.get());
    EXPECT_EQ(QELMailAddSpoofDetectHeader(context_, message.get(), nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailAddSpoofDetectHeader(nullptr, message.get(), key_), kQELError_BadParameters);
    // A key without its secret part cannot sign: the message stays as it was.
    QELKeyDB* publicOnly = ImportArmored(context_, ReadOpenPGPFixture("alice.pub.asc"));
    ASSERT_NE(publicOnly, nullptr);
    EXPECT_NE(QELMailAddSpoofDetectHeader(context_, message.get(), FirstKeyOf(publicOnly)), 0);
    EXPECT_EQ(Written(message.get()), before);
    // ... but it checks the MIC the secret key made.
    EXPECT_EQ(Check(message.get(), FirstKeyOf(publicOnly)), 1);

    // Scrubbing with a key adds a MIC over the scrubbed content; a key that
    // cannot sign only costs the MIC.
    message = Build(kMessage);
    u8 scrubbed = 0;
    ASSERT_EQ(QELMailSpoofDetectMessage(context_, message.get(), key_, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_NE(Written(message.get()).find("> Old Signed by the system"), std::string::npos);
    EXPECT_EQ(Check(message.get(), key_), 1);
    message = Build(kMessage);
    ASSERT_EQ(QELMailSpoofDetectMessage(context_, message.get(), FirstKeyOf(publicOnly), &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_EQ(QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message.get()), kQELMailMICHeaderName), nullptr);
    QELFreeKeyDB(publicOnly);
}

// Threads add and check MICs on messages of their own with one shared key.
TEST_F(SpoofMIC, ThreadsShareOneKey)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QELContext* context = nullptr;
            if (QELNewContext(kQELAPIVersion, &context) != 0) {
                ++failures[t];
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                const std::string text = "From: t@example.com\r\n\r\nthread " + std::to_string(t) + " round " +
                                         std::to_string(round) + "\r\n";
                QELMailMessage* message = nullptr;
                u8 verified = 0;
                if (QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()),
                                              static_cast<u32>(text.size()), nullptr, 1, &message) != 0 ||
                    QELMailAddSpoofDetectHeader(context, message, key_) != 0 ||
                    QELMailAlreadySpoofDetected(context, message, key_, &verified) != 0 || verified != 1)
                    ++failures[t];
                QELMailDeleteMessage(message);
            }
            QELFreeContext(context);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
}

} // namespace
} // namespace qeltest
