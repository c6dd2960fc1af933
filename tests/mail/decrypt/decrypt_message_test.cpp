// The driver of decryption and verification over whole messages: what a
// run changes and reports, the rule for swallowed part failures, the
// preserved original, the markers, the integrity header, UU-encoded bodies,
// and the run's output budget and depth limit.
#include "mail/decrypt/decrypt_fixture.h"

#include "mail/annotate/spoof_defence.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/edit/charset_tree.h"
#include "mail/mail_options.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"

namespace qeltest {
namespace {

constexpr char kSecret[] = "The meeting moved to Thursday.";

class DecryptMessage : public DecryptTest {};

TEST_F(DecryptMessage, MissingArgumentsChangeNothing)
{
    const MailMessagePtr message = Build(TextMessage("hello\r\n"));
    QELMailDecryptAndVerifyOptions options = Options(alice_);
    QELMailDecryptAndVerifyResult result{};
    QELKeySet* set = reinterpret_cast<QELKeySet*>(&result);
    EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, nullptr, &options, &set, &result), kQELError_BadParameters);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, message.get(), nullptr, nullptr, &result),
              kQELError_BadParameters);
    EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, message.get(), &options, nullptr, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(Written(message.get()), TextMessage("hello\r\n"));
}

// Most mail is not protected: nothing but the charsets is touched.
TEST_F(DecryptMessage, NothingProtectedOnlyHomogenisesCharsets)
{
    const std::string text =
        "From: alice@example.com\r\nX-QEL-Encoding-Format: 1\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
        "--xx\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "Gr\xfc\xdf" "e\r\n--xx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f" "e\r\n--xx--\r\n";
    const DecryptOutcome outcome = Decrypt(text);
    ASSERT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.result.changed + outcome.result.encrypted + outcome.result.isSigned +
                  outcome.result.sawCrypto + outcome.result.deferredError,
              0);
    EXPECT_EQ(outcome.written.find("X-QEL-Tesserand-Decrypted"), std::string::npos);
    EXPECT_NE(outcome.written.find("X-QEL-Encoding-Format: 1"), std::string::npos);

    const MailMessagePtr alone = Build(text);
    ASSERT_EQ(QELMailHomogenizeMessageCharsets(context_, alone.get()), 0);
    EXPECT_EQ(outcome.written, Written(alone.get()));
}

TEST_F(DecryptMessage, InlineBlockIsReplacedByItsSections)
{
    const std::string body = "Hello,\r\n\r\n" + EncryptTo(kSecret, {alice_}) + "\r\nBye.\r\n";
    const DecryptOutcome outcome = Decrypt(TextMessage(body, "X-QEL-Encoding-Version: 2\r\n"));
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.result.changed && outcome.result.encrypted && outcome.result.sawCrypto);
    EXPECT_EQ(outcome.result.isSigned, 0);
    EXPECT_NE(outcome.written.find(kSecret), std::string::npos);
    EXPECT_EQ(outcome.written.find("BEGIN PGP"), std::string::npos);
    EXPECT_NE(outcome.written.find("Hello,"), std::string::npos);
    EXPECT_NE(outcome.written.find("Bye."), std::string::npos);
    EXPECT_NE(outcome.written.find("X-QEL-Tesserand-Decrypted: TRUE\r\n"), std::string::npos);
    EXPECT_EQ(outcome.written.find("X-QEL-Encoding-Version"), std::string::npos);

    QELMailPart* top = QELMailPeekMessageTopPart(outcome.message.get());
    ASSERT_EQ(top->leaf.sections.size(), 3u);
    EXPECT_FALSE(QELMailIsAnnotationEncrypted(top->leaf.sections[0]->annotation.get()));
    EXPECT_TRUE(QELMailIsAnnotationEncrypted(top->leaf.sections[1]->annotation.get()));
    EXPECT_FALSE(QELMailIsAnnotationEncrypted(top->leaf.sections[2]->annotation.get()));
}

// A swallowed failure is the run's result only when nothing else was
// decrypted or verified.
TEST_F(DecryptMessage, DeferredErrorRule)
{
    const std::string toBob = EncryptTo(kSecret, {bob_});
    const DecryptOutcome lone = Decrypt(TextMessage(toBob));
    EXPECT_EQ(lone.error, kQELError_NoSecretKey);
    EXPECT_EQ(lone.result.error, kQELError_NoSecretKey);
    EXPECT_EQ(lone.result.deferredError, 0);
    EXPECT_EQ(lone.result.changed, 0);
    EXPECT_NE(lone.written.find(toBob), std::string::npos);

    const DecryptOutcome beside = Decrypt(MixedMessage(toBob, ClearSigned("Signed words.\r\n")));
    EXPECT_EQ(beside.error, 0);
    EXPECT_EQ(beside.result.deferredError, kQELError_NoSecretKey);
    EXPECT_TRUE(beside.result.isSigned && beside.result.changed);
    EXPECT_NE(beside.written.find(toBob), std::string::npos);
    EXPECT_EQ(beside.written.find("BEGIN PGP SIGNED"), std::string::npos);
}

class PreserveEncoded : public DecryptMessage {
protected:
    void SetUp() override
    {
        DecryptMessage::SetUp();
        gQELMailPreserveEncoded.store(1);
    }
    void TearDown() override
    {
        gQELMailPreserveEncoded.store(0);
        DecryptMessage::TearDown();
    }
};

TEST_F(PreserveEncoded, DecryptedMessageKeepsTheOriginalAsAnAttachment)
{
    const std::string original = TextMessage(EncryptTo(kSecret, {alice_}));
    const DecryptOutcome outcome = Decrypt(original);
    ASSERT_EQ(outcome.error, 0);
    QELMailPart* top = QELMailPeekMessageTopPart(outcome.message.get());
    ASSERT_TRUE(QELMailIsPartMultipartMixed(top));
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
    EXPECT_NE(WrittenPart(QELMailPeekPartMultipartSubPart(top, 0)).find(kSecret), std::string::npos);
    const std::string preserved = WrittenPart(QELMailPeekPartMultipartSubPart(top, 1));
    const std::string headers =
        "MIME-Version: 1.0\r\nContent-Type: message/rfc822; name=\"Original Message\"\r\n"
        "Content-Disposition: attachment; filename=\"Original Message\"\r\n"
        "X-Content-QEL-Original-Message: \"Original Message\"\r\n\r\n";
    // The original byte for byte, with no line end added after it (the one
    // before the next delimiter belongs to the delimiter).
    EXPECT_EQ(preserved, headers + original);
    const MailMessagePtr reread = Build(outcome.written);
    QELMailPart* embedded = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(reread.get()), 1);
    ASSERT_EQ(QELMailGetPartKind(embedded), kQELMailPartEmbedded);
    EXPECT_EQ(Written(QELMailPeekEmbeddedMessagePartMessage(embedded)), original);

    const DecryptOutcome plain = Decrypt(TextMessage("hello\r\n"));
    ASSERT_EQ(plain.error, 0);
    EXPECT_EQ(plain.written, TextMessage("hello\r\n"));
}

TEST_F(DecryptMessage, MarkersFollowTheOptions)
{
    const std::string received = "X-QEL-Tesserand-Decrypted: TRUE\r\n";
    QELMailDecryptAndVerifyOptions strip = Options(alice_);
    strip.stripDecryptedMarker = 1;
    const DecryptOutcome stripped = Decrypt(TextMessage("plain\r\n", received), strip);
    ASSERT_EQ(stripped.error, 0);
    EXPECT_EQ(stripped.written.find("X-QEL-Tesserand-Decrypted"), std::string::npos);

    QELMailDecryptAndVerifyOptions noMarker = Options(alice_);
    noMarker.addDecryptedMarker = 0;
    const DecryptOutcome unmarked = Decrypt(TextMessage(EncryptTo(kSecret, {alice_})), noMarker);
    ASSERT_EQ(unmarked.error, 0);
    EXPECT_TRUE(unmarked.result.changed);
    EXPECT_EQ(unmarked.written.find("X-QEL-Tesserand-Decrypted"), std::string::npos);
}

TEST_F(DecryptMessage, VerifiedIntegrityHeaderSkipsScrubbing)
{
    const MailMessagePtr sealed = Build(TextMessage("* QEL Signed by someone\r\n"));
    ASSERT_EQ(QELMailAddSpoofDetectHeader(context_, sealed.get(), FirstKeyOf(alice_)), 0);
    QELMailDecryptAndVerifyOptions options = Options(alice_);
    options.skipSpoofDetection = 0;
    options.spoofKey = FirstKeyOf(alice_);
    QELMailDecryptAndVerifyResult result{};
    const MailMessagePtr again = Build(Written(sealed.get()));
    ASSERT_EQ(QELMailDecryptAndVerifyMessage(context_, again.get(), &options, nullptr, &result), 0);
    EXPECT_EQ(options.skipSpoofDetection, 1);

    QELMailDecryptAndVerifyOptions unsealed = Options(alice_);
    unsealed.skipSpoofDetection = 0;
    unsealed.spoofKey = FirstKeyOf(alice_);
    const MailMessagePtr plain = Build(TextMessage("hello\r\n"));
    ASSERT_EQ(QELMailDecryptAndVerifyMessage(context_, plain.get(), &unsealed, nullptr, &result), 0);
    EXPECT_EQ(unsealed.skipSpoofDetection, 0);
}

TEST_F(DecryptMessage, DecryptedUUEncodedBodyLosesItsMIMEHeaders)
{
    const std::string uu = "begin 644 note.txt\r\n#86)C\r\n`\r\nend\r\n";
    const DecryptOutcome outcome = Decrypt(TextMessage(EncryptTo(uu, {alice_})));
    ASSERT_EQ(outcome.error, 0);
    ASSERT_TRUE(outcome.result.changed);
    EXPECT_NE(outcome.written.find("begin 644 note.txt"), std::string::npos);
    EXPECT_EQ(outcome.written.find("MIME-Version"), std::string::npos);
    EXPECT_EQ(outcome.written.find("Content-Type"), std::string::npos);
    EXPECT_EQ(outcome.written.find("Content-Transfer-Encoding"), std::string::npos);
}

// One run must not hold more than one decode's cap, however the layers
// are nested.
TEST_F(DecryptMessage, OutputOverTheRunsBudgetLeavesThePartAsReceived)
{
    const std::string block = EncryptTo(std::string(4000, 'x'), {alice_});
    ASSERT_EQ(QELContextSetMaxDecodeOutput(context_, 3000), 0);
    const DecryptOutcome outcome = Decrypt(TextMessage(block));
    EXPECT_EQ(outcome.result.changed, 0);
    EXPECT_NE(outcome.written.find(block), std::string::npos);
    // The decryption itself was reported before its output was refused.
    EXPECT_EQ(outcome.error == 0 ? outcome.result.deferredError : outcome.error, kQELError_BufferTooSmall);
}

TEST_F(DecryptMessage, WalkAtTheDepthLimitLeavesThePartAsReceived)
{
    const std::string text = TextMessage(EncryptTo(kSecret, {alice_}));
    const MailMessagePtr message = Build(text);
    QELMailDecryptAndVerifyOptions options = Options(alice_);
    QELMailDecryptAndVerifyResult result{};
    QELMailDecryptAndVerifyContext run{};
    run.sdkContext = context_;
    run.options = &options;
    run.result = &result;
    run.outputBudget = 1u << 20;
    run.walkDepth = kQELMailDecryptMaxWalkDepth;
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    u8 changed = 1;
    EXPECT_EQ(sDecryptAndVerifyPart(&run, &top, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(result.deferredError, kQELError_NestingLimit);
    EXPECT_EQ(Written(message.get()), text);

    run.walkDepth = kQELMailDecryptMaxWalkDepth - 1;
    result = {};
    EXPECT_EQ(sDecryptAndVerifyPart(&run, &top, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(run.walkDepth, kQELMailDecryptMaxWalkDepth - 1);
    // The driver frees the run's key set; this test stands in for it.
    if (run.recipientKeySet != nullptr)
        QELFreeKeySet(run.recipientKeySet);
}

// Armor inside armor is opened again, at most 30 times per replaced part.
TEST_F(DecryptMessage, NestedLayersOpenWithinTheBudget)
{
    for (const auto& [layers, innermostOpen] : {std::pair{31, true}, std::pair{32, false}}) {
        std::string text = kSecret;
        for (int i = 0; i < layers; ++i)
            text = EncryptTo(text, {alice_});
        const DecryptOutcome outcome = Decrypt(TextMessage(text));
        ASSERT_EQ(outcome.error, 0) << layers;
        EXPECT_EQ(outcome.written.find(kSecret) != std::string::npos, innermostOpen) << layers;
        EXPECT_EQ(outcome.written.find("BEGIN PGP MESSAGE") != std::string::npos, !innermostOpen) << layers;
    }
}

} // namespace
} // namespace qeltest
