// Mailbox records against GnuPG: gpg decrypts what the cache writes, the
// cache reads what gpg encrypts with integrity protection, and refuses
// what gpg writes without it.
#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"
#include "support/external_tool.h"
#include "support/gnupg_home.h"

namespace cacherecordtest {
namespace {

class IMAPCacheRecordInterop : public IMAPCacheRecordTest {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        IMAPCacheRecordTest::SetUp();
        home = std::make_unique<interop::GnuPGHome>();
        ASSERT_FALSE(home->path().empty());
        inbox = Box(user, "INBOX", 1234, true);
        Put(inbox, 7, "body", "(\"env seven\")", "(\"bs seven\")");
        Put(inbox, 9, "", "(\"env nine\")", "");
    }
    void TearDown() override
    {
        home.reset();
        IMAPCacheRecordTest::TearDown();
    }

    std::string Record()
    {
        IMAPCacheWriter writer(&context, inbox);
        inbox->WriteRecord(&context, writer);
        return Written(writer);
    }
    // A gpg run in the home with the record passphrase on standard input.
    interop::Result Gpg(const std::string& arguments)
    {
        return home->Gpg("--pinentry-mode loopback --passphrase-fd 0 " + arguments, kPassphrase);
    }
    // Reads a record into a fresh INBOX of another user with the same
    // secrets; the code, and the entries it then holds.
    std::pair<int, size_t> Load(const std::string& record)
    {
        IMAPCacheMailbox* other = Box(OtherUser("reader" + std::to_string(boxes.size())), "INBOX",
                                      1234, true);
        IMAPCacheReader reader(&context, other);
        cacherecordtest::Load(reader, record);
        const int code = CodeOf([&] { other->ReadRecord(&context, reader, 1); });
        return {code, other->MessageCount()};
    }

    std::unique_ptr<interop::GnuPGHome> home;
    IMAPCacheMailbox* inbox = nullptr;
};

TEST_F(IMAPCacheRecordInterop, GpgDecryptsTheRecordToItsPlainForm)
{
    home->Write("record.gpg", Record());
    const std::string plain = Plain(inbox);
    const interop::Result decrypted = Gpg("--decrypt record.gpg");
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out.compare(0, kMagic.size(), kMagic), 0);
    EXPECT_EQ(decrypted.out, plain);
    // The check value closes the plain form.
    ASSERT_GT(decrypted.out.size(), 20u);
    Buffer<unsigned char, MallocAllocator> check;
    sCRCBytes(sdk, reinterpret_cast<const unsigned char*>(decrypted.out.data()),
              decrypted.out.size() - 20, check);
    EXPECT_EQ(decrypted.out.substr(decrypted.out.size() - 20),
              std::string(reinterpret_cast<const char*>(check.data()), 20));

    const interop::Result packets = Gpg("--list-packets record.gpg");
    ASSERT_EQ(packets.status, 0) << packets.err;
    EXPECT_NE(packets.out.find(":symkey enc packet:"), std::string::npos) << packets.out;
    EXPECT_NE(packets.out.find("cipher 9"), std::string::npos) << packets.out;
    EXPECT_NE(packets.out.find("hash 8"), std::string::npos) << packets.out;
    EXPECT_NE(packets.out.find("tag=18"), std::string::npos) << packets.out;
    EXPECT_NE(packets.out.find(":compressed packet:"), std::string::npos) << packets.out;
}

TEST_F(IMAPCacheRecordInterop, RecordGpgEncryptedWithIntegrityProtectionLoads)
{
    home->Write("plain", Plain(inbox));
    const interop::Result made = Gpg("--symmetric --cipher-algo AES256 -o sealed.gpg plain");
    ASSERT_EQ(made.status, 0) << made.err;
    const auto [code, entries] = Load(home->Read("sealed.gpg"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(entries, 2u);
}

TEST_F(IMAPCacheRecordInterop, RecordsWithoutIntegrityProtectedEncryptionAreDamaged)
{
    home->Write("plain", Plain(inbox));
    std::string flipped = Record();
    flipped[flipped.size() - 30] ^= 0x01;
    const interop::Result stored = home->Gpg("--compress-algo 1 --store -o stored.gpg plain");
    ASSERT_EQ(stored.status, 0) << stored.err;
    const interop::Result noMdc = Gpg("--rfc2440 --cipher-algo AES256 -c -o nomdc.gpg plain");
    ASSERT_EQ(noMdc.status, 0) << noMdc.err;
    // Checked here: the old form really carries no integrity protection.
    const interop::Result packets = Gpg("--list-packets nomdc.gpg");
    EXPECT_NE(packets.out.find("tag=9 "), std::string::npos) << packets.out;

    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"unencrypted literal", home->Read("stored.gpg")},
        {"encrypted without MDC", home->Read("nomdc.gpg")},
        {"one ciphertext byte flipped", flipped},
    };
    for (const auto& c : cases) {
        const auto [code, entries] = Load(c.record);
        EXPECT_EQ(code, kQELError_CorruptRecord) << c.what;
        EXPECT_EQ(entries, 0u) << c.what;
    }
}

} // namespace
} // namespace cacherecordtest
