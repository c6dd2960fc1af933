// Messages made by GnuPG (inline armor, clear-signed text, hidden
// recipients, a passphrase-protected key) and by the openssl command
// decrypt and verify through our run, and through the whole pipeline.
#include "mail/decrypt/decrypt_fixture.h"

#include "harness/gpg_keyring.h"
#include "mail/codec/charset_convert.h"
#include "mail/decrypt/recipient_key_ids.h"
#include "mail/process_runner.h"
#include "mail/tree/mail_headers.h"
#include "support/external_tool.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qeltest {
namespace {

constexpr char kSecret[] = "Quetzalcoatl sends regards.";
constexpr char kAlice[] = "9115AC285D1F986FBC38968D5BCE315010F646BA";
constexpr char kBob[] = "27F54069B81D929A60C81A3D440C0DD330F7CC1D";
constexpr char kCarolPassphrase[] = "carol-pass";

class DecryptInterop : public DecryptTest {
protected:
    void SetUp() override
    {
        DecryptTest::SetUp();
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        ASSERT_TRUE(gpg_.Usable());
        std::string output;
        for (const char* name : {"alice.sec.asc", "bob.pub.asc", "carol.sec.asc"})
            ASSERT_EQ(gpg_.Run("--import", ReadOpenPGPFixture(name), output), 0) << name;
        carolFingerprint_ = FingerprintOfUserID(carol_, UserIDOf(carol_));
    }

    static std::string UserIDOf(QELKeyDB* db)
    {
        char name[256] = {};
        u32 length = 0;
        EXPECT_EQ(QELGetPrimaryUserIDName(FirstKeyOf(db), name, sizeof(name), &length), 0);
        return name;
    }

    // gpg's output for `arguments` over `input`; fails the test on an error.
    std::string Gpg(const std::string& arguments, const std::string& input)
    {
        std::string output;
        EXPECT_EQ(gpg_.Run("--trust-model always " + arguments, input, output), 0) << arguments;
        return output;
    }

    std::string GpgEncrypt(const std::string& recipients, const std::string& text)
    {
        return Gpg("--armor --encrypt " + recipients, text);
    }

    // The key IDs of the encrypted-session-key packets, as gpg lists them.
    std::vector<std::string> PacketKeyIDs(const std::string& armored)
    {
        std::string output;
        gpg_.Run("--list-packets", armored, output);
        std::vector<std::string> ids;
        size_t at = 0;
        while ((at = output.find("keyid ", at)) != std::string::npos) {
            at += 6;
            std::string id = "0x" + output.substr(at, 16);
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        return ids;
    }


    // The key ID lists of a message: every one, then the fully-encrypted.
    std::pair<std::vector<std::string>, std::vector<std::string>> RecipientLists(const std::string& text)
    {
        const MailMessagePtr message = Build(text);
        QELKeyID* ids = nullptr;
        u32 count = 0;
        EXPECT_EQ(QELMailGetEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
        std::vector<std::string> all = KeyIDTexts(ids, count);
        QELMailFreeEncryptedRecipientKeyIDs(ids);
        EXPECT_EQ(QELMailGetFullyEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
        std::vector<std::string> fully = KeyIDTexts(ids, count);
        QELMailFreeEncryptedRecipientKeyIDs(ids);
        return {all, fully};
    }

    static const QELMailAnnotation* SectionResult(const DecryptOutcome& outcome, size_t index)
    {
        QELMailPart* top = QELMailPeekMessageTopPart(outcome.message.get());
        return index < top->leaf.sections.size() ? top->leaf.sections[index]->annotation.get() : nullptr;
    }

    GpgKeyring gpg_;
    std::string carolFingerprint_;
};

TEST_F(DecryptInterop, InlineBlockWithGreetingThroughThePipeline)
{
    const std::string block = GpgEncrypt(std::string("-r ") + kAlice, kSecret);
    const std::string message = TextMessage("Hello Bob,\r\n\r\n" + block + "\r\nSee you.\r\n");
    const PipelineOutcome outcome = RunPipeline({.message = message, .decryptKeyDB = alice_});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.decryptChanged && outcome.sawCrypto);
    const size_t hello = outcome.output.find("Hello Bob,");
    const size_t secret = outcome.output.find(kSecret);
    const size_t bye = outcome.output.find("See you.");
    EXPECT_TRUE(hello < secret && secret < bye && bye != std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("BEGIN PGP"), std::string::npos);
    EXPECT_NE(outcome.output.find("X-QEL-Tesserand-Decrypted: TRUE"), std::string::npos);

    const DecryptOutcome direct = Decrypt(message);
    ASSERT_EQ(direct.error, 0);
    EXPECT_FALSE(QELMailIsAnnotationEncrypted(SectionResult(direct, 0)));
    EXPECT_TRUE(QELMailIsAnnotationEncrypted(SectionResult(direct, 1)));
    EXPECT_FALSE(QELMailIsAnnotationEncrypted(SectionResult(direct, 2)));
    EXPECT_EQ(SectionResult(direct, 3), nullptr);
}

TEST_F(DecryptInterop, ClearSignedTextVerifiesAndATamperedCopyDoesNot)
{
    const std::string signedText = gpg_.ClearSign(kAlice, "Meet at noon.\n");
    ASSERT_NE(signedText.find("BEGIN PGP SIGNED MESSAGE"), std::string::npos);
    std::string tampered = signedText;
    tampered.replace(tampered.find("noon"), 4, "nine");
    for (const auto& [text, verified] : {std::pair{signedText, true}, std::pair{tampered, false}}) {
        const DecryptOutcome outcome = Decrypt(TextMessage(text));
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.result.isSigned && outcome.result.changed);
        const QELMailAnnotation* result = SectionResult(outcome, 0);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(QELMailIsAnnotationSigned(result));
        EXPECT_EQ(QELMailIsAnnotationVerified(result) != 0, verified);
        EXPECT_EQ(outcome.written.find("BEGIN PGP"), std::string::npos);
    }
}

TEST_F(DecryptInterop, RecipientListsMatchGpgsPackets)
{
    const std::string toAB = GpgEncrypt(std::string("-r ") + kAlice + " -r " + kBob, "first");
    const std::string toAC = GpgEncrypt(std::string("-r ") + kAlice + " -r " + carolFingerprint_, "second");
    std::vector<std::string> expected = PacketKeyIDs(toAB);
    for (const std::string& id : PacketKeyIDs(toAC)) {
        if (std::find(expected.begin(), expected.end(), id) == expected.end())
            expected.push_back(id);
    }
    ASSERT_EQ(expected.size(), 3u);
    const auto [all, fully] = RecipientLists(MixedMessage(toAB, toAC));
    std::vector<std::string> sortedAll = all;
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedAll.begin(), sortedAll.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedAll, sortedExpected);
    ASSERT_EQ(fully.size(), 1u);
    const std::vector<std::string> onlyAC = PacketKeyIDs(toAC);
    EXPECT_NE(std::find(onlyAC.begin(), onlyAC.end(), fully[0]), onlyAC.end());
    const std::vector<std::string> onlyAB = PacketKeyIDs(toAB);
    EXPECT_NE(std::find(onlyAB.begin(), onlyAB.end(), fully[0]), onlyAB.end());
}

// S/MIME recipients are certificates, not OpenPGP keys.
TEST_F(DecryptInterop, SMIMEMessageIsNotFullyEncryptedToKeys)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    std::string smime;
    const std::string certificate = std::string(QEL_TEST_DATA_DIR) + "/smime/alice_rsa.pem";
    ASSERT_EQ(RunTool("openssl smime -encrypt -aes256 '" + certificate + "'", "Content-Type: text/plain\r\n\r\nhi\r\n",
                      smime),
              0);
    ASSERT_NE(smime.find("application/"), std::string::npos);
    std::string crlf;
    for (char c : smime)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(RecipientLists("From: alice@example.com\r\n" + crlf).second.empty());
}

// Two hidden recipients of one section both carry the all-zero ID; it must
// not count as present in every section.
TEST_F(DecryptInterop, HiddenRecipients)
{
    const std::string hidden = Gpg(std::string("--armor --encrypt --hidden-recipient ") + kAlice, kSecret);
    const std::string zero = "0x0000000000000000";
    EXPECT_EQ(RecipientLists(TextMessage(hidden)).first, std::vector<std::string>{zero});
    const DecryptOutcome opened = Decrypt(TextMessage(hidden));
    ASSERT_EQ(opened.error, 0);
    EXPECT_TRUE(opened.result.encrypted);
    EXPECT_NE(opened.written.find(kSecret), std::string::npos);

    const std::string twoHidden =
        Gpg(std::string("--armor --encrypt --hidden-recipient ") + kAlice + " --hidden-recipient " + kBob, "one");
    const std::string visible = GpgEncrypt(std::string("-r ") + kAlice, "two");
    const auto [all, fully] = RecipientLists(MixedMessage(twoHidden, visible));
    EXPECT_NE(std::find(all.begin(), all.end(), zero), all.end());
    EXPECT_EQ(std::find(fully.begin(), fully.end(), zero), fully.end());
}

TEST_F(DecryptInterop, PassphraseAnsweredThroughThePipeline)
{
    const std::string message = TextMessage(GpgEncrypt("-r " + carolFingerprint_, kSecret));
    QELKeyDB* carol = ImportSecretFixture(context_, "carol.sec.asc");
    ASSERT_NE(carol, nullptr);
    PipelineInput input{.message = message, .decryptKeyDB = carol};
    input.onSDKEvent = [](QELEvent* event) -> QELError {
        if (event->type != kQELEvent_Passphrase)
            return 0;
        return QELAddJobOptions(event->job, QELOPassphraseBuffer(kCarolPassphrase, sizeof(kCarolPassphrase) - 1),
                                QELOLastOption);
    };
    const PipelineOutcome answered = RunPipeline(input);
    EXPECT_EQ(answered.error, 0);
    EXPECT_NE(answered.output.find(kSecret), std::string::npos);

    input.onSDKEvent = [](QELEvent* event) -> QELError {
        return event->type == kQELEvent_Passphrase ? kQELError_UserAbort : 0;
    };
    const PipelineOutcome refused = RunPipeline(input);
    EXPECT_EQ(refused.error, kQELError_UserAbort);
    QELFreeKeyDB(carol);

    QELMailDecryptAndVerifyOptions options = Options(ImportSecretFixture(context_, "carol.sec.asc"));
    options.eventProc = [](QELContext*, QELEvent* event, void*) -> QELError {
        return event->type == kQELEvent_Passphrase ? kQELError_UserAbort : 0;
    };
    const DecryptOutcome direct = Decrypt(message, options);
    QELFreeKeyDB(options.keyDB);
    EXPECT_EQ(direct.error, kQELError_UserAbort);
    EXPECT_NE(direct.written.find("BEGIN PGP MESSAGE"), std::string::npos);
}

TEST_F(DecryptInterop, BrokenBlocksStayAsReceived)
{
    const std::string toBob = GpgEncrypt(std::string("-r ") + kBob, kSecret);
    const DecryptOutcome unknown = Decrypt(TextMessage(toBob));
    EXPECT_EQ(unknown.error, kQELError_NoSecretKey);
    EXPECT_NE(unknown.written.find(toBob), std::string::npos);

    std::string flipped = GpgEncrypt(std::string("-r ") + kAlice, std::string(2000, 'z'));
    const size_t body = flipped.find("\n\n") + 2;
    const size_t at = body + (flipped.find("\n=", body) - body) / 2;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    const DecryptOutcome damaged = Decrypt(TextMessage(flipped));
    EXPECT_TRUE(damaged.error == kQELError_IntegrityCheckFailed || damaged.error == kQELError_CorruptData)
        << damaged.error;
    EXPECT_NE(damaged.written.find(flipped), std::string::npos);
    EXPECT_EQ(damaged.written.find("zzzz"), std::string::npos);
}

// gpg writes no Charset header: it is put into the signature's armor, which
// the signature does not cover. A server then relabels the text as UTF-8.
TEST_F(DecryptInterop, ClearSignatureVerifiesInTheSignersCharsetOnTheSecondTry)
{
    const std::string latin1 = "Gr\xfc\xdf" "e aus K\xf6ln.\n";
    std::string signedText = gpg_.ClearSign(kAlice, latin1);
    const std::string begin = "-----BEGIN PGP SIGNATURE-----\n";
    const size_t at = signedText.find(begin);
    ASSERT_NE(at, std::string::npos);
    signedText.insert(at + begin.size(), "Charset: ISO-8859-1\n");
    u8* utf8 = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailConvertCharacters("iso-8859-1", "utf-8", reinterpret_cast<const u8*>(signedText.data()),
                                       static_cast<u32>(signedText.size()), &utf8, &length, 0),
              0);
    const std::string relabelled(reinterpret_cast<char*>(utf8), length);
    free(utf8);
    const std::string message =
        "From: alice@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n" + relabelled;
    const DecryptOutcome outcome = Decrypt(message);
    ASSERT_EQ(outcome.error, 0);
    const QELMailAnnotation* result = SectionResult(outcome, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(QELMailIsAnnotationSigned(result));
    EXPECT_TRUE(QELMailIsAnnotationVerified(result));
    const char* charset = QELMailPeekPartCharset(QELMailPeekMessageTopPart(outcome.message.get()));
    ASSERT_NE(charset, nullptr);
    EXPECT_STRCASEEQ(charset, "ISO-8859-1");
}

TEST_F(DecryptInterop, NotesServerLabelsAreRepaired)
{
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, an ordinary greeting.";
    const std::string shiftJIS = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7";
    for (const auto& [plain, expected] : {std::pair{utf8, "UTF-8"}, std::pair{shiftJIS, "SHIFT-JIS"}}) {
        const std::string block = GpgEncrypt(std::string("-r ") + kAlice, plain);
        const DecryptOutcome outcome =
            Decrypt(TextMessage(block, "X-MIMETrack: Serialize by Router on Notes/Acme at 01/02/2026\r\n"));
        ASSERT_EQ(outcome.error, 0) << expected;
        const char* charset = QELMailPeekPartCharset(QELMailPeekMessageTopPart(outcome.message.get()));
        ASSERT_NE(charset, nullptr) << expected;
        EXPECT_STRCASEEQ(charset, expected);
    }
}

TEST_F(DecryptInterop, RecipientKeySetHoldsTheDecryptingKey)
{
    const std::string message = TextMessage(GpgEncrypt(std::string("-r ") + kAlice, kSecret));
    const PipelineOutcome asked = RunPipeline({.message = message, .decryptKeyDB = alice_, .wantRecipientKeys = true});
    ASSERT_EQ(asked.error, 0);
    ASSERT_NE(asked.recipientKeySet, nullptr);
    u32 count = 0;
    ASSERT_EQ(QELCountKeys(asked.recipientKeySet.get(), &count), 0);
    EXPECT_EQ(count, 1u);
    // Not asked for: freed by the run (the leak checker watches).
    const PipelineOutcome unasked = RunPipeline({.message = message, .decryptKeyDB = alice_});
    ASSERT_EQ(unasked.error, 0);
    EXPECT_EQ(unasked.recipientKeySet, nullptr);
}

} // namespace
} // namespace qeltest
