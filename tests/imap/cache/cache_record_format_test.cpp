// The record formats byte for byte: record names, the plain form of a
// mailbox record and its check value, the user-secret record, and the
// codecs' reading rules.
#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"

namespace cacherecordtest {
namespace {

std::string Hex(const std::string& bytes)
{
    std::string out(bytes.size() * 2, '\0');
    sWriteHex(reinterpret_cast<unsigned char*>(out.data()),
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

class IMAPCacheRecordFormatTest : public IMAPCacheRecordTest {};

TEST_F(IMAPCacheRecordFormatTest, RecordNameIsTheKeyedDigestOfTheThreeNames)
{
    IMAPCacheIO io(&context, user, "INBOX");
    std::string name;
    io.GetRecordName(name);
    EXPECT_EQ(name, "4132d9c84ca420299f65b7751af3810c05e584efff064d38bc0adc5070facceb");

    // Another key gives another name; the UIDVALIDITY plays no part.
    IMAPCacheUser* other = User(server, "u2");
    users.push_back(other);
    InstallSecrets(other, kPassphrase, std::string(64, '1'));
    std::string otherName;
    IMAPCacheIO(&context, other, "INBOX").GetRecordName(otherName);
    EXPECT_NE(otherName, name);
    std::string fromMailbox;
    IMAPCacheIO(&context, Box(user, "INBOX", 99, false)).GetRecordName(fromMailbox);
    EXPECT_EQ(fromMailbox, name);
}

TEST_F(IMAPCacheRecordFormatTest, RecordNameNeedsSecretsUserAndName)
{
    IMAPCacheUser* bare = User(server, "nosecrets");
    users.push_back(bare);
    std::string name;
    EXPECT_EQ(CodeOf([&] { IMAPCacheIO(&context, user, "").GetRecordName(name); }), -11489);
    EXPECT_EQ(CodeOf([&] { IMAPCacheIO(&context, nullptr, "INBOX").GetRecordName(name); }),
              -11489);
    EXPECT_EQ(CodeOf([&] { IMAPCacheIO(&context, bare, "INBOX").GetRecordName(name); }), -11489);
    EXPECT_TRUE(name.empty());
}

TEST_F(IMAPCacheRecordFormatTest, PlainFormsAreByteExact)
{
    const std::string head = kMagic + "1 INBOX" + std::string(1, '\0') + "1234 ";
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        bool padded;
        bool withMessage;
        std::string fields;
        const char* check;
    } cases[] = {
        {"empty unpadded", false, false, head + nul + "0 " + nul,
         "3165adc81c8a0f75264fafce5cdfb599f6efdeb3"},
        {"padded, body size", true, true, head + "7" + nul + "1 1234 " + nul + nul + nul,
         "e693a3525bb2283426ee1cd33d36558f36ca3aa8"},
        {"unpadded, size unknown", false, true, head + "7" + nul + "1 ? " + nul + nul + nul,
         "b59ad672fccd771b2e61a49506b9da2cf6061419"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IMAPCacheUser* owner = OtherUser(c.what);
        IMAPCacheMailbox* mailbox = Box(owner, "INBOX", 1234, c.padded);
        if (c.withMessage)
            Put(mailbox, 7, std::string(1234, 'b'));
        const std::string plain = Plain(mailbox);
        ASSERT_EQ(plain.size(), c.fields.size() + 20);
        EXPECT_EQ(plain.substr(0, c.fields.size()), c.fields);
        EXPECT_EQ(Hex(plain.substr(c.fields.size())), c.check);
    }
}

TEST_F(IMAPCacheRecordFormatTest, EntriesCarryTextsAndKnownPlainUIDs)
{
    IMAPCacheMailbox* padded = Box(user, "A", 5, true);
    IMAPCacheMailbox* unpadded = Box(user, "B", 5, false);
    for (IMAPCacheMailbox* mailbox : {padded, unpadded}) {
        Put(mailbox, 3, "body", "(env)", "(bs)");
        Put(mailbox, 4, "", "", "(bs4)");
        mailbox->AddKnownNonQELUID(9);
        mailbox->AddKnownNonQELUID(10);
    }
    const std::string nul(1, '\0');
    EXPECT_EQ(Plain(padded).substr(33),
              "1 A" + nul + "5 3:4" + nul + "2 4 (env)" + nul + "(bs)" + nul + "? " + nul +
                  "(bs4)" + nul + "9:10" + nul + Plain(padded).substr(Plain(padded).size() - 20));
    const std::string unpaddedPlain = Plain(unpadded);
    EXPECT_EQ(unpaddedPlain.substr(33, unpaddedPlain.size() - 53),
              "1 B" + nul + "5 3:4" + nul + "2 ? (env)" + nul + nul + "? " + nul + nul + "9:10" +
                  nul);
}

TEST_F(IMAPCacheRecordFormatTest, UserSecretRecordIs163BytesOfHexFields)
{
    IMAPCacheWriter writer(&context, user, 1);
    user->WriteSecretRecord(writer);
    EXPECT_TRUE(writer.Secure());
    EXPECT_EQ(QELIsSecureData(const_cast<unsigned char*>(writer.Data())), 1);
    EXPECT_EQ(Written(writer), SecretRecord(kPassphrase, kKey));
    EXPECT_EQ(writer.Used(), 163u);

    IMAPCacheUser* bare = User(server, "nosecrets");
    users.push_back(bare);
    IMAPCacheWriter none(&context, bare, 1);
    EXPECT_EQ(CodeOf([&] { bare->WriteSecretRecord(none); }), -11489);
}

TEST_F(IMAPCacheRecordFormatTest, UserSecretRecordsWithBadFieldsAreRefused)
{
    const std::string good(64, 'c');
    const struct {
        const char* what;
        std::string record;
        int code;
    } cases[] = {
        {"63 characters", SecretRecord(good.substr(1), good), -11444},
        {"65 characters", SecretRecord(good, good + "c"), -11444},
        {"upper case", SecretRecord(std::string(64, 'C'), good), -11444},
        {"not hex", SecretRecord(good, std::string(63, 'c') + "g"), -11444},
        {"empty", SecretRecord("", good), -11444},
        {"no second NUL", SecretRecord(good, good).substr(0, 162), -11444},
        {"magic changed", "X" + SecretRecord(good, good).substr(1), -11408},
        {"shorter than the magic", kMagic.substr(0, 20), -11408},
        {"trailing bytes ignored", SecretRecord(good, good) + "junk", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IMAPCacheUser* fresh = OtherUser(c.what);
        IMAPCacheReader reader(&context, fresh);
        Load(reader, c.record);
        EXPECT_EQ(CodeOf([&] { fresh->ReadSecretRecord(reader); }), c.code);
        // A refused record leaves the secrets installed before.
        IMAPCacheWriter writer(&context, fresh, 1);
        fresh->WriteSecretRecord(writer);
        EXPECT_EQ(Written(writer), SecretRecord(c.code == 0 ? good : kPassphrase,
                                                c.code == 0 ? good : kKey));
    }
}

TEST_F(IMAPCacheRecordFormatTest, DecimalFieldsReadAsTheRulesSay)
{
    const struct {
        std::string text;
        int code;
        unsigned long long value;
        bool unknown;
    } cases[] = {
        {"007 ", 0, 7, false},
        {" ", 0, 0, false},
        {"? ", 0, 0, true},
        {"?? ", -11444, 0, false},
        {"12a ", -11444, 0, false},
        {"-1 ", -11444, 0, false},
        {"12", -11444, 0, false},
        {"", -11444, 0, false},
        {"18446744073709551615 ", 0, 18446744073709551615ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        IMAPCacheReader reader(&context, user);
        Load(reader, c.text);
        unsigned long long value = 99;
        unsigned char unknown = 9;
        EXPECT_EQ(CodeOf([&] { reader.ReadDec64(&value, &unknown); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(unknown != 0, c.unknown);
            EXPECT_EQ(reader.Offset(), c.text.size());
        }
    }
    // The 32-bit form keeps the low bits; null outputs are refused.
    IMAPCacheReader reader(&context, user);
    Load(reader, "4294967301 ");
    unsigned int low = 0;
    unsigned char unknown = 0;
    reader.ReadDec32(&low, &unknown);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(CodeOf([&] { reader.ReadDec32(nullptr, &unknown); }), -12000);
    EXPECT_EQ(CodeOf([&] { reader.ReadDec64(nullptr, &unknown); }), -12000);
}

TEST_F(IMAPCacheRecordFormatTest, CodecsRoundTripAndStayInsideTheBuffer)
{
    IMAPCacheWriter writer(&context, user, 0);
    writer.WriteBool(true);
    writer.WriteHex32(0xdeadbeef);
    writer.WriteDec64(1ull << 40);
    writer.WriteUnknown();
    writer.WriteString(std::string("name"));
    writer.WriteString(std::string());
    EXPECT_EQ(CodeOf([&] { writer.WriteString(Buffer<unsigned char, MallocAllocator>()); }),
              -12000);
    EXPECT_EQ(CodeOf([&] { writer.SetOffset(writer.Used() + 1); }), -12000);
    EXPECT_EQ(Written(writer), std::string("Tdeadbeef 1099511627776 ? name\0\0", 32));

    IMAPCacheReader reader(&context, user);
    Load(reader, Written(writer));
    bool flag = false;
    unsigned int hex = 0;
    unsigned long long wide = 0;
    unsigned char unknown = 0;
    std::string text;
    Buffer<unsigned char, MallocAllocator> empty(4);
    reader.ReadBool(&flag);
    reader.ReadHex32(&hex);
    reader.ReadDec64(&wide, &unknown);
    reader.SkipBytes(2);
    reader.ReadString(text);
    reader.ReadString(empty);
    EXPECT_TRUE(flag);
    EXPECT_EQ(hex, 0xdeadbeefu);
    EXPECT_EQ(wide, 1ull << 40);
    EXPECT_EQ(text, "name");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(CodeOf([&] { reader.SkipBytes(1); }), -11444);
    EXPECT_EQ(CodeOf([&] { reader.ReadString(text); }), -11444);
    unsigned char byte = 0;
    EXPECT_EQ(CodeOf([&] { reader.ReadBytes(&byte, 1); }), -11444);
    // Backwards within the buffer is fine; beyond its size is not.
    EXPECT_EQ(CodeOf([&] { reader.SetOffset(reader.Size() + 1); }), -11998);
    reader.SetOffset(0);
    reader.ReadBool(&flag);
    EXPECT_EQ(reader.Offset(), 1u);
}

TEST_F(IMAPCacheRecordFormatTest, WriterGrowsByTheRule)
{
    for (const unsigned char secure : {0, 1}) {
        IMAPCacheWriter writer(&context, user, secure);
        const std::string chunk(3000, 'x');
        writer.WriteBytes(Bytes(chunk), chunk.size());
        EXPECT_EQ(writer.Capacity(), 4096u);
        writer.WriteBytes(Bytes(chunk), chunk.size());
        EXPECT_EQ(writer.Capacity(), 4096u * 3 / 2 + 1024);
        const std::string big(20000, 'y');
        writer.WriteBytes(Bytes(big), big.size());
        EXPECT_EQ(writer.Capacity(), 26000u);
        EXPECT_EQ(Written(writer), chunk + chunk + big);
        EXPECT_EQ(QELIsSecureData(const_cast<unsigned char*>(writer.Data())), secure);
        // Overwriting inside the used bytes keeps the used size.
        writer.SetOffset(1);
        writer.WriteBytes(Bytes("ab"), 2);
        EXPECT_EQ(writer.Used(), 26000u);
        EXPECT_EQ(Written(writer).substr(0, 4), "xabx");
    }
}

} // namespace
} // namespace cacherecordtest
