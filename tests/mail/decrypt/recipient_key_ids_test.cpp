// The recipients' key IDs of a message: every one, each once, in the order
// met, and the ones that every encrypted section names.
#include "mail/decrypt/recipient_key_ids.h"

#include "mail/decrypt/decrypt_fixture.h"

#include <vector>

namespace qeltest {
namespace {

class RecipientKeyIDs : public DecryptTest {
protected:
    // The ID a message encrypted to the database's first key names: its
    // encryption subkey's.
    static QELKeyID EncryptionKeyID(QELKeyDB* db)
    {
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* sub = nullptr;
        QELKeyID id{};
        EXPECT_EQ(QELNewKeyIterFromKeyDB(db, &iter), 0);
        EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &sub), 0);
        EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &sub), 0);
        QELFreeKeyIter(iter);
        EXPECT_EQ(QELGetKeyID(sub, &id), 0);
        return id;
    }
};

TEST_F(RecipientKeyIDs, PlainListHasEveryIDOnceFullyListedOnlyTheCommonOnes)
{
    const MailMessagePtr message =
        Build(MixedMessage(EncryptTo("first", {alice_, bob_}), EncryptTo("second", {alice_, carol_})));
    QELKeyID* ids = nullptr;
    u32 count = 0;
    ASSERT_EQ(QELMailGetEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
    const QELKeyID expected[] = {EncryptionKeyID(alice_), EncryptionKeyID(bob_), EncryptionKeyID(carol_)};
    EXPECT_EQ(KeyIDTexts(ids, count), KeyIDTexts(expected, 3));
    QELMailFreeEncryptedRecipientKeyIDs(ids);

    ASSERT_EQ(QELMailGetFullyEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
    EXPECT_EQ(KeyIDTexts(ids, count), KeyIDTexts(expected, 1));
    QELMailFreeEncryptedRecipientKeyIDs(ids);
    // The message itself is not touched.
    EXPECT_EQ(Written(message.get()).find("first"), std::string::npos);
}

TEST_F(RecipientKeyIDs, PartlyPlainMessageIsNotFullyEncrypted)
{
    const MailMessagePtr message = Build(MixedMessage(EncryptTo("first", {alice_}), "plain words"));
    QELKeyID* ids = reinterpret_cast<QELKeyID*>(this);
    u32 count = 7;
    ASSERT_EQ(QELMailGetFullyEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(QELMailGetEncryptedRecipientKeyIDs(context_, message.get(), &ids, &count), 0);
    EXPECT_EQ(count, 1u);
    QELMailFreeEncryptedRecipientKeyIDs(ids);

    EXPECT_EQ(QELMailGetEncryptedRecipientKeyIDs(context_, message.get(), nullptr, &count), kQELError_BadParameters);
    EXPECT_EQ(QELMailGetFullyEncryptedRecipientKeyIDs(context_, nullptr, &ids, &count), kQELError_BadParameters);
    QELMailFreeEncryptedRecipientKeyIDs(nullptr);
}

} // namespace
} // namespace qeltest
