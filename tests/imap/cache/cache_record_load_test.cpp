// Reading mailbox records back: the check that refuses any damage, loading
// in index and full mode, the parts a load never touches, and the
// encryption that lets only this user's own records in.
#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"

namespace cacherecordtest {
namespace {

class IMAPCacheRecordLoadTest : public IMAPCacheRecordTest {
protected:
    // A padded mailbox with two messages and known-plain UIDs, as written.
    std::string SamplePlain()
    {
        IMAPCacheMailbox* source = Box(user, "INBOX", 1234, true);
        Put(source, 3, "body three", "(env3)", "(bs3)");
        Put(source, 8, "body eight!", "(env8)", "");
        source->AddKnownNonQELUID(20);
        return Plain(source);
    }
    std::string Encrypted(IMAPCacheMailbox* mailbox)
    {
        IMAPCacheWriter record(&context, mailbox);
        mailbox->WriteRecord(&context, record);
        return Written(record);
    }
    int ReadEncrypted(IMAPCacheMailbox* mailbox, const std::string& record, bool indexOnly)
    {
        IMAPCacheReader reader(&context, mailbox);
        Load(reader, record);
        return CodeOf([&] { mailbox->ReadRecord(&context, reader, indexOnly ? 1 : 0); });
    }
};

TEST_F(IMAPCacheRecordLoadTest, EveryChangedByteIsRefusedAndLoadsNothing)
{
    const std::string plain = SamplePlain();
    IMAPCacheMailbox* target = Box(OtherUser("target"), "INBOX", 1234, true);
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        std::string damaged = plain;
        damaged[i] = char(damaged[i] ^ 0x01);
        EXPECT_EQ(ReadPlain(target, damaged, true), i < 33 ? -11408 : -11444);
    }
    EXPECT_EQ(target->MessageCount(), 0u);
    EXPECT_EQ(target->KnownPlainText(), "");
    const struct {
        const char* what;
        std::string plain;
        int code;
    } cases[] = {
        {"magic only", kMagic, -11444},
        {"check value cut", plain.substr(0, plain.size() - 1), -11444},
        {"empty", "", -11408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadPlain(target, c.plain, true), c.code);
    }
    EXPECT_EQ(target->MessageCount(), 0u);
}

TEST_F(IMAPCacheRecordLoadTest, AnotherNameOrUIDValidityIsRefusedAfterTheCheck)
{
    const std::string plain = SamplePlain();
    IMAPCacheUser* other = OtherUser("other");
    EXPECT_EQ(ReadPlain(Box(other, "INBOX", 999, true), plain, true), -11444);
    EXPECT_EQ(ReadPlain(Box(other, "Inbox", 1234, true), plain, true), -11444);
    EXPECT_EQ(ReadPlain(Box(other, "INBOX", 1234, true), plain, true), 0);
}

TEST_F(IMAPCacheRecordLoadTest, ForgedFieldsBehindAValidCheckValueAreRefused)
{
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string fields;
    } cases[] = {
        {"backwards range", "1 INBOX" + nul + "1234 5:3" + nul + "3 "},
        {"count above the list", "1 INBOX" + nul + "1234 7" + nul + "2 ? " + nul + nul},
        {"count the bytes cannot hold", "1 INBOX" + nul + "1234 1:4294967295" + nul +
                                            "4294967295 "},
        {"unknown version", "? INBOX" + nul + "1234 " + nul + "0 " + nul},
        {"entry cut short", "1 INBOX" + nul + "1234 7" + nul + "1 ? " + nul},
    };
    IMAPCacheMailbox* target = Box(user, "INBOX", 1234, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = kMagic + c.fields;
        Buffer<unsigned char, MallocAllocator> check;
        sCRCBytes(sdk, Bytes(body), body.size(), check);
        const std::string plain =
            body + std::string(reinterpret_cast<const char*>(check.data()), check.size());
        EXPECT_EQ(ReadPlain(target, plain, true), -11444);
        EXPECT_EQ(target->MessageCount(), 0u);
    }
}

TEST_F(IMAPCacheRecordLoadTest, IndexLoadCreatesEntriesWithPersistedFlagsAndSizes)
{
    const std::string plain = SamplePlain();
    for (const bool padded : {true, false}) {
        SCOPED_TRACE(padded);
        IMAPCacheMailbox* target = Box(OtherUser(padded ? "padded" : "unpadded"), "INBOX", 1234, padded);
        target->AddKnownNonQELUID(77);
        // The padding flag is the reader's mailbox's, not the writer's.
        ASSERT_EQ(ReadPlain(target, plain, true), 0);
        EXPECT_EQ(target->MessageCount(), 2u);
        EXPECT_EQ(target->KnownPlainText(), "20");
        const auto three = StateOf(target, 3);
        const auto eight = StateOf(target, 8);
        ASSERT_TRUE(three && eight);
        EXPECT_EQ(three->body, padded ? "<none:10>" : "<none:0>");
        EXPECT_EQ(eight->body, padded ? "<none:11>" : "<none:0>");
        EXPECT_TRUE(three->envelopePersisted);
        EXPECT_EQ(three->bodystructurePersisted, padded);
        EXPECT_FALSE(eight->bodystructurePersisted);
        EXPECT_FALSE(three->dirty);
        // Texts stay in the record until a full load.
        EXPECT_EQ(three->envelope, "");
    }
}

TEST_F(IMAPCacheRecordLoadTest, FullLoadSwapsTextsIntoExistingEntriesOnly)
{
    const std::string plain = SamplePlain();
    IMAPCacheMailbox* target = Box(OtherUser("target"), "INBOX", 1234, true);
    Put(target, 3, "", "(held env)", "");
    target->AddKnownNonQELUID(77);
    ASSERT_EQ(ReadPlain(target, plain, false), 0);
    // UID 8 had no entry: skipped; the known-plain set is not replaced.
    EXPECT_EQ(target->MessageCount(), 1u);
    EXPECT_FALSE(StateOf(target, 8));
    EXPECT_EQ(target->KnownPlainText(), "77");
    const auto three = StateOf(target, 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->envelope, "(held env)");
    EXPECT_EQ(three->bodystructure, "(bs3)");
    EXPECT_TRUE(three->bodystructurePersisted);
    EXPECT_EQ(three->body, "<none:10>");

    // After an index load, a full load fills every entry in.
    IMAPCacheMailbox* fresh = Box(OtherUser("fresh"), "INBOX", 1234, true);
    ASSERT_EQ(ReadPlain(fresh, plain, true), 0);
    ASSERT_EQ(ReadPlain(fresh, plain, false), 0);
    const auto eight = StateOf(fresh, 8);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->envelope, "(env8)");
    EXPECT_EQ(StateOf(fresh, 3)->bodystructure, "(bs3)");
    EXPECT_FALSE(eight->dirty);
}

TEST_F(IMAPCacheRecordLoadTest, EnvelopeWithANulIsNotPersistedAndShiftsNothing)
{
    IMAPCacheMailbox* source = Box(user, "INBOX", 1234, true);
    const std::string withNul("(env\0tail)", 10);
    Put(source, 3, "body", withNul, std::string("(b\0s)", 5));
    Put(source, 4, "body4", "(env4)", "(bs4)");
    const std::string plain = Plain(source);
    const auto three = StateOf(source, 3);
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->envelopePersisted);
    EXPECT_FALSE(three->bodystructurePersisted);
    EXPECT_EQ(three->envelope, withNul);
    IMAPCacheMessage* message =
        source->AddAndAcquireMessage(&context, nullptr, 0, nullptr, 0, nullptr, 0, 3, false);
    EXPECT_FALSE(message->IsEnvelopeCleanable());
    EXPECT_FALSE(message->IsBodystructureCleanable());
    message->Release();

    for (const bool indexOnly : {true, false}) {
        SCOPED_TRACE(indexOnly);
        IMAPCacheMailbox* target =
            Box(OtherUser(indexOnly ? "i" : "f"), "INBOX", 1234, true);
        if (!indexOnly) {
            ASSERT_EQ(ReadPlain(target, plain, true), 0);
        }
        ASSERT_EQ(ReadPlain(target, plain, indexOnly), 0);
        const auto four = StateOf(target, 4);
        ASSERT_TRUE(four);
        EXPECT_TRUE(four->envelopePersisted);
        EXPECT_FALSE(StateOf(target, 3)->envelopePersisted && indexOnly);
        if (!indexOnly) {
            EXPECT_EQ(four->envelope, "(env4)");
            EXPECT_EQ(four->bodystructure, "(bs4)");
            EXPECT_EQ(StateOf(target, 3)->envelope, "");
        }
    }

    IMAPCacheMailbox* badName = Box(user, std::string("a\0b", 3), 1, false);
    IMAPCacheWriter writer(&context, static_cast<IMAPCacheUser*>(nullptr), 0);
    EXPECT_EQ(CodeOf([&] { badName->WritePlainRecord(writer); }), -12000);
    EXPECT_EQ(writer.Used(), 0u);
}

TEST_F(IMAPCacheRecordLoadTest, WritingMarksEntriesCleanAndPersisted)
{
    IMAPCacheMailbox* unpadded = Box(user, "INBOX", 1234, false);
    Put(unpadded, 5, "body", "(env)", "(bs)");
    ASSERT_TRUE(StateOf(unpadded, 5)->dirty);
    Plain(unpadded);
    const auto five = StateOf(unpadded, 5);
    EXPECT_FALSE(five->dirty);
    EXPECT_TRUE(five->envelopePersisted);
    // Marked persisted though an unpadded record does not carry it.
    EXPECT_TRUE(five->bodystructurePersisted);
}

TEST_F(IMAPCacheRecordLoadTest, EncryptedRecordsRoundTripUnderTheUsersPassphrase)
{
    IMAPCacheMailbox* source = Box(user, "INBOX", 1234, true);
    Put(source, 3, "body three", "(env3)", "(bs3)");
    const std::string record = Encrypted(source);
    EXPECT_EQ(record.find("(env3)"), std::string::npos);

    IMAPCacheMailbox* target = Box(OtherUser("target"), "INBOX", 1234, true);
    ASSERT_EQ(ReadEncrypted(target, record, true), 0);
    ASSERT_EQ(ReadEncrypted(target, record, false), 0);
    EXPECT_EQ(StateOf(target, 3)->envelope, "(env3)");

    IMAPCacheUser* stranger = OtherUser("stranger");
    InstallSecrets(stranger, std::string(64, 'b'), kKey);
    IMAPCacheMailbox* locked = Box(stranger, "INBOX", 1234, true);
    EXPECT_NE(ReadEncrypted(locked, record, true), 0);
    EXPECT_EQ(locked->MessageCount(), 0u);
}

TEST_F(IMAPCacheRecordLoadTest, OnlyIntactEncryptedRecordsLoad)
{
    IMAPCacheMailbox* source = Box(user, "INBOX", 1234, true);
    Put(source, 3, "body three", "(env3)", "(bs3)");
    const std::string record = Encrypted(source);
    const std::string plain = Plain(source);
    // An unencrypted literal packet holding a valid plain form, planted
    // by whoever can write the host's store.
    std::string literal = std::string(1, char(0xCB)) + char(6 + plain.size()) + "b" +
                          std::string(5, '\0') + plain;
    ASSERT_LT(plain.size() + 6, 192u);
    std::string flipped = record;
    flipped[flipped.size() - 5] = char(flipped[flipped.size() - 5] ^ 0x40);
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"trailing bytes", record + "tail", -11444},
        {"ciphertext byte flipped", flipped, -11444},
        {"unencrypted literal", literal, -11444},
        {"not OpenPGP", "hello, world", -11444},
        {"empty", "", -12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IMAPCacheMailbox* target = Box(OtherUser(c.what), "INBOX", 1234, true);
        EXPECT_EQ(ReadEncrypted(target, c.bytes, true), c.code);
        EXPECT_EQ(target->MessageCount(), 0u);
    }

    IMAPCacheUser* bare = User(server, "nosecrets");
    users.push_back(bare);
    IMAPCacheMailbox* noSecrets = Box(bare, "INBOX", 1234, true);
    EXPECT_EQ(ReadEncrypted(noSecrets, record, true), -11489);
    IMAPCacheWriter out(&context, noSecrets);
    EXPECT_EQ(CodeOf([&] { noSecrets->WriteRecord(&context, out); }), -11489);
}

} // namespace
} // namespace cacherecordtest
