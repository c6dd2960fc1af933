// Loading and saving the cache through the host's cache events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "persist_fixture.h"

namespace cachepersisttest {
namespace {

using ::testing::Each;
using ::testing::MatchesRegex;

const std::string kMagic("QEL Tesserand IMAP Cache File v1\0", 33);

std::string SecretRecord(const std::string& passphrase, const std::string& key)
{
    return kMagic + passphrase + std::string(1, '\0') + key + std::string(1, '\0');
}

bool IsSecretRecord(const std::string& record)
{
    if (record.size() != 163 || record.compare(0, 33, kMagic) != 0 || record[97] != '\0' ||
        record[162] != '\0')
        return false;
    for (size_t i : {33, 98})
        for (size_t j = i; j < i + 64; ++j)
            if (!std::isxdigit(static_cast<unsigned char>(record[j])) ||
                std::isupper(static_cast<unsigned char>(record[j])))
                return false;
    return true;
}

// What a new user's secrets come from, per host answer.
struct SecretCase {
    const char* what;
    std::function<void(FakeCacheHost&)> prepare;
    unsigned stores;     // op 2 events
    bool secrets;        // the user has both
    bool keepsPlanted;   // the planted record's secrets are the user's
};

class SecretsTest : public IMAPCachePersistTest,
                    public ::testing::WithParamInterface<SecretCase> {};

const std::string kPlantedPass(64, 'b');
const std::string kPlantedKey(64, 'c');

TEST_P(SecretsTest, NewUserObtainsSecretsAsTheHostAnswers)
{
    GetParam().prepare(host);
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    EXPECT_EQ(host.Count(kOpFetchSecret), 1u);
    EXPECT_EQ(host.Count(kOpStoreSecret), GetParam().stores);
    EXPECT_EQ(user->HasSecrets(), GetParam().secrets);
    if (GetParam().stores != 0) {
        const auto seen = host.Seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].length, 163u);
        EXPECT_EQ(seen[1].name, "");
    }
    if (GetParam().secrets) {
        // The record the host holds names the user's records.
        const auto stored = host.Secret("alice");
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(IsSecretRecord(*stored));
        EXPECT_EQ(stored->substr(33, 64) == kPlantedPass, GetParam().keepsPlanted);
        IMAPCacheMailbox* mailbox = Mailbox(user, "INBOX");
        std::string name;
        IMAPCacheIO(&context, mailbox).GetRecordName(name);
        EXPECT_THAT(name, MatchesRegex("[0-9a-f]{64}"));
        mailbox->Release(&context);
    }
    // A second acquire finds the user: nothing more is asked.
    IMAPCacheUser* again = User(server, "alice");
    EXPECT_EQ(host.Count(kOpFetchSecret), 1u);
    again->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

INSTANTIATE_TEST_SUITE_P(
    HostAnswers, SecretsTest,
    ::testing::Values(
        SecretCase{"NoRecord", [](FakeCacheHost&) {}, 1, true, false},
        SecretCase{"Kept", [](FakeCacheHost& h) { h.PutSecret("alice", SecretRecord(kPlantedPass, kPlantedKey)); }, 0, true, true},
        SecretCase{"ShortField", [](FakeCacheHost& h) { h.PutSecret("alice", SecretRecord(std::string(63, 'b'), kPlantedKey)); }, 1, true, false},
        SecretCase{"UpperCase", [](FakeCacheHost& h) { h.PutSecret("alice", SecretRecord(std::string(64, 'B'), kPlantedKey)); }, 1, true, false},
        SecretCase{"NoMagic", [](FakeCacheHost& h) { h.PutSecret("alice", "x" + SecretRecord(kPlantedPass, kPlantedKey).substr(1)); }, 1, true, false},
        SecretCase{"Cancelled", [](FakeCacheHost& h) { h.Fail(kOpFetchSecret, kQELError_UserAbort); }, 0, false, false},
        SecretCase{"FetchError", [](FakeCacheHost& h) { h.Fail(kOpFetchSecret, kQELError_FileIO); }, 1, true, false},
        SecretCase{"StoreError", [](FakeCacheHost& h) { h.Fail(kOpStoreSecret, kQELError_FileIO); }, 1, false, false},
        SecretCase{"DataThenError", [](FakeCacheHost& h) {
            h.PutSecret("alice", SecretRecord(kPlantedPass, kPlantedKey));
            h.Fail(kOpFetchSecret, kQELError_FileIO, true); }, 1, true, false}),
    [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.what; });

// Puts a message with an envelope into the mailbox.
void PutMessage(IMAPCacheMailbox* mailbox, unsigned uid, const std::string& body,
                const std::string& envelope, const std::string& bodystructure,
                QELProxyContext* context)
{
    mailbox->AddAndAcquireMessage(context, cachetreetest::Owned(body), body.size(),
                                  cachetreetest::Owned(envelope), envelope.size(),
                                  cachetreetest::Owned(bodystructure), bodystructure.size(), uid,
                                  true)
        ->Release();
}

std::string EnvelopeOf(IMAPCacheMailbox* mailbox, unsigned uid, QELProxyContext* context)
{
    IMAPCacheMessage* message =
        mailbox->AddAndAcquireMessage(context, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
    if (message == nullptr)
        return "<no entry>";
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    std::string text = "<none>";
    if (message->PeekEnvelope(context, &data, &length))
        text.assign(reinterpret_cast<const char*>(data), length);
    message->Release();
    return text;
}

TEST_F(IMAPCachePersistTest, SavedMailboxLoadsAfterARestartIndexFirstThenFull)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX", 77);
    PutMessage(inbox, 3, "body three", "(\"env three\")", "(\"bs three\")", &context);
    PutMessage(inbox, 9, "body nine", "(\"env nine\")", "(\"bs nine\")", &context);
    inbox->AddKnownNonQELUID(4);
    const std::string name = NameOf(inbox);
    host.ClearSeen();
    user->Serialize(&context);
    EXPECT_FALSE(inbox->IsDirty());
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);

    // The store: one record under the mailbox's name, time as importance.
    auto seen = host.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, kOpStoreRecord);
    EXPECT_EQ(seen[0].name, name);
    EXPECT_EQ(seen[0].reserved, 0u);
    EXPECT_NE(seen[0].importance, 0u);
    EXPECT_GT(seen[0].length, 0u);
    ASSERT_TRUE(host.Record(name).has_value());

    Restart();
    host.ClearSeen();
    server = Server("s");
    user = User(server, "alice");
    EXPECT_EQ(host.Count(kOpStoreSecret), 0u);
    inbox = Mailbox(user, "INBOX", 77);
    // The index load: the entries and the known-plain UIDs, no texts held.
    seen = host.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].operation, kOpFetchRecord);
    EXPECT_EQ(seen[1].name, name);
    EXPECT_EQ(seen[1].importance, 0u);
    EXPECT_TRUE(seen[1].answeredWithData);
    EXPECT_EQ(inbox->MessageCount(), 2u);
    EXPECT_EQ(inbox->KnownPlainText(), "4");
    // A Peek of a persisted text loads the record in full mode.
    EXPECT_EQ(EnvelopeOf(inbox, 9, &context), "(\"env nine\")");
    EXPECT_EQ(host.Count(kOpFetchRecord), 2u);
    EXPECT_EQ(EnvelopeOf(inbox, 3, &context), "(\"env three\")");
    EXPECT_EQ(host.Count(kOpFetchRecord), 2u);
    // Nothing changed: the next save writes nothing.
    user->Serialize(&context);
    EXPECT_EQ(host.Count(kOpStoreRecord), 0u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, OnlyChangedMailboxesAreWritten)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX");
    inbox->Serialize(&context);
    EXPECT_EQ(host.Count(kOpStoreRecord), 0u);
    inbox->AddKnownNonQELUID(12);
    inbox->Serialize(&context);
    EXPECT_EQ(host.Count(kOpStoreRecord), 1u);
    inbox->Serialize(&context);
    EXPECT_EQ(host.Count(kOpStoreRecord), 1u);
    PutMessage(inbox, 5, "b", "(\"e\")", "", &context);
    inbox->Serialize(&context);
    EXPECT_EQ(host.Count(kOpStoreRecord), 2u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, FailedStoreMakesTheMailboxFaultyLoggedOnceUntilAStoreSucceeds)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX");
    const std::string line = "cache: cannot persist mailbox INBOX in user alice in server s";
    host.Fail(kOpStoreRecord, kQELError_FileIO);
    for (int round = 0; round < 2; ++round) {
        inbox->AddKnownNonQELUID(20 + round);
        EXPECT_EQ(CodeOf([&] { inbox->Serialize(&context); }), 0);
        EXPECT_TRUE(inbox->IsFaulty());
    }
    size_t lines = 0;
    for (const CapturedEntry& entry : entries)
        lines += entry.visible == line ? 1 : 0;
    EXPECT_EQ(lines, 1u);
    host.ClearFaults();
    inbox->AddKnownNonQELUID(30);
    inbox->Serialize(&context);
    EXPECT_FALSE(inbox->IsFaulty());
    EXPECT_EQ(host.RecordCount(), 1u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, HostFailingEverythingLeavesUsersWithoutSecretsAndSessionsUntouched)
{
    for (u32 op = kOpFetchSecret; op <= kOpDeleteRecord; ++op)
        host.Fail(op, kQELError_FileIO);
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    EXPECT_FALSE(user->HasSecrets());
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX");
    PutMessage(inbox, 1, "b", "(\"e\")", "", &context);
    EXPECT_EQ(CodeOf([&] { inbox->Serialize(&context); }), kQELError_SecretMissing);
    // Nothing reached the host: the mailbox still has to be saved.
    EXPECT_TRUE(inbox->IsDirty());
    inbox->AddKnownNonQELUID(2);
    EXPECT_EQ(CodeOf([&] { user->Serialize(&context); }), 0);
    EXPECT_EQ(CodeOf([&] { user->DeleteMailbox(&context, Bytes("Old"), 3, 0, 0); }), 0);
    EXPECT_EQ(host.Count(kOpStoreRecord), 0u);
    EXPECT_EQ(host.Count(kOpFetchRecord), 0u);
    EXPECT_EQ(host.Count(kOpDeleteRecord), 0u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, FailedPeekLoadMakesTheMailboxFaultyAndIsNotRepeated)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX");
    PutMessage(inbox, 1, "b", "(\"e\")", "", &context);
    user->Serialize(&context);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);

    Restart();
    server = Server("s");
    user = User(server, "alice");
    inbox = Mailbox(user, "INBOX");
    ASSERT_EQ(inbox->MessageCount(), 1u);
    host.ClearSeen();
    // The host sets the record, then answers an error: the copy is freed
    // unread.
    host.Fail(kOpFetchRecord, kQELError_FileIO, true);
    EXPECT_EQ(EnvelopeOf(inbox, 1, &context), "<none>");
    EXPECT_TRUE(inbox->IsFaulty());
    host.ClearFaults();
    EXPECT_EQ(EnvelopeOf(inbox, 1, &context), "<none>");
    EXPECT_EQ(host.Count(kOpFetchRecord), 1u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, UIDValidityChangeKeepsTheRecordWhileAnotherSessionHoldsTheOldMailbox)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX", 1);
    PutMessage(inbox, 1, "b", "(\"old\")", "", &context);
    inbox->Serialize(&context);
    const std::string name = NameOf(inbox);

    // Another session holds the old mailbox: the record stays, the new
    // mailbox refuses it and starts empty, and its first save replaces it.
    IMAPCacheMailbox* other = Mailbox(user, "INBOX", 1);
    host.ClearSeen();
    user->CheckMailboxUIDValidity(&context, &inbox, 2);
    EXPECT_EQ(host.Count(kOpDeleteRecord), 0u);
    EXPECT_EQ(host.Count(kOpFetchRecord), 1u);
    EXPECT_EQ(inbox->MessageCount(), 0u);
    EXPECT_EQ(NameOf(inbox), name);
    PutMessage(inbox, 5, "b", "(\"new\")", "", &context);
    inbox->Serialize(&context);
    ASSERT_EQ(host.Count(kOpStoreRecord), 1u);
    EXPECT_EQ(host.Seen().back().name, name);

    // The old mailbox's last release keeps the record: a mailbox of that
    // name remains. The next change, with no other holder, deletes it.
    other->Release(&context);
    EXPECT_EQ(host.Count(kOpDeleteRecord), 0u);
    user->CheckMailboxUIDValidity(&context, &inbox, 3);
    ASSERT_EQ(host.Count(kOpDeleteRecord), 1u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCachePersistTest, UIDValidityChangeWithoutAnotherHolderDeletesTheRecord)
{
    IMAPCacheServer* server = Server("s");
    IMAPCacheUser* user = User(server, "alice");
    IMAPCacheMailbox* inbox = Mailbox(user, "INBOX", 1);
    PutMessage(inbox, 1, "b", "(\"old\")", "", &context);
    inbox->Serialize(&context);
    const std::string name = NameOf(inbox);
    host.ClearSeen();
    user->CheckMailboxUIDValidity(&context, &inbox, 2);
    const auto seen = host.Seen();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, kOpDeleteRecord);
    EXPECT_EQ(seen[0].name, name);
    EXPECT_FALSE(host.Record(name).has_value());
    EXPECT_EQ(inbox->MessageCount(), 0u);
    inbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

} // namespace
} // namespace cachepersisttest
