// The crypto layer against GnuPG 2.2, both ways: what the layer writes gpg
// reads, and what gpg writes the layer decodes with the right events.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/gnupg_home.h"
#include "sdk/event_recorder.h"
#include "sdk/openpgp_fixtures.h"
#include "support/external_tool.h"

using namespace interop;
using sdktest::EventRecorder;

namespace {

class GnuPGInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qeltest::HaveProgram("gpg") || !qeltest::HaveProgram("gpgconf"))
            return;
        // The committed keys of the layer's own tests (alice: Ed25519 and
        // Cv25519; bob: RSA 3072 with an RSA encryption subkey; carol:
        // protected): making them here would take seconds in every case.
        home = new GnuPGHome;
        aliceFpr = new std::string(home->ImportFixture("alice.sec.asc", "Alice Example <alice@example.com>"));
        bobFpr = new std::string(home->ImportFixture("bob.sec.asc", "Bob Example <bob@example.com>"));
        carolFpr = new std::string(
            home->ImportFixture("carol.sec.asc", "Carol <carol@example.com>", sdktest::kCarolPassphrase));
    }
    static void TearDownTestSuite()
    {
        delete home;
        delete aliceFpr;
        delete bobFpr;
        delete carolFpr;
        home = nullptr;
    }
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        ASSERT_NE(home, nullptr);
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), kQELError_NoErr);
        alice = ImportKeys(context, home->Export(*aliceFpr, true));
        bob = ImportKeys(context, home->Export(*bobFpr, true));
        all = ImportKeys(context, home->Export(*aliceFpr, true) + home->Export(*bobFpr, true));
    }
    void TearDown() override
    {
        for (QELKeyDB* db : {alice, bob, all})
            if (db)
                QELFreeKeyDB(db);
        if (context)
            QELFreeContext(context);
    }

    template <typename... Options>
    std::string Encode(const std::string& input, Options... options)
    {
        void* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELEncode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())), options...,
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  kQELError_NoErr);
        std::string encoded = ToString(out, length);
        QELFreeData(out);
        return encoded;
    }

    template <typename... Options>
    QELError Decode(const std::string& input, std::string* output, Options... options)
    {
        void* out = reinterpret_cast<void*>(1);
        u32 length = 5;
        const QELError error = QELDecode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())),
                                         options..., QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                                         QELOLastOption);
        *output = out ? ToString(out, length) : "<none>";
        QELFreeData(out);
        return error;
    }

    QELKeySet* SetOf(QELKeyDB* db)
    {
        QELKeySet* set = nullptr;
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        QELNewKeyIterFromKeyDB(db, &iter);
        while (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) == kQELError_NoErr)
            set ? (void)QELAddKey(set, key) : (void)QELNewOneKeySet(key, &set);
        QELFreeKeyIter(iter);
        return set;
    }

    static GnuPGHome* home;
    static std::string* aliceFpr;
    static std::string* bobFpr;
    static std::string* carolFpr;
    QELContext* context = nullptr;
    QELKeyDB* alice = nullptr;
    QELKeyDB* bob = nullptr;
    QELKeyDB* all = nullptr;
};

GnuPGHome* GnuPGInterop::home = nullptr;
std::string* GnuPGInterop::aliceFpr = nullptr;
std::string* GnuPGInterop::bobFpr = nullptr;
std::string* GnuPGInterop::carolFpr = nullptr;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- The layer to GnuPG -------------------------------------------------

TEST_F(GnuPGInterop, EncryptionToTwoKeysIsReadByEachRecipient)
{
    const std::string text = "to both\r\nof you\r\n";
    QELKeySet* set = SetOf(all);
    const std::string armored = Encode(text, QELOEncryptToKeySet(set), QELOArmorOutput(1), QELOOutputLineEndType(3));
    QELFreeKeySet(set);
    home->Write("both.asc", armored);
    const Result packets = home->Gpg("-v --list-packets both.asc");
    EXPECT_EQ(Count(packets.out, ":pubkey enc packet:"), 2u) << packets.out;
    EXPECT_NE(packets.out.find("mdc_method: 2"), std::string::npos) << packets.out;
    EXPECT_NE(packets.err.find("AES256"), std::string::npos) << packets.err;
    // Each recipient alone.
    for (const std::string* fpr : {aliceFpr, bobFpr}) {
        GnuPGHome own;
        own.Write("key", home->Export(*fpr, true));
        ASSERT_EQ(own.Gpg("--import key").status, 0);
        own.Write("both.asc", armored);
        const Result decrypted = own.Gpg("--decrypt both.asc");
        EXPECT_EQ(decrypted.status, 0) << decrypted.err;
        EXPECT_EQ(decrypted.out, text);
        EXPECT_EQ(decrypted.err.find("not integrity protected"), std::string::npos);
    }
}

TEST_F(GnuPGInterop, SignedEncryptionAndSignaturesVerifyInGnuPG)
{
    QELKeySet* toBob = SetOf(bob);
    const std::string text = "signed and sealed\r\n";
    home->Write("signed.gpg", Encode(text, QELOEncryptToKeySet(toBob), QELOSignWithKey(FirstKey(alice), QELOLastOption)));
    QELFreeKeySet(toBob);
    Result r = home->Gpg("--status-fd 2 --decrypt signed.gpg");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
    EXPECT_NE(r.err.find("[GNUPG:] GOODSIG"), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("VALIDSIG \\S+ \\S+ \\S+ \\S+ \\S+ \\S+ \\S+ 8 "))) << r.err;

    // Clear-signed Latin-1 text with leading dashes, "From " and trailing blanks.
    const std::string latin1 = "Gr\xfc\xdf" "e\r\n-dash\r\nFrom here\r\ntrailing  \r\n";
    const std::string clear = Encode(latin1, QELOClearSign(1), QELOSignWithKey(FirstKey(alice), QELOLastOption),
                                     QELOCharsetString("ISO-8859-1"), QELOOutputLineEndType(3));
    EXPECT_EQ(Count(clear, "Charset: ISO-8859-1"), 1u);
    EXPECT_LT(clear.find("-----BEGIN PGP SIGNATURE-----"), clear.find("Charset"));
    home->Write("clear.asc", clear);
    r = home->Gpg("--status-fd 2 --verify clear.asc");
    EXPECT_NE(r.err.find("[GNUPG:] GOODSIG"), std::string::npos) << r.err;

    // Detached signatures over a CRLF MIME part, armored and binary.
    const std::string part = "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n";
    home->Write("part", part);
    for (u32 armor : {1u, 0u}) {
        home->Write("part.sig", Encode(part, QELODetachedSig(QELOLastOption),
                                       QELOSignWithKey(FirstKey(bob), QELOLastOption), QELOArmorOutput(armor)));
        r = home->Gpg("--status-fd 2 --verify part.sig part");
        EXPECT_NE(r.err.find("[GNUPG:] GOODSIG"), std::string::npos) << r.err;
        r = home->Gpg("--list-packets part.sig");
        EXPECT_NE(r.out.find("sigclass 0x00"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("digest algo 8"), std::string::npos) << r.out;
    }
    EXPECT_STREQ(QELGetMICAlgorithmName(1), "pgp-sha256");
}

TEST_F(GnuPGInterop, FileNamesCompressionAndPassphrases)
{
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 2000; ++i)
        pdf += static_cast<char>(i * 7);
    QELKeySet* toAlice = SetOf(alice);
    home->Write("report.gpg", Encode(pdf, QELOEncryptToKeySet(toAlice), QELOFileNameString("report.pdf"),
                                     QELOCompression(1)));
    Result r = home->Gpg("--use-embedded-filename --decrypt report.gpg");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(home->Read("report.pdf"), pdf);
    r = home->Gpg("--list-packets report.gpg");
    EXPECT_NE(r.out.find(":compressed packet:"), std::string::npos) << r.out;

    // The cache record form: passphrase encryption, AES-256, compressed.
    const std::string secret = "0123456789abcdef0123456789abcdef";
    home->Write("record.gpg", Encode("cache record", QELOCipherAlgorithm(9),
                                     QELOConventionalEncrypt(QELOPassphraseBuffer(secret.data(), 32), QELOLastOption),
                                     QELOCompression(1)));
    r = home->Gpg("--pinentry-mode loopback --passphrase-fd 0 --decrypt record.gpg", secret + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cache record");
    r = home->Gpg("--pinentry-mode loopback --passphrase-fd 0 --list-packets record.gpg", secret + "\n");
    EXPECT_NE(r.out.find("symkey enc packet: version 4, cipher 9, aead 0,s2k 3, hash 8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":compressed packet:"), std::string::npos);

    // One key object, binary, no armor.
    home->Write("one.gpg", Encode("to one key", QELOEncryptToKeyDBObj(FirstKey(alice)), QELOOutputFormat(1),
                                  QELOArmorOutput(0)));
    r = home->Gpg("--decrypt one.gpg");
    EXPECT_EQ(r.out, "to one key");
    QELFreeKeySet(toAlice);
}

TEST_F(GnuPGInterop, ExportIsPublicAndMinimal)
{
    QELKeySet* set = SetOf(alice);
    void* out = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELExport(context, QELOExportKeySet(set), QELOExportFormat(1), QELOArmorOutput(0),
                        QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
              kQELError_NoErr);
    QELFreeKeySet(set);
    GnuPGHome fresh;
    fresh.Write("alice.gpg", ToString(out, length));
    QELFreeData(out);
    Result r = fresh.Gpg("--import alice.gpg");
    EXPECT_EQ(r.status, 0) << r.err;
    r = fresh.Gpg("--list-packets alice.gpg");
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(Count(r.out, ":user ID packet:"), 1u);
    EXPECT_EQ(Count(r.out, ":public sub key packet:"), 1u);
}

TEST_F(GnuPGInterop, SigningIgnoresAKeysSHA1Preference)
{
    GnuPGHome old;
    const std::string fpr = old.MakeKey("Old Prefs <old@example.com>", "ed25519", "",
                                        "--default-preference-list 'SHA1 SHA256 AES256 ZLIB'");
    QELKeyDB* db = ImportKeys(context, old.Export(fpr, true));
    old.Write("sig", Encode("data", QELODetachedSig(QELOLastOption), QELOSignWithKey(FirstKey(db), QELOLastOption)));
    const Result r = old.Gpg("--list-packets sig");
    EXPECT_NE(r.out.find("digest algo 8"), std::string::npos) << r.out;
    QELFreeKeyDB(db);
}

TEST_F(GnuPGInterop, KeyPropertiesMatchGnuPG)
{
    const Result listed = home->Gpg("--with-colons --list-keys " + *aliceFpr + " " + *bobFpr);
    for (const auto& [db, fpr, algorithm] : {std::tuple{alice, aliceFpr, 22u}, std::tuple{bob, bobFpr, 1u}}) {
        QELKeyDBObj* key = FirstKey(db);
        u32 value = 0;
        ASSERT_EQ(QELGetKeyDBObjNumericProperty(key, kQELKeyProperty_Algorithm, &value), kQELError_NoErr);
        EXPECT_EQ(value, algorithm);
        ASSERT_EQ(QELGetKeyDBObjNumericProperty(key, kQELKeyProperty_Version, &value), kQELError_NoErr);
        EXPECT_EQ(value, 4u);
        QELKeyID id{};
        ASSERT_EQ(QELGetKeyID(key, &id), kQELError_NoErr);
        char text[129];
        ASSERT_EQ(QELGetKeyIDString(&id, 2, text, sizeof text), kQELError_NoErr);
        EXPECT_EQ(text, *fpr);
        ASSERT_EQ(QELGetKeyIDString(&id, 1, text, sizeof text), kQELError_NoErr);
        EXPECT_EQ(std::string(text), "0x" + fpr->substr(24));
        EXPECT_NE(listed.out.find(":" + fpr->substr(24) + ":"), std::string::npos);
    }
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* obj = nullptr;
    QELNewKeyIterFromKeyDB(alice, &iter);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &obj);
    QELFreeKeyIter(iter);
    const std::pair<u32, const char*> expected[] = {{kQELKeyProperty_Name, "Alice Example <alice@example.com>"},
                                                    {kQELKeyProperty_CommonName, "Alice Example"},
                                                    {kQELKeyProperty_EmailAddress, "alice@example.com"}};
    for (const auto& [property, value] : expected) {
        char text[128];
        u32 length = 0;
        ASSERT_EQ(QELGetKeyDBObjDataProperty(obj, property, text, sizeof text, &length), kQELError_NoErr);
        EXPECT_STREQ(text, value);
    }
}

// ---- GnuPG to the layer --------------------------------------------------

std::string InsertAfterLine(const std::string& text, const std::string& line, const std::string& header)
{
    std::string out = text;
    const size_t at = out.find(line);
    const size_t eol = out.find('\n', at);
    out.insert(eol + 1, header + (out[eol - 1] == '\r' ? "\r\n" : "\n"));
    return out;
}

TEST_F(GnuPGInterop, MixedTextFromGnuPGGivesTheEventSequence)
{
    home->Write("plain.txt", "secret words\r\n");
    home->Write("signed.txt", "signed words\r\n");
    Result r = home->Gpg("-u " + *aliceFpr + " -r " + *bobFpr + " --encrypt --sign --armor -o - plain.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string encrypted = InsertAfterLine(r.out, "-----BEGIN PGP MESSAGE-----", "Charset: UTF-8");
    r = home->Gpg("-u " + *aliceFpr + " --clearsign -o - signed.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string clear = InsertAfterLine(r.out, "-----BEGIN PGP SIGNATURE-----", "Charset: ISO-8859-1");
    const std::string input = "Hi\r\n" + encrypted + "\r\nmiddle\r\n" + clear + "\r\nbye\r\n";

    EventRecorder events;
    std::string output;
    ASSERT_EQ(Decode(input, &output, QELOKeyDBRef(all), events.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1), QELOOutputLineEndType(3)),
              kQELError_NoErr);
    EXPECT_EQ(events.sequence,
              "1; 13(0) 8(0) 11 14(0); 13(1) 8(3) 26(Charset) 9 23 11 12 14(1); 13(2) 8(0) 11 14(2); "
              "13(3) 8(1) 26(Hash) 26(Charset) 11 12 14(3); 13(4) 8(0) 11 14(4); 2");
    EXPECT_EQ(output, "Hi\r\nsecret words\r\n\r\nmiddle\r\nsigned words\r\n\r\nbye\r\n");
    const std::vector<u64> offsets{0, 4, 4 + encrypted.size(), 4 + encrypted.size() + 10,
                                   4 + encrypted.size() + 10 + clear.size()};
    EXPECT_EQ(events.offsets, offsets);
    ASSERT_EQ(events.signatures.size(), 2u);
    EXPECT_EQ(events.signatures[0].verified, 1);
    EXPECT_EQ(events.signatures[1].verified, 1);
    EXPECT_EQ(events.signatures[1].charset, "ISO-8859-1");
    ASSERT_EQ(events.decryptionCharsets.size(), 1u);
    EXPECT_EQ(events.decryptionCharsets[0], "UTF-8");

    // Without Bob's secret key.
    QELKeyDB* publicOnly = nullptr;
    const std::string pub = home->Export(*aliceFpr, false) + home->Export(*bobFpr, false);
    ASSERT_EQ(QELImport(context, &publicOnly, QELOInputBuffer(pub.data(), static_cast<u32>(pub.size())), QELOLastOption),
              kQELError_NoErr);
    EventRecorder noKey;
    EXPECT_EQ(Decode(input, &output, QELOKeyDBRef(publicOnly), noKey.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1)),
              kQELError_NoSecretKey);
    EXPECT_NE(noKey.sequence.find("13(1) 8(3) 26(Charset) 9 3(-11301) 14(1)"), std::string::npos) << noKey.sequence;
    QELFreeKeyDB(publicOnly);
}

TEST_F(GnuPGInterop, HiddenRecipientsAndAttachedSignatures)
{
    home->Write("msg.txt", "hidden\n");
    Result r = home->Gpg("--hidden-recipient " + *bobFpr + " --encrypt -o hidden.gpg msg.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EventRecorder events;
    std::string output;
    // Alice's key is tried and skipped (other algorithm); Bob's decrypts.
    ASSERT_EQ(Decode(home->Read("hidden.gpg"), &output, QELOKeyDBRef(all), events.Option()), kQELError_NoErr)
        << events.sequence;
    ASSERT_EQ(events.recipients.size(), 1u);
    ASSERT_EQ(events.recipients[0].size(), 1u);
    const QELKeyID zero{kQELKeyIDKind_OpenPGP, 0, 0, 0, {}};
    EXPECT_EQ(QELCompareKeyIDs(&events.recipients[0][0], &zero), 0);
    EXPECT_EQ(output, "hidden\n");

    r = home->Gpg("-u " + *aliceFpr + " --sign -o signed.gpg msg.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EventRecorder signedEvents;
    ASSERT_EQ(Decode(home->Read("signed.gpg"), &output, QELOKeyDBRef(alice), signedEvents.Option()), kQELError_NoErr);
    EXPECT_EQ(signedEvents.sequence, "1; 13(0) 8(1) 11 12 14(0); 2");
    EXPECT_EQ(signedEvents.fileNames.at(0), "msg.txt");
    EXPECT_EQ(signedEvents.signatures.at(0).verified, 1);
    EXPECT_EQ(output, "hidden\n");
}

// Only data with a signature is reported signed (section type 1): gpg's
// stored literal data, compressed or not, is plain data.
TEST_F(GnuPGInterop, StoredDataIsNotSigned)
{
    home->Write("msg.txt", "stored words\n");
    struct Case {
        std::string arguments;
        bool armored;
        u32 type;
    } const cases[] = {
        {"--store", false, kQELSection_Plain},
        {"--compress-algo zlib --store", false, kQELSection_Plain},
        {"--compress-algo zip --armor --store", true, kQELSection_Plain},
        {"-u " + *aliceFpr + " --compress-algo none --sign", false, kQELSection_Signed},
        {"-u " + *aliceFpr + " --compress-algo zlib --sign", false, kQELSection_Signed},
        {"-u " + *aliceFpr + " --compress-algo bzip2 --armor --sign", true, kQELSection_Signed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = home->Gpg(c.arguments + " -o out.gpg msg.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EventRecorder events;
        std::string output;
        EXPECT_EQ(Decode(home->Read("out.gpg"), &output, QELOKeyDBRef(alice), events.Option(),
                         QELODataIsASCII(c.armored ? 1 : 0)),
                  kQELError_NoErr);
        EXPECT_NE(events.sequence.find(" 8(" + std::to_string(c.type) + ")"), std::string::npos) << events.sequence;
        EXPECT_EQ(events.signatures.size(), c.type == kQELSection_Signed ? 1u : 0u);
        EXPECT_EQ(output, "stored words\n");
    }
}

TEST_F(GnuPGInterop, DetachedSignaturesFromGnuPG)
{
    const std::string part = "Content-Type: text/plain\r\n\r\nbody\r\n";
    home->Write("part", part);
    for (const char* armor : {"", "--armor"}) {
        Result r = home->Gpg("-u " + *aliceFpr + " " + armor + " --detach-sign -o part.sig part");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string sig = home->Read("part.sig");
        const Result packets = home->Gpg("--list-packets part.sig");
        std::smatch created;
        ASSERT_TRUE(std::regex_search(packets.out, created, std::regex("created (\\d+)"))) << packets.out;
        EventRecorder events;
        events.giveSignedData = true;
        events.signedData = part;
        std::string output;
        ASSERT_EQ(Decode(sig, &output, QELOKeyDBRef(alice), events.Option()), kQELError_NoErr) << armor;
        ASSERT_EQ(events.signatures.size(), 1u);
        EXPECT_EQ(events.signatures[0].verified, 1);
        EXPECT_EQ(events.signatures[0].created, std::stoul(created[1]));
        // Skipped: the block comes back as plain text, and the decode succeeds.
        EventRecorder skip;
        skip.analyzeAnswer = kQELError_SkipSection;
        skip.analyzeType = kQELSection_DetachedSignature;
        ASSERT_EQ(Decode(sig, &output, QELOKeyDBRef(alice), skip.Option(), QELOPassThroughIfUnrecognized(1)),
                  kQELError_NoErr);
        EXPECT_TRUE(skip.signatures.empty());
        EXPECT_EQ(output, sig);
    }
}

TEST_F(GnuPGInterop, PassphrasesFromGnuPG)
{
    home->Write("msg.txt", "symmetric\n");
    Result r = home->Gpg("--pinentry-mode loopback --passphrase hunter2 -c -o sym.gpg msg.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string output;
    EXPECT_EQ(Decode(home->Read("sym.gpg"), &output, QELOPassphraseBuffer("hunter2", 7)), kQELError_NoErr);
    EXPECT_EQ(output, "symmetric\n");
    EXPECT_EQ(Decode(home->Read("sym.gpg"), &output, QELOPassphraseBuffer("hunter3", 7)), kQELError_BadPassphrase);
    EXPECT_EQ(output, "<none>");

    // Carol's key is protected.
    QELKeyDB* carol = ImportKeys(context, home->Export(*carolFpr, true, sdktest::kCarolPassphrase));
    r = home->Gpg("-r " + *carolFpr + " --encrypt -o carol.gpg msg.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        std::vector<std::string> passphrases;
        QELError answer;
        bool ok;
        QELError result;
    } cases[] = {
        {{sdktest::kCarolPassphrase}, 0, true, kQELError_NoErr},
        {{}, 0, false, kQELError_BadPassphrase},
        {{}, kQELError_UserAbort, false, kQELError_UserAbort},
    };
    for (const Case& c : cases) {
        EventRecorder events;
        events.passphrases = c.passphrases;
        events.passphraseAnswer = c.answer;
        const QELError error = Decode(home->Read("carol.gpg"), &output, QELOKeyDBRef(carol), events.Option());
        if (c.result == kQELError_BadPassphrase)
            EXPECT_TRUE(error == kQELError_BadPassphrase || error == kQELError_NoSecretKey) << error;
        else
            EXPECT_EQ(error, c.result);
        EXPECT_EQ(output, c.ok ? "symmetric\n" : "<none>");
        EXPECT_EQ(events.sequence.find("; 2") != std::string::npos, c.answer == 0) << events.sequence;
    }
    QELFreeKeyDB(carol);
}

TEST_F(GnuPGInterop, DataWithoutIntegrityProtectionIsRefused)
{
    home->Write("msg.txt", "old style\n");
    const Result r = home->Gpg("--pinentry-mode loopback --passphrase pw --rfc2440 -c -o old.gpg msg.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EventRecorder events;
    std::string output;
    EXPECT_EQ(Decode(home->Read("old.gpg"), &output, QELOPassphraseBuffer("pw", 2), events.Option()),
              kQELError_NotIntegrityProtected);
    EXPECT_EQ(output, "<none>");
    EXPECT_EQ(events.sequence.find(" 11"), std::string::npos) << events.sequence;
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, kQELError_NotIntegrityProtected);
}

TEST_F(GnuPGInterop, SignaturesReportRevokedAndExpiredKeys)
{
    GnuPGHome own;
    own.Write("data", "signed data\n");
    // Revoked after signing: the revocation certificate GnuPG stored is imported.
    const std::string revoked = own.MakeKey("Rev <rev@example.com>", "ed25519");
    ASSERT_EQ(own.Gpg("-u " + revoked + " --detach-sign -o rev.sig data").status, 0);
    std::string certificate = own.Read("openpgp-revocs.d/" + revoked + ".rev");
    certificate.replace(certificate.find(":-----BEGIN"), 1, "");
    // Expired: made and used in the past with a one-day lifetime.
    const Result made = own.Gpg("--faked-system-time 20240101T000000 --pinentry-mode loopback --passphrase '' "
                                "--quick-gen-key 'Old <old@example.com>' ed25519 sign 1d");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(own.Gpg("--faked-system-time 20240101T010000 -u old@example.com --detach-sign -o old.sig data").status, 0);
    struct Case {
        const char* sig;
        std::string keys;
        bool revoked;
        bool expired;
    } cases[] = {
        {"rev.sig", own.Gpg("--armor --export " + revoked).out + certificate, true, false},
        {"old.sig", own.Gpg("--export old@example.com").out, false, true},
    };
    for (const Case& c : cases) {
        QELKeyDB* db = ImportKeys(context, c.keys);
        EventRecorder events;
        std::string output;
        EXPECT_EQ(Decode(own.Read(c.sig), &output, QELOKeyDBRef(db), events.Option(),
                         QELODetachedSig(QELOInputBuffer("signed data\n", 12), QELOLastOption)),
                  kQELError_NoErr);
        ASSERT_EQ(events.signatures.size(), 1u) << c.sig;
        EXPECT_EQ(events.signatures[0].revoked, c.revoked ? 1 : 0) << c.sig;
        EXPECT_EQ(events.signatures[0].expired, c.expired ? 1 : 0) << c.sig;
        EXPECT_NE(events.signatures[0].validity, 3u) << c.sig;
        u8 flag = 0;
        QELGetKeyDBObjBooleanProperty(FirstKey(db), c.revoked ? kQELKeyProperty_Revoked : kQELKeyProperty_Expired, &flag);
        EXPECT_EQ(flag, 1) << c.sig;
        QELFreeKeyDB(db);
    }
}

TEST_F(GnuPGInterop, KeyBlocksInTextRaiseInsertKey)
{
    const Result r = home->Gpg("--armor --export " + *bobFpr);
    const std::string text = "my key:\n" + r.out + "thanks\n";
    EventRecorder events;
    std::string output;
    ASSERT_EQ(Decode(text, &output, QELOKeyDBRef(alice), events.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1)),
              kQELError_NoErr);
    EXPECT_EQ(output, text);
    EXPECT_NE(events.sequence.find("8(4) 7 11"), std::string::npos) << events.sequence;
}

}  // namespace
