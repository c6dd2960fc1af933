// QELDecode for OpenPGP over messages the layer itself made: event order,
// outputs, signatures, passphrases, recipients and the safety rules.
#include <gtest/gtest.h>
#include <bzlib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "sdk/event_recorder.h"
#include "sdk/openpgp_fixtures.h"
#include "sdk/base/live_counts.h"

using namespace sdktest;

namespace {

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        aliceSecret = ImportFixture(context, "alice.sec.asc", true);
        bobSecret = ImportFixture(context, "bob.sec.asc", true);
        alicePublic = ImportFixture(context, "alice.pub.asc", false);
        ASSERT_EQ(QELNewOneKeySet(FirstKey(bobSecret), &bobSet), kQELError_NoErr);
        ASSERT_EQ(QELNewOneKeySet(FirstKey(aliceSecret), &aliceSet), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELFreeKeySet(bobSet);
        QELFreeKeySet(aliceSet);
        for (QELKeyDB* db : {aliceSecret, bobSecret, alicePublic})
            QELFreeKeyDB(db);
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
    }

    template <typename... Options>
    std::string Encode(const std::string& input, Options... options)
    {
        void* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELEncode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())), options...,
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  kQELError_NoErr);
        std::string encoded(static_cast<char*>(out), length);
        QELFreeData(out);
        return encoded;
    }

    // Decodes with the options; the top-level output goes to *output.
    template <typename... Options>
    QELError Decode(const std::string& input, std::string* output, Options... options)
    {
        void* out = reinterpret_cast<void*>(1);
        u32 length = 9;
        const QELError error = QELDecode(context, QELOInputBuffer(input.data(), static_cast<u32>(input.size())),
                                         options..., QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                                         QELOLastOption);
        if (out != nullptr) {
            if (output)
                *output = std::string(static_cast<char*>(out), length);
            QELFreeData(out);
        } else {
            EXPECT_EQ(length, 0u);
            if (output)
                *output = "<none>";
        }
        return error;
    }

    // The message with a header line inserted after its first line.
    static std::string WithHeader(const std::string& armored, const std::string& begin, const std::string& header)
    {
        std::string out = armored;
        const size_t at = out.find(begin);
        const size_t eol = out.find("\r\n", at);
        out.insert(eol + 2, header + "\r\n");
        return out;
    }

    ScopedContext context;
    QELKeyDB* aliceSecret = nullptr;
    QELKeyDB* bobSecret = nullptr;
    QELKeyDB* alicePublic = nullptr;
    QELKeySet* bobSet = nullptr;
    QELKeySet* aliceSet = nullptr;
};

TEST_F(DecodeTest, MixedTextGivesSectionsInOrder)
{
    const std::string plaintext = "secret words\r\n";
    const std::string signedText = "signed words\r\n";
    std::string encrypted = Encode(plaintext, QELOEncryptToKeySet(bobSet),
                                   QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption), QELOArmorOutput(1),
                                   QELOCharsetString("UTF-8"), QELOOutputLineEndType(3));
    std::string clear = Encode(signedText, QELOClearSign(1), QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption),
                               QELOCharsetString("ISO-8859-1"), QELOOutputLineEndType(3));
    const std::string input = "Hi\r\n" + encrypted + "\r\nmiddle\r\n" + clear + "\r\nbye\r\n";

    // Bob's database, with Alice's public key to verify.
    QELKeyDB* db = bobSecret;
    ASSERT_EQ(QELCopyKeyDBObj(FirstKey(alicePublic), db, nullptr), kQELError_NoErr);
    EventRecorder events;
    std::string output;
    ASSERT_EQ(Decode(input, &output, QELOKeyDBRef(db), events.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1), QELOOutputLineEndType(3)),
              kQELError_NoErr);
    EXPECT_EQ(events.sequence,
              "1; 13(0) 8(0) 11 14(0); 13(1) 8(3) 26(Charset) 9 23 11 12 14(1); 13(2) 8(0) 11 14(2); "
              "13(3) 8(1) 26(Hash) 26(Charset) 11 12 14(3); 13(4) 8(0) 11 14(4); 2");
    EXPECT_EQ(output, "Hi\r\n" + plaintext + "\r\nmiddle\r\n" + signedText + "\r\nbye\r\n");
    const std::vector<u64> offsets{0, 4, 4 + encrypted.size(), 4 + encrypted.size() + 10,
                                   4 + encrypted.size() + 10 + clear.size()};
    EXPECT_EQ(events.offsets, offsets);
    ASSERT_EQ(events.signatures.size(), 2u);
    for (const RecordedSignature& sig : events.signatures) {
        EXPECT_EQ(sig.checked, 1);
        EXPECT_EQ(sig.verified, 1);
        EXPECT_EQ(sig.hash, 8u);
        EXPECT_EQ(sig.validity, 3u);
        EXPECT_EQ(QELPeekKeyDBObjKey(sig.key), QELPeekKeyDBObjKey(sig.key));
    }
    EXPECT_EQ(events.signatures[1].charset, "ISO-8859-1");
    ASSERT_EQ(events.decryptionCharsets.size(), 1u);
    EXPECT_EQ(events.decryptionCharsets[0], "UTF-8");
    EXPECT_EQ(events.ciphers[0], 9u);

    // Without the secret key: recipients still come, then the section fails.
    EventRecorder noKey;
    ASSERT_EQ(Decode(input, &output, QELOKeyDBRef(alicePublic), noKey.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1)),
              kQELError_NoSecretKey);
    EXPECT_EQ(output, "<none>");
    EXPECT_NE(noKey.sequence.find("13(1) 8(3) 26(Charset) 9 3(-11301) 14(1)"), std::string::npos) << noKey.sequence;
}

TEST_F(DecodeTest, SectionOutputsAndUnknownSigners)
{
    const std::string text = "line one\nline two\n";
    const std::string clear = Encode(text, QELOClearSign(1), QELOSignWithKey(FirstKey(bobSecret), QELOLastOption));
    EventRecorder events;
    events.sectionOutputs = true;
    ASSERT_EQ(Decode(clear, nullptr, QELOKeyDBRef(alicePublic), events.Option(), QELODataIsASCII(1),
                     QELOOutputLineEndType(3)),
              kQELError_NoErr);
    ASSERT_EQ(events.outputs.size(), 1u);
    EXPECT_EQ(events.outputs[0], "line one\r\nline two\r\n");
    ASSERT_EQ(events.signatures.size(), 1u);
    EXPECT_EQ(events.signatures[0].key, nullptr);
    EXPECT_EQ(events.signatures[0].checked, 0);
    EXPECT_EQ(events.signatures[0].verified, 0);
    char id[129];
    ASSERT_EQ(QELGetKeyIDString(&events.signatures[0].id, 2, id, sizeof id), kQELError_NoErr);
    EXPECT_STREQ(id, kBobFingerprint);  // from the issuer fingerprint subpacket

    // Altered text: checked but not verified.
    std::string altered = clear;
    altered.replace(altered.find("line one"), 8, "line ONE");
    ScopedKeyDB bobPublic(ImportFixture(context, "bob.pub.asc", false));
    EventRecorder bad;
    ASSERT_EQ(Decode(altered, nullptr, QELOKeyDBRef(bobPublic), bad.Option(), QELODataIsASCII(1)), kQELError_NoErr);
    ASSERT_EQ(bad.signatures.size(), 1u);
    EXPECT_EQ(bad.signatures[0].checked, 1);
    EXPECT_EQ(bad.signatures[0].verified, 0);
}

TEST_F(DecodeTest, DetachedSignaturesTakeTheirSignedData)
{
    const std::string data = "Content-Type: text/plain\r\n\r\nbody\r\n";
    for (u32 armor : {0u, 1u}) {
        const std::string sig = Encode(data, QELODetachedSig(QELOLastOption),
                                       QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption), QELOArmorOutput(armor));
        // Signed data given by the handler at event 16.
        EventRecorder viaEvent;
        viaEvent.giveSignedData = true;
        viaEvent.signedData = data;
        ASSERT_EQ(Decode(sig, nullptr, QELOKeyDBRef(alicePublic), viaEvent.Option()), kQELError_NoErr) << armor;
        EXPECT_EQ(viaEvent.sequence, armor ? "1; 13(0) 8(2) 16 12 14(0); 2" : "1; 13(0) 8(2) 16 12 14(0); 2");
        ASSERT_EQ(viaEvent.signatures.size(), 1u);
        EXPECT_EQ(viaEvent.signatures[0].verified, 1);
        EXPECT_NE(viaEvent.signatures[0].created, 0u);
        // Signed data at the top level (the MIC check).
        EventRecorder topLevel;
        ASSERT_EQ(Decode(sig, nullptr, QELOKeyDBRef(alicePublic), topLevel.Option(),
                         QELODetachedSig(QELOInputBuffer(data.data(), static_cast<u32>(data.size())), QELOLastOption)),
                  kQELError_NoErr);
        ASSERT_EQ(topLevel.signatures.size(), 1u);
        EXPECT_EQ(topLevel.signatures[0].verified, 1);
        // None at all.
        EventRecorder missing;
        EXPECT_EQ(Decode(sig, nullptr, QELOKeyDBRef(alicePublic), missing.Option()), kQELError_SignedDataMissing);
        EXPECT_EQ(missing.sequence, "1; 13(0) 8(2) 16 3(-11308) 14(0); 2");
    }
    // Skipped at Analyze: the block comes back as plain text.
    const std::string sig = Encode(data, QELODetachedSig(QELOLastOption),
                                   QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption), QELOArmorOutput(1));
    EventRecorder skip;
    skip.analyzeAnswer = kQELError_SkipSection;
    skip.analyzeType = kQELSection_DetachedSignature;
    std::string output;
    ASSERT_EQ(Decode(sig, &output, QELOKeyDBRef(alicePublic), skip.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1)),
              kQELError_NoErr);
    EXPECT_EQ(skip.signatures.size(), 0u);
    EXPECT_EQ(output, sig);
}

TEST_F(DecodeTest, PassphraseEncryptionAndRequiredEncryption)
{
    const std::string secret(32, 'k');
    const std::string record = "cached record";
    const std::string encrypted = Encode(record, QELOCipherAlgorithm(9),
                                         QELOConventionalEncrypt(QELOPassphraseBuffer(secret.data(), 32), QELOLastOption),
                                         QELOCompression(1));
    std::string output;
    EventRecorder events;
    ASSERT_EQ(Decode(encrypted, &output, QELOPassphraseBuffer("nope", 4), QELOPassphraseBuffer(secret.data(), 32),
                     QELORequireEncryption(1), events.Option()),
              kQELError_NoErr);
    EXPECT_EQ(output, record);
    ASSERT_EQ(events.decryptions.size(), 1u);
    EXPECT_TRUE(events.decryptions[0].empty());
    EXPECT_EQ(events.passphraseEvents, 0);
    EXPECT_EQ(Decode(encrypted, &output, QELOPassphraseBuffer("nope", 4)), kQELError_BadPassphrase);
    EXPECT_EQ(output, "<none>");
    // Signed but not encrypted data is refused when encryption is required.
    const std::string signedOnly = Encode(record, QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption));
    EXPECT_EQ(Decode(signedOnly, &output, QELORequireEncryption(1)), kQELError_NotEncrypted);
    EXPECT_EQ(output, "<none>");
    EXPECT_EQ(Decode(signedOnly, &output), kQELError_NoErr);
    EXPECT_EQ(output, record);
}

TEST_F(DecodeTest, LockedKeysAskThroughPassphraseEvents)
{
    ScopedKeyDB carol(ImportFixture(context, "carol.sec.asc", true));
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(FirstKey(carol), &set), kQELError_NoErr);
    const std::string encrypted = Encode("for carol", QELOEncryptToKeySet(set));
    QELFreeKeySet(set);
    struct Case {
        const char* what;
        std::vector<std::string> passphrases;
        QELError answer;
        QELError result;
        const char* tail;  // end of the event sequence
    } cases[] = {
        {"right", {kCarolPassphrase}, 0, kQELError_NoErr, "6 23 11 14(0); 2"},
        {"wrong then right", {"bad", kCarolPassphrase}, 0, kQELError_NoErr, "6 6 23 11 14(0); 2"},
        {"nothing added", {}, 0, kQELError_BadPassphrase, "6 3(-11300) 14(0); 2"},
        {"refused", {}, kQELError_UserAbort, kQELError_UserAbort, "9 6"},
    };
    for (const Case& c : cases) {
        EventRecorder events;
        events.passphrases = c.passphrases;
        events.passphraseAnswer = c.answer;
        std::string output;
        EXPECT_EQ(Decode(encrypted, &output, QELOKeyDBRef(carol), events.Option()), c.result) << c.what;
        const std::string tail = c.tail;
        EXPECT_EQ(events.sequence.substr(events.sequence.size() - std::min(tail.size(), events.sequence.size())), tail)
            << c.what << ": " << events.sequence;
        EXPECT_EQ(output, c.result == kQELError_NoErr ? "for carol" : "<none>") << c.what;
    }
}

TEST_F(DecodeTest, RecipientsAreListedWithoutKeysOrPrompts)
{
    ScopedKeyDB carol(ImportFixture(context, "carol.pub.asc", false));
    QELKeySet* toCarol = nullptr;
    ASSERT_EQ(QELNewOneKeySet(FirstKey(carol), &toCarol), kQELError_NoErr);
    const std::string first = Encode("one", QELOEncryptToKeySet(aliceSet), QELOEncryptToKeySet(bobSet),
                                     QELOArmorOutput(1));
    const std::string second = Encode("two", QELOEncryptToKeySet(aliceSet), QELOEncryptToKeySet(toCarol),
                                      QELOArmorOutput(1));
    QELFreeKeySet(toCarol);
    EventRecorder events;
    EXPECT_EQ(Decode(first + "\n" + second, nullptr, events.Option(), QELODataIsASCII(1)), kQELError_NoSecretKey);
    EXPECT_EQ(events.passphraseEvents, 0);
    ASSERT_EQ(events.recipients.size(), 2u);
    auto subkeyID = [](QELKeyDB* db) {
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        QELNewKeyIterFromKeyDB(db, &iter);
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &key);
        QELFreeKeyIter(iter);
        QELKeyID id{};
        QELGetKeyID(key, &id);
        id.flags = 0;
        std::fill(id.data + 8, id.data + 32, 0);
        return id;
    };
    const QELKeyID a = subkeyID(aliceSecret), b = subkeyID(bobSecret), c = subkeyID(carol);
    auto same = [](const std::vector<QELKeyID>& got, std::vector<QELKeyID> want) {
        if (got.size() != want.size())
            return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::memcmp(&got[i], &want[i], sizeof(QELKeyID)) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(same(events.recipients[0], {a, b}));
    EXPECT_TRUE(same(events.recipients[1], {a, c}));
}

TEST_F(DecodeTest, KeyBlocksPassThroughWithAnEvent)
{
    const Bytes key = ReadFixture("dave.pub.asc");
    const std::string text = "Here is my key:\n" + std::string(key.begin(), key.end()) + "bye\n";
    EventRecorder events;
    std::string output;
    ASSERT_EQ(Decode(text, &output, QELOKeyDBRef(alicePublic), events.Option(), QELODataIsASCII(1),
                     QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1)),
              kQELError_NoErr);
    EXPECT_EQ(output, text);
    EXPECT_EQ(events.sequence, "1; 13(0) 8(0) 11 14(0); 13(1) 8(4) 7 11 14(1); 13(2) 8(0) 11 14(2); 2");
    ASSERT_EQ(events.insertedKeys.size(), 1u);
    EXPECT_EQ(events.insertedKeys[0], std::string(key.begin(), key.end()));
    u32 count = 0;
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* obj = nullptr;
    QELNewKeyIterFromKeyDB(alicePublic, &iter);
    while (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj) == kQELError_NoErr)
        ++count;
    QELFreeKeyIter(iter);
    EXPECT_EQ(count, 1u);  // nothing imported
}

TEST_F(DecodeTest, LiteralNamesAreSanitised)
{
    struct Case {
        const char* name;
        const char* suggested;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\dir\\x.txt", "x.txt"},
        {"a\x01\x1f" "b", "ab"},
        {"_CONSOLE", ""},
    };
    for (const Case& c : cases) {
        const std::string encrypted = Encode("data", QELOEncryptToKeySet(bobSet), QELOFileNameString(c.name));
        EventRecorder events;
        ASSERT_EQ(Decode(encrypted, nullptr, QELOKeyDBRef(bobSecret), events.Option()), kQELError_NoErr) << c.name;
        ASSERT_EQ(events.fileNames.size(), 1u);
        EXPECT_EQ(events.fileNames[0], c.suggested);
    }
}

TEST_F(DecodeTest, TamperedOrOversizedOutputIsNeverDelivered)
{
    std::string encrypted = Encode(std::string(5000, 'x'), QELOEncryptToKeySet(bobSet));
    encrypted[encrypted.size() - 100] ^= 0x01;  // inside the encrypted packet
    EventRecorder events;
    std::string output;
    const QELError error = Decode(encrypted, &output, QELOKeyDBRef(bobSecret), events.Option());
    EXPECT_TRUE(error == kQELError_IntegrityCheckFailed || error == kQELError_CorruptData) << error;
    EXPECT_EQ(output, "<none>");
    EXPECT_EQ(events.sequence.find(" 11"), std::string::npos);
    EXPECT_EQ(events.sequence.find(" 23"), std::string::npos);

    // Compressed zeros over the context's cap.
    const std::string zeros(64u << 20, '\0');
    const std::string bomb = Encode(zeros, QELOEncryptToKeySet(bobSet), QELOCompression(1));
    EXPECT_LT(bomb.size(), 1u << 20);
    u64 cap = 0;
    ASSERT_EQ(QELContextGetMaxDecodeOutput(context, &cap), kQELError_NoErr);
    EXPECT_EQ(cap, u64{256} << 20);
    ASSERT_EQ(QELContextSetMaxDecodeOutput(context, 16u << 20), kQELError_NoErr);
    ASSERT_EQ(QELContextGetMaxDecodeOutput(context, &cap), kQELError_NoErr);
    EXPECT_EQ(cap, u64{16} << 20);
    EXPECT_EQ(QELContextGetMaxDecodeOutput(context, nullptr), kQELError_BadParameters);
    EventRecorder capped;
    EXPECT_EQ(Decode(bomb, &output, QELOKeyDBRef(bobSecret), capped.Option()), kQELError_BufferTooSmall);
    EXPECT_EQ(output, "<none>");
    EXPECT_EQ(capped.sequence.find(" 11"), std::string::npos);
}

// OpenPGP packets made by hand: a new-format header with a four-octet length.
std::string Packet(u8 tag, const std::string& body)
{
    std::string packet(1, static_cast<char>(0xC0 | tag));
    packet += '\xff';
    for (int shift = 24; shift >= 0; shift -= 8)
        packet += static_cast<char>(body.size() >> shift);
    return packet + body;
}

std::string Literal(const std::string& data)
{
    return Packet(11, std::string("b\0\0\0\0\0", 6) + data);
}

std::string Compressed(u8 algorithm, const std::string& packets)
{
    std::string stream(packets.size() + 1024, '\0');
    if (algorithm == 3) {
        unsigned int length = static_cast<unsigned int>(stream.size());
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(stream.data(), &length, const_cast<char*>(packets.data()),
                                           static_cast<unsigned int>(packets.size()), 9, 0, 0),
                  BZ_OK);
        stream.resize(length);
    } else {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, algorithm == 1 ? -MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
                  Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packets.data()));
        z.avail_in = static_cast<uInt>(packets.size());
        z.next_out = reinterpret_cast<Bytef*>(stream.data());
        z.avail_out = static_cast<uInt>(stream.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        stream.resize(z.total_out);
        deflateEnd(&z);
    }
    return Packet(8, std::string(1, static_cast<char>(algorithm)) + stream);
}

// The packets as an armored PGP MESSAGE, with its CRC-24 (RFC 4880 §6.1).
std::string Armored(const std::string& packets)
{
    std::string base64(4 * ((packets.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                                      reinterpret_cast<const unsigned char*>(packets.data()),
                                                      static_cast<int>(packets.size()))));
    u32 crc = 0xB704CE;
    for (unsigned char byte : packets) {
        crc ^= u32{byte} << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    const unsigned char crcBytes[3] = {static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 8),
                                       static_cast<unsigned char>(crc)};
    char crcText[5] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(crcText), crcBytes, 3);
    std::string text = "-----BEGIN PGP MESSAGE-----\r\n\r\n";
    for (size_t at = 0; at < base64.size(); at += 64)
        text += base64.substr(at, 64) + "\r\n";
    return text + "=" + crcText + "\r\n-----END PGP MESSAGE-----\r\n";
}

// Signed is what the mail library takes for "already secured": only data
// with a signature may be reported so, also inside compressed data.
TEST_F(DecodeTest, OnlyDataWithASignatureIsSigned)
{
    const std::string big(1 << 20, 'b');  // far beyond what is peeked at
    const std::string signedText = Encode("signed", QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption));
    const std::string signedBig = Encode(big, QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption));
    const std::string armoredLiteral = Armored(Literal("armored"));
    struct Case {
        const char* what;
        std::string input;
        u32 type;
        std::string output;
    } const cases[] = {
        {"a lone literal packet", Literal("plain"), kQELSection_Plain, "plain"},
        {"ZIP without a signature", Compressed(1, Literal("zip")), kQELSection_Plain, "zip"},
        {"ZLIB without a signature", Compressed(2, Literal("zlib")), kQELSection_Plain, "zlib"},
        {"BZip2 without a signature", Compressed(3, Literal("bzip2")), kQELSection_Plain, "bzip2"},
        {"nested compression without a signature", Compressed(1, Compressed(2, Literal(big))), kQELSection_Plain,
         big},
        {"armored literal", armoredLiteral, kQELSection_Plain, "armored"},
        {"signed", signedText, kQELSection_Signed, "signed"},
        {"signed, then compressed", Compressed(2, signedText), kQELSection_Signed, "signed"},
        {"signed, compressed twice", Compressed(1, Compressed(3, signedBig)), kQELSection_Signed, big},
        {"signed and compressed by the layer",
         Encode("both", QELOSignWithKey(FirstKey(aliceSecret), QELOLastOption), QELOCompression(1)),
         kQELSection_Signed, "both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventRecorder events;
        std::string output;
        EXPECT_EQ(Decode(c.input, &output, QELOKeyDBRef(alicePublic), events.Option(),
                         QELODataIsASCII(c.input == armoredLiteral ? 1 : 0)),
                  kQELError_NoErr)
            << events.sequence;
        EXPECT_NE(events.sequence.find(" 8(" + std::to_string(c.type) + ")"), std::string::npos) << events.sequence;
        EXPECT_TRUE(output == c.output) << output.size() << " bytes";
        EXPECT_EQ(events.signatures.size(), c.type == kQELSection_Signed ? 1u : 0u);
    }
}

}  // namespace
