// Key databases, objects, properties, key IDs, sets and iterators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/key_property_readers.h"
#include "sdk/openpgp_fixtures.h"
#include "sdk/keys/key_properties.h"
#include "sdk/base/live_counts.h"

using namespace sdktest;

namespace {

class KeysTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every New had its Free.
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keyIters.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
    }
    ScopedContext context;
};

TEST_F(KeysTest, PropertiesOfAnEd25519KeyMatchGnuPG)
{
    ScopedKeyDB db(ImportFixture(context, "alice.pub.asc", false));
    QELKeyIter* iter = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    QELKeyDBObj* key = nullptr;
    QELKeyDBObj* sub = nullptr;
    QELKeyDBObj* uid = nullptr;
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), kQELError_NoErr);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &sub), kQELError_NoErr);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &uid), kQELError_NoErr);

    EXPECT_EQ(Numeric(key, kQELKeyProperty_Algorithm), 22u);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Version), 4u);
    EXPECT_EQ(Numeric(sub, kQELKeyProperty_Algorithm), 18u);
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_Name), "Alice Example <alice@example.com>");
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_CommonName), "Alice Example");
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_EmailAddress), "alice@example.com");
    EXPECT_EQ(KeyIDString(key, 1), kAliceKeyID);
    EXPECT_EQ(KeyIDString(key, 2), kAliceFingerprint);
    EXPECT_EQ(KeyIDString(sub, 1), kAliceSubkeyID);
    EXPECT_EQ(QELPeekKeyDBObjKey(sub), key);
    EXPECT_EQ(QELPeekKeyDBObjKey(key), key);
    EXPECT_EQ(QELPeekKeyDBObjKey(uid), key);
    EXPECT_EQ(QELPeekKeyDBObjKeyDB(uid), db.get());

    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanEncrypt), 1);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanSign), 1);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_Revoked), 0);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_Expired), 0);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_HasSecret), 0);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Validity), 3u);

    // No more objects at each level; OpenPGP user IDs have no signature objects.
    QELKeyDBObj* none = key;
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Signature, &none), kQELError_EndOfIteration);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &none), kQELError_EndOfIteration);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &none), kQELError_EndOfIteration);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &none), kQELError_EndOfIteration);
    QELFreeKeyIter(iter);

    u32 length = 0;
    ASSERT_EQ(QELGetPrimaryUserIDName(key, nullptr, 0, &length), kQELError_NoErr);
    EXPECT_EQ(length, std::strlen("Alice Example <alice@example.com>") + 1);
    void* block = nullptr;
    ASSERT_EQ(QELGetKeyDBObjAllocatedDataProperty(uid, kQELKeyProperty_EmailAddress, &block, &length),
              kQELError_NoErr);
    EXPECT_STREQ(static_cast<char*>(block), "alice@example.com");
    EXPECT_EQ(length, 18u);
    QELFreeData(block);
}

TEST_F(KeysTest, PropertyErrorsAndHostSetValues)
{
    ScopedKeyDB db(ImportFixture(context, "dave.pub.asc", false));
    QELKeyDBObj* key = FirstKey(db);
    u32 value = 0;
    u8 flag = 0;
    // Undefined for the type, or unknown.
    EXPECT_EQ(QELGetKeyDBObjNumericProperty(key, 4242, &value), kQELError_BadParameters);
    EXPECT_EQ(QELGetKeyDBObjDataProperty(key, kQELKeyProperty_Name, nullptr, 0, &value),
              kQELError_BadParameters);
    EXPECT_EQ(QELGetKeyDBObjBooleanProperty(key, kQELKeyProperty_IsX509, &flag), kQELError_BadParameters);
    // A sign-only key cannot encrypt.
    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanEncrypt), 0);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanSign), 1);
    // Length first, then a buffer too small.
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* uid = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), kQELError_NoErr);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &uid), kQELError_NoErr);
    QELFreeKeyIter(iter);
    u32 length = 0;
    EXPECT_EQ(QELGetKeyDBObjDataProperty(uid, kQELKeyProperty_EmailAddress, nullptr, 0, &length),
              kQELError_NoErr);
    EXPECT_EQ(length, 17u);
    char small[4];
    EXPECT_EQ(QELGetKeyDBObjDataProperty(uid, kQELKeyProperty_EmailAddress, small, sizeof small, &length),
              kQELError_BufferTooSmall);
    // Host-set validity and disabled flag; trust anchor is X.509 only.
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(key, kQELKeyProperty_Validity, 2), kQELError_NoErr);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Validity), 2u);
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(key, kQELKeyProperty_Validity, 4), kQELError_BadParameters);
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(key, kQELKeyProperty_Disabled, 1), kQELError_NoErr);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_Disabled), 1);
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(key, kQELKeyProperty_TrustAnchor, 1), kQELError_BadParameters);
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(key, kQELKeyProperty_Revoked, 1), kQELError_BadParameters);
}

TEST(UserIDText, NameAndAddressParts)
{
    struct Case {
        const char* text;
        const char* email;       // null: no value
        const char* commonName;  // null: no value
    } cases[] = {
        {"Alice Example <alice@example.com>", "alice@example.com", "Alice Example"},
        {"Alice Example (work) <alice@example.com>", "alice@example.com", "Alice Example"},
        {"alice@example.com", "alice@example.com", nullptr},
        {"<alice@example.com>", "alice@example.com", nullptr},
        {"Alice Example", nullptr, "Alice Example"},
        {"A <b> <c@d.e>", "c@d.e", "A"},
        {"Broken <alice@example.com", nullptr, "Broken"},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto email = qel::sdk::EmailOfUserID(c.text);
        const auto name = qel::sdk::CommonNameOfUserID(c.text);
        EXPECT_EQ(email.has_value(), c.email != nullptr) << c.text;
        if (email && c.email) {
            EXPECT_EQ(*email, c.email) << c.text;
        }
        EXPECT_EQ(name.has_value(), c.commonName != nullptr) << c.text;
        if (name && c.commonName) {
            EXPECT_EQ(*name, c.commonName) << c.text;
        }
    }
}

TEST_F(KeysTest, FindKeyByKeyIDReturnsTheObjectWhoseIDMatches)
{
    ScopedKeyDB db(ImportFixture(context, "bob.pub.asc", false));
    QELKeyDBObj* key = FirstKey(db);
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* sub = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &sub), kQELError_NoErr);
    QELFreeKeyIter(iter);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Algorithm), 1u);
    EXPECT_EQ(KeyIDString(sub, 1), kBobSubkeyID);

    // A recipient ID carries the key ID only.
    QELKeyID subID{};
    ASSERT_EQ(QELGetKeyID(sub, &subID), kQELError_NoErr);
    QELKeyID wire{};
    wire.kind = kQELKeyIDKind_OpenPGP;
    std::memcpy(wire.data, subID.data, 8);
    QELKeyDBObj* found = nullptr;
    ASSERT_EQ(QELFindKeyByKeyID(db, &wire, &found), kQELError_NoErr);
    EXPECT_EQ(found, sub);
    EXPECT_EQ(QELPeekKeyDBObjKey(found), key);

    QELKeyID hidden{};
    hidden.kind = kQELKeyIDKind_OpenPGP;
    EXPECT_EQ(QELFindKeyByKeyID(db, &hidden, &found), kQELError_MatchNotFound);
    EXPECT_EQ(found, nullptr);
    QELKeyID other = wire;
    other.data[7] ^= 1;
    EXPECT_EQ(QELFindKeyByKeyID(db, &other, &found), kQELError_MatchNotFound);
}

QELKeyID MakeID(u8 kind, u8 flags, u8 length, std::initializer_list<u8> bytes)
{
    QELKeyID id{};
    id.kind = kind;
    id.flags = flags;
    id.length = length;
    size_t i = 0;
    for (u8 b : bytes)
        id.data[i++] = b;
    return id;
}

TEST(KeyIDs, StringsOfEveryKind)
{
    QELKeyID openpgp = MakeID(1, 0, 0, {0x5b, 0xce, 0x31, 0x50, 0x10, 0xf6, 0x46, 0xba});
    QELKeyID serial = MakeID(2, 0, 3, {0x01, 0x00, 0xff});
    for (int i = 0; i < 12; ++i)
        serial.data[20 + i] = static_cast<u8>(0xa0 + i);
    QELKeyID longSerial = MakeID(2, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    QELKeyID ski = MakeID(3, 0, 20, {});
    for (int i = 0; i < 20; ++i)
        ski.data[i] = static_cast<u8>(i);
    struct Case {
        QELKeyID id;
        u32 type;
        QELError error;
        const char* text;
    } cases[] = {
        {openpgp, 1, kQELError_NoErr, "0x5BCE315010F646BA"},
        {openpgp, 2, kQELError_NoErr, "0x5BCE315010F646BA"},  // no fingerprint: as type 1
        {serial, 1, kQELError_NoErr, "0x0100FF"},
        {serial, 2, kQELError_NoErr, "0100FF/A0A1A2A3A4A5A6A7A8A9AAAB"},
        {longSerial, 1, kQELError_NoErr, "0x030405060708090A"},
        {ski, 1, kQELError_NoErr, "0x0C0D0E0F10111213"},
        {ski, 2, kQELError_NoErr, "000102030405060708090A0B0C0D0E0F10111213"},
        {openpgp, 3, kQELError_BadParameters, ""},
        {QELKeyID{}, 1, kQELError_BadParameters, ""},
    };
    for (const Case& c : cases) {
        char text[129] = "junk";
        EXPECT_EQ(QELGetKeyIDString(&c.id, c.type, text, sizeof text), c.error) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char small[5];
    EXPECT_EQ(QELGetKeyIDString(&openpgp, 1, small, sizeof small), kQELError_BufferTooSmall);
    EXPECT_STREQ(small, "0x5B");
}

TEST(KeyIDs, CompareByKindKeyIDAndFingerprint)
{
    QELKeyID a = MakeID(1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    QELKeyID aWithFpr = a;
    aWithFpr.flags = kQELKeyIDFlag_Fingerprint;
    aWithFpr.data[8] = 0x77;
    QELKeyID aOtherFpr = aWithFpr;
    aOtherFpr.data[27] = 0x01;
    QELKeyID b = MakeID(1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 9});
    QELKeyID x1 = MakeID(3, 0, 2, {1, 2});
    QELKeyID x2 = MakeID(3, 0, 3, {1, 2, 0});
    struct Case {
        const QELKeyID* left;
        const QELKeyID* right;
        int expected;  // sign
    } cases[] = {
        {&a, &a, 0},
        {&a, &aWithFpr, 0},           // only one carries a fingerprint
        {&aWithFpr, &aOtherFpr, -1},  // both do and they differ
        {&a, &b, -1},
        {&b, &a, 1},
        {&a, &x1, -1},                // kinds differ
        {&x1, &x2, -1},               // lengths differ
        {&x1, &x1, 0},
    };
    for (const Case& c : cases) {
        const i32 r = QELCompareKeyIDs(c.left, c.right);
        EXPECT_EQ((r > 0) - (r < 0), c.expected);
    }
}

TEST_F(KeysTest, KeySetsHoldPrimaryKeysOfOneDatabase)
{
    ScopedKeyDB alice(ImportFixture(context, "alice.pub.asc", false));
    ScopedKeyDB bob(ImportFixture(context, "bob.pub.asc", false));
    QELKeyDBObj* aliceKey = FirstKey(alice);
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* obj = nullptr;
    QELKeyDBObj* aliceSub = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(alice, &iter), kQELError_NoErr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &obj), kQELError_BadParameters);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &aliceSub);
    QELFreeKeyIter(iter);

    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(aliceSub, &set), kQELError_NoErr);  // a subkey adds its primary
    EXPECT_EQ(QELAddKey(set, aliceKey), kQELError_NoErr);          // already present
    EXPECT_EQ(QELAddKey(set, FirstKey(bob)), kQELError_BadParameters);
    u32 count = 0;
    ASSERT_EQ(QELCountKeys(set, &count), kQELError_NoErr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(QELPeekKeySetKeyDB(set), alice.get());

    // The iterator outlives the set.
    ASSERT_EQ(QELNewKeyIterFromKeySet(set, &iter), kQELError_NoErr);
    QELFreeKeySet(set);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj), kQELError_NoErr);
    EXPECT_EQ(obj, aliceKey);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj), kQELError_EndOfIteration);
    QELFreeKeyIter(iter);
}

TEST_F(KeysTest, ObjectsStayValidWhileAnOptionListHoldsTheirDatabase)
{
    QELKeyDB* db = ImportFixture(context, "alice.pub.asc", false);
    QELKeyDBObj* key = FirstKey(db);
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(key, &set), kQELError_NoErr);
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELOEncryptToKeyDBObj(key), QELOEncryptToKeySet(set),
                                 QELOLastOption),
              kQELError_NoErr);
    QELFreeKeySet(set);
    QELFreeKeyDB(db);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Algorithm), 22u);
    EXPECT_EQ(qel::sdk::Live().keySets.load(), 1);  // the list keeps the set alive
    QELFreeOptionList(list);
}

TEST_F(KeysTest, ImportKeepsSecretPartsOnlyWhenAsked)
{
    const Bytes secret = ReadFixture("alice.sec.asc");
    for (u32 keep : {0u, 1u}) {
        ScopedKeyDB db;
        ASSERT_EQ(QELImport(context, db.out(), QELOInputBuffer(secret.data(), static_cast<u32>(secret.size())),
                            QELOImportSecretKeys(keep), QELOLastOption),
                  kQELError_NoErr);
        EXPECT_EQ(Boolean(FirstKey(db), kQELKeyProperty_HasSecret), keep);
    }
}

TEST_F(KeysTest, ImportErrors)
{
    const Bytes garbage = FromText("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n-----END PGP PUBLIC KEY BLOCK-----\n");
    const Bytes key = ReadFixture("alice.pub.asc");
    QELKeySet* set = nullptr;
    ScopedKeyDB other(ImportFixture(context, "bob.pub.asc", false));
    ASSERT_EQ(QELNewOneKeySet(FirstKey(other), &set), kQELError_NoErr);
    struct Case {
        const char* what;
        QELOptionList* first;
        QELOptionList* second;
        QELError error;
    } cases[] = {
        {"garbage", QELOInputBuffer(garbage.data(), static_cast<u32>(garbage.size())), QELONullOption,
         kQELError_CorruptData},
        {"empty", QELOInputBuffer("", 0), QELONullOption, kQELError_CorruptData},
        {"no input", QELOImportSecretKeys(1), QELONullOption, kQELError_BadParameters},
        {"foreign option", QELOInputBuffer(key.data(), static_cast<u32>(key.size())),
         QELOExportKeySet(set), kQELError_BadParameters},
        {"unknown format", QELOInputBuffer(key.data(), static_cast<u32>(key.size())), QELOInputFormat(7),
         kQELError_BadParameters},
    };
    for (const Case& c : cases) {
        QELKeyDB* db = reinterpret_cast<QELKeyDB*>(&set);  // must be reset
        EXPECT_EQ(QELImport(context, &db, c.first, c.second, QELOLastOption), c.error) << c.what;
        EXPECT_EQ(db, nullptr) << c.what;
    }
    QELFreeKeySet(set);
}

TEST_F(KeysTest, ExportIsPublicMinimalAndImportsAgain)
{
    ScopedKeyDB db(ImportFixture(context, "alice.sec.asc", true));
    const Bytes dave = ReadFixture("dave.pub.asc");
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(FirstKey(db), &set), kQELError_NoErr);
    for (u32 armor : {0u, 1u}) {
        void* out = nullptr;
        u32 length = 0;
        ASSERT_EQ(QELExport(context, QELOExportKeySet(set), QELOExportFormat(1), QELOArmorOutput(armor),
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  kQELError_NoErr);
        const std::string text(static_cast<char*>(out), length);
        if (armor) {
            EXPECT_EQ(text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
            EXPECT_EQ(text.find("Version:"), std::string::npos);
        } else {
            EXPECT_EQ(static_cast<u8>(text[0]) & 0x80, 0x80);  // a packet header
        }
        ScopedKeyDB back;
        ASSERT_EQ(QELImport(context, back.out(), QELOInputBuffer(out, length), QELOImportSecretKeys(1),
                            QELOLastOption),
                  kQELError_NoErr);
        QELKeyDBObj* key = FirstKey(back);
        EXPECT_EQ(KeyIDString(key, 2), kAliceFingerprint);
        EXPECT_EQ(Boolean(key, kQELKeyProperty_HasSecret), 0);
        EXPECT_EQ(Boolean(key, kQELKeyProperty_CanEncrypt), 1);
        QELFreeData(out);
    }
    // Too small an output: nothing allocated.
    void* out = &set;
    u32 length = 99;
    EXPECT_EQ(QELExport(context, QELOExportKeySet(set), QELOAllocatedOutputBuffer(&out, 10, &length),
                        QELOLastOption),
              kQELError_BufferTooSmall);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    QELFreeKeySet(set);
}

TEST_F(KeysTest, CopiesKeepSecretPartsAndMerge)
{
    ScopedKeyDB source(ImportFixture(context, "carol.sec.asc", true));
    ScopedKeyDB dest;
    ASSERT_EQ(QELNewKeyDB(context, dest.out()), kQELError_NoErr);
    QELKeyDBObj* copy = nullptr;
    ASSERT_EQ(QELCopyKeyDBObj(FirstKey(source), dest, &copy), kQELError_NoErr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QELPeekKeyDBObjKeyDB(copy), dest.get());
    EXPECT_EQ(Boolean(copy, kQELKeyProperty_HasSecret), 1);

    QELKeySet* set = nullptr;
    QELKeySet* copies = nullptr;
    ASSERT_EQ(QELNewOneKeySet(FirstKey(source), &set), kQELError_NoErr);
    ASSERT_EQ(QELCopyKeys(set, dest, &copies), kQELError_NoErr);  // already present: merged
    u32 count = 0;
    QELCountKeys(copies, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(QELPeekKeySetKeyDB(copies), dest.get());
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* only = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(dest, &iter), kQELError_NoErr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &only), kQELError_NoErr);
    EXPECT_EQ(only, copy);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &only), kQELError_EndOfIteration);
    QELFreeKeyIter(iter);
    QELFreeKeySet(copies);
    QELFreeKeySet(set);
}

}  // namespace
