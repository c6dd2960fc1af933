// QELEncode for OpenPGP, checked with an independent rnp reader.
#include <gtest/gtest.h>

#include <rnp/rnp_err.h>

#include <string>

#include "sdk/openpgp_fixtures.h"
#include "sdk/rnp_check.h"
#include "sdk/base/live_counts.h"

using namespace sdktest;

namespace {

struct Encoded {
    QELError error = 0;
    Bytes bytes;
    bool outputNone = false;  // the output pointer was none after the call
};

// Runs QELEncode with the input and an allocated output, plus the options.
template <typename... Options>
Encoded Encode(QELContext* context, const std::string& input, Options... options)
{
    void* out = reinterpret_cast<void*>(1);
    u32 length = 7;
    Encoded encoded;
    encoded.error = QELEncode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())),
                              options..., QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                              QELOLastOption);
    encoded.outputNone = out == nullptr && length == 0;
    if (out != nullptr) {
        encoded.bytes.assign(static_cast<u8*>(out), static_cast<u8*>(out) + length);
        QELFreeData(out);
    }
    return encoded;
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class EncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.reset(ImportFixture(context, "alice.sec.asc", true));
        bob.reset(ImportFixture(context, "bob.sec.asc", true));
        ASSERT_EQ(QELNewOneKeySet(FirstKey(alice.get()), &aliceSet), kQELError_NoErr);
        ASSERT_EQ(QELNewOneKeySet(FirstKey(bob.get()), &bobSet), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELFreeKeySet(aliceSet);
        QELFreeKeySet(bobSet);
        alice.reset();
        bob.reset();
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
    }
    struct DBHolder {
        QELKeyDB* db = nullptr;
        void reset(QELKeyDB* d = nullptr) { if (db) QELFreeKeyDB(db); db = d; }
        QELKeyDB* get() const { return db; }
        ~DBHolder() { reset(); }
    };
    ScopedContext context;
    DBHolder alice, bob;
    QELKeySet* aliceSet = nullptr;
    QELKeySet* bobSet = nullptr;
    const std::string text = "Hello\r\n-dash\r\nFrom me  \r\n";
};

TEST_F(EncodeTest, EncryptsToEveryKeyOfTwoSetsFromTwoDatabases)
{
    const Encoded e = Encode(context, text, QELOEncryptToKeySet(aliceSet), QELOEncryptToKeySet(bobSet),
                             QELOArmorOutput(1), QELOOutputLineEndType(3));
    ASSERT_EQ(e.error, kQELError_NoErr);
    const std::string armored = Text(e.bytes);
    EXPECT_EQ(armored.rfind("-----BEGIN PGP MESSAGE-----\r\n\r\n", 0), 0u);
    EXPECT_EQ(armored.find("Version"), std::string::npos);
    EXPECT_EQ(Count(armored, "\n"), Count(armored, "\r\n"));  // CRLF throughout
    for (const auto& line : {armored.substr(armored.find("\r\n\r\n") + 4, 66)})
        EXPECT_EQ(line.substr(64, 2), "\r\n");  // 64-character lines
    for (const char* key : {"alice.sec.asc", "bob.sec.asc"}) {
        const RnpOpened opened = RnpOpen(e.bytes, {key});
        EXPECT_EQ(opened.result, RNP_SUCCESS) << key;
        EXPECT_EQ(opened.plaintext, text) << key;
    }
    const std::string packets = RnpPackets(e.bytes);
    EXPECT_EQ(Count(packets, "\"tag\":1,"), 2u);
    EXPECT_EQ(Count(packets, "\"tag\":18,"), 1u);
    EXPECT_EQ(Count(packets, "\"tag\":9,"), 0u);
}

TEST_F(EncodeTest, SignsInsideTheEncryptionWithSHA256)
{
    const Encoded e = Encode(context, text, QELOEncryptToKeySet(bobSet),
                             QELOSignWithKey(FirstKey(alice.get()), QELOLastOption), QELOFileNameString("report.pdf"),
                             QELOCompression(1));
    ASSERT_EQ(e.error, kQELError_NoErr);
    const RnpOpened opened = RnpOpen(e.bytes, {"bob.sec.asc", "alice.pub.asc"});
    EXPECT_EQ(opened.result, RNP_SUCCESS);
    EXPECT_EQ(opened.plaintext, text);
    EXPECT_EQ(opened.fileName, "report.pdf");
    ASSERT_EQ(opened.signatureStatuses.size(), 1u);
    EXPECT_EQ(opened.signatureStatuses[0], RNP_SUCCESS);
}

TEST_F(EncodeTest, DetachedSignaturesAreBinaryModeSHA256)
{
    for (u32 armor : {0u, 1u}) {
        const Encoded e = Encode(context, text, QELODetachedSig(QELOLastOption),
                                 QELOSignWithKey(FirstKey(bob.get()), QELOLastOption), QELOArmorOutput(armor));
        ASSERT_EQ(e.error, kQELError_NoErr);
        EXPECT_EQ(Text(e.bytes).rfind("-----BEGIN PGP SIGNATURE-----", 0) == 0, armor == 1);
        const Bytes data = FromText(text);
        const RnpOpened opened = RnpOpen(e.bytes, {"bob.pub.asc"}, "", &data);
        ASSERT_EQ(opened.signatureStatuses.size(), 1u);
        EXPECT_EQ(opened.signatureStatuses[0], RNP_SUCCESS);
        const std::string packets = RnpPackets(e.bytes);
        EXPECT_NE(packets.find("\"type\":0,"), std::string::npos) << packets;
        EXPECT_NE(packets.find("\"hash algorithm\":8,"), std::string::npos) << packets;
        // A changed byte no longer verifies.
        Bytes altered = data;
        altered[0] ^= 1;
        EXPECT_NE(RnpOpen(e.bytes, {"bob.pub.asc"}, "", &altered).signatureStatuses.at(0), RNP_SUCCESS);
    }
    EXPECT_STREQ(QELGetMICAlgorithmName(1), "pgp-sha256");
}

TEST_F(EncodeTest, ClearSignPutsTheCharsetOnlyInTheSignatureBlock)
{
    const std::string latin1 = "Gr\xfc\xdf" "e\r\n-line\r\nFrom here\r\ntrailing  \r\n";
    const Encoded e = Encode(context, latin1, QELOClearSign(1), QELOSignWithKey(FirstKey(alice.get()), QELOLastOption),
                             QELOCharsetString("ISO-8859-1"), QELOOutputLineEndType(3));
    ASSERT_EQ(e.error, kQELError_NoErr);
    const std::string out = Text(e.bytes);
    EXPECT_EQ(out.rfind("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("-----BEGIN PGP SIGNATURE-----\r\nCharset: ISO-8859-1\r\n\r\n"), std::string::npos);
    EXPECT_EQ(Count(out, "Charset"), 1u);
    const RnpOpened opened = RnpOpen(e.bytes, {"alice.pub.asc"});
    ASSERT_EQ(opened.signatureStatuses.size(), 1u);
    EXPECT_EQ(opened.signatureStatuses[0], RNP_SUCCESS);
}

TEST_F(EncodeTest, ConventionalEncryptionUsesIteratedSHA256AndTheChosenCipher)
{
    const std::string secret(32, '\x5a');
    const Encoded e = Encode(context, text, QELOCipherAlgorithm(9),
                             QELOConventionalEncrypt(QELOPassphraseBuffer(secret.data(), 32), QELOLastOption),
                             QELOCompression(1));
    ASSERT_EQ(e.error, kQELError_NoErr);
    const std::string packets = RnpPackets(e.bytes);
    EXPECT_NE(packets.find("\"tag\":3,"), std::string::npos);
    EXPECT_NE(packets.find("\"specifier\":3"), std::string::npos) << packets;
    EXPECT_NE(packets.find("\"algorithm\":9,"), std::string::npos);
    EXPECT_NE(packets.find("\"tag\":18,"), std::string::npos);
    const RnpOpened opened = RnpOpen(e.bytes, {}, secret);
    EXPECT_EQ(opened.result, RNP_SUCCESS);
    EXPECT_EQ(opened.plaintext, text);
}

QELError gAnswer = 0;
int gEvents = 0;
QELError AnswerPassphrase(QELContext*, QELEvent* event, void*)
{
    ++gEvents;
    EXPECT_EQ(event->type, static_cast<u32>(kQELEvent_Passphrase));
    EXPECT_EQ(event->data.passphraseData.conventional, 0);
    if (gAnswer != 0)
        return gAnswer;
    // Wrong on the first attempt, right on the second.
    if (event->data.passphraseData.attempt == 1)
        return QELAddJobOptions(event->job, QELOPassphraseBuffer("wrong", 5), QELOLastOption);
    return QELAddJobOptions(event->job, QELOPassphraseBuffer(kCarolPassphrase, 10), QELOLastOption);
}

TEST_F(EncodeTest, ALockedSigningKeyIsUnlockedFromOptionsOrEvents)
{
    DBHolder carol;
    carol.reset(ImportFixture(context, "carol.sec.asc", true));
    QELKeyDBObj* key = FirstKey(carol.get());
    auto sign = [&](QELOptionList* a, QELOptionList* b) {
        return Encode(context, text, QELODetachedSig(QELOLastOption), a, b);
    };
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOLastOption), QELONullOption).error, kQELError_BadPassphrase);
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOPassphraseBuffer(kCarolPassphrase, 10), QELOLastOption),
                   QELONullOption).error,
              kQELError_NoErr);
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOLastOption), QELOPassphraseBuffer(kCarolPassphrase, 10)).error,
              kQELError_NoErr);
    gAnswer = 0;
    gEvents = 0;
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOLastOption), QELOEventHandler(AnswerPassphrase, nullptr)).error,
              kQELError_NoErr);
    EXPECT_EQ(gEvents, 2);
    gAnswer = kQELError_UserAbort;
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOLastOption), QELOEventHandler(AnswerPassphrase, nullptr)).error,
              kQELError_UserAbort);
    // The key stays locked in its database: a plain sign still fails.
    EXPECT_EQ(sign(QELOSignWithKey(key, QELOLastOption), QELONullOption).error, kQELError_BadPassphrase);
    EXPECT_EQ(QELAddJobOptions(nullptr, QELOPassphraseBuffer("x", 1), QELOLastOption), kQELError_BadParameters);
}

TEST_F(EncodeTest, RequestsThatCannotBeHonouredFailAndAllocateNothing)
{
    DBHolder others;
    others.reset(ImportFixture(context, "dave.pub.asc", false));
    DBHolder revoked;
    revoked.reset(ImportFixture(context, "erin.pub.asc", false));
    DBHolder expired;
    expired.reset(ImportFixture(context, "frank.pub.asc", false));
    DBHolder alicePublic;
    alicePublic.reset(ImportFixture(context, "alice.pub.asc", false));
    QELKeyDBObj* aliceKey = FirstKey(alice.get());
    struct Case {
        const char* what;
        QELOptionList* a;
        QELOptionList* b;
        QELError error;
    } cases[] = {
        {"nothing to do", QELOArmorOutput(1), QELONullOption, kQELError_BadParameters},
        {"clear sign and encrypt", QELOClearSign(1), QELOEncryptToKeySet(aliceSet), kQELError_BadParameters},
        {"detached without signer", QELODetachedSig(QELOLastOption), QELONullOption, kQELError_BadParameters},
        {"cipher", QELOCipherAlgorithm(3), QELOEncryptToKeySet(aliceSet), kQELError_UnsupportedAlgorithm},
        {"sign-only recipient", QELOEncryptToKeyDBObj(FirstKey(others.get())), QELONullOption, kQELError_KeyUnusable},
        {"revoked recipient", QELOEncryptToKeyDBObj(FirstKey(revoked.get())), QELONullOption, kQELError_KeyUnusable},
        {"expired recipient", QELOEncryptToKeyDBObj(FirstKey(expired.get())), QELONullOption, kQELError_KeyUnusable},
        {"signer without secret", QELOSignWithKey(FirstKey(alicePublic.get()), QELOLastOption), QELONullOption,
         kQELError_NoSecretKey},
        {"S/MIME enveloped data to an OpenPGP key", QELOEncryptToKeySet(aliceSet), QELOOutputFormat(12002), kQELError_KeyUnusable},
        {"decode option", QELOEncryptToKeySet(aliceSet), QELOKeyDBRef(alice.get()), kQELError_BadParameters},
    };
    for (const Case& c : cases) {
        const Encoded e = Encode(context, text, c.a, c.b);
        EXPECT_EQ(e.error, c.error) << c.what;
        EXPECT_TRUE(e.outputNone) << c.what;
    }
    // The last output format wins.
    EXPECT_EQ(Encode(context, text, QELOOutputFormat(12001), QELOOutputFormat(1), QELOEncryptToKeySet(aliceSet)).error,
              kQELError_NoErr);
    // An output larger than allowed.
    void* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELEncode(context, QELOInputBuffer(text.data(), static_cast<u32>(text.size())),
                        QELOSignWithKey(aliceKey, QELOLastOption), QELOAllocatedOutputBuffer(&out, 20, &length),
                        QELOLastOption),
              kQELError_BufferTooSmall);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
