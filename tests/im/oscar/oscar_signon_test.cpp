// The sign-on: a cookie that matches a login record in full makes the BOS or
// icon-service connection of that login, and the BOS connection fetches the
// user's key set once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "im/buddy/im_live_counts.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_chains.h"

namespace {

using namespace oscartest;

std::string KeyFixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The host's answer to 0x202: a set of its own keys (secret parts included).
QELKeySet* HostKeySet(QELContext* sdk)
{
    const std::string armored = KeyFixture("alice.sec.asc");
    QELKeyDB* db = nullptr;
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELKeySet* set = nullptr;
    EXPECT_EQ(QELImport(sdk, &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                        QELOImportSecretKeys(1), QELOLastOption),
              0);
    EXPECT_EQ(QELNewKeyIterFromKeyDB(db, &iter), 0);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), 0);
    EXPECT_EQ(QELNewOneKeySet(key, &set), 0);
    QELFreeKeyIter(iter);
    QELFreeKeyDB(db); // the set keeps its database
    return set;
}

class OSCARSignOn : public OSCARTest {
protected:
    void SetUp() override
    {
        OSCARTest::SetUp();
        login = InsertLogin("Alice", Cookie('a'), "alice@example.com", Cookie('i', 64));
        connection = std::make_unique<OSCARConnection>();
        host().OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
            notices.push_back(event.data.imSessionNotice);
            return QELError{0};
        });
    }
    void TearDown() override
    {
        connection.reset();
        OSCARTest::TearDown();
    }
    qeltest::TestHost& host() { return connection->host; }
    QELProxyOSCARContext* oscar() { return connection->oscar(); }

    QELProxyOSCARAuthData* login = nullptr;
    std::unique_ptr<OSCARConnection> connection;
    std::vector<QELProxyIMSessionNoticeEvent> notices;
};

TEST_F(OSCARSignOn, TheBOSConnectionOfALogin)
{
    const std::string signOn = SignOn(Tlv(6, Cookie('a')));
    host().ClientSends(signOn);
    EXPECT_EQ(connection->hosted->Run(), 0);
    EXPECT_EQ(oscar()->kind, kOSCARKind_BOS);
    EXPECT_EQ(oscar()->connectionRecord, login);
    EXPECT_STREQ(oscar()->im.ownScreenName, "Alice");
    EXPECT_EQ(oscar()->im.buddyList, login->buddyList);
    EXPECT_EQ(login->buddyList->referenceCount, 2u) << "the record's hold and the connection's";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0u);
    EXPECT_STREQ(notices[0].ownScreenName, "Alice");
    EXPECT_EQ(host().Count(kQELProxyEvent_IMGetKeySet), 1u);
    EXPECT_EQ(oscar()->keysUsable, 0) << "the host answered no key set";
    EXPECT_EQ(host().ServerReceived().substr(6), signOn.substr(6)) << "forwarded";
}

TEST_F(OSCARSignOn, TheIconServiceConnectionKeepsNoRecord)
{
    host().ClientSends(SignOn(Tlv(6, Cookie('i', 64))));
    EXPECT_EQ(connection->hosted->Run(), 0);
    EXPECT_EQ(oscar()->kind, kOSCARKind_IconService);
    EXPECT_EQ(oscar()->connectionRecord, nullptr);
    EXPECT_STREQ(oscar()->im.ownScreenName, "Alice");
    EXPECT_EQ(oscar()->im.buddyList, login->buddyList);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(host().Count(kQELProxyEvent_IMGetKeySet), 0u);
}

TEST_F(OSCARSignOn, OnlyAWholeCookieMatches)
{
    const std::string cookie = Cookie('a');
    const std::string cases[] = {"", cookie.substr(0, 1), cookie.substr(0, 200), cookie + "x",
                                 Cookie('i', 64).substr(0, 63), Cookie('i', 64) + "y"};
    for (const std::string& tried : cases) {
        SCOPED_TRACE(tried.size());
        connection = std::make_unique<OSCARConnection>();
        host().ClientSends(SignOn(Tlv(6, tried)));
        EXPECT_EQ(connection->hosted->Run(), 0) << "forwarded";
        EXPECT_EQ(oscar()->kind, kOSCARKind_New);
        EXPECT_EQ(oscar()->im.buddyList, nullptr);
        EXPECT_EQ(host().Count(kQELProxyEvent_IMGetKeySet), 0u);
        EXPECT_STREQ(oscar()->im.ownScreenName, "");
    }
}

TEST_F(OSCARSignOn, RefusedSignOns)
{
    host().ClientSends(SignOn(Tlv(0x17, U16(1))));
    EXPECT_EQ(connection->hosted->Run(), kQELError_BadParameters) << "no cookie";
    for (const std::string& cookie : {Cookie('a'), Cookie('i', 64)}) {
        connection = std::make_unique<OSCARConnection>();
        const std::string signOn = SignOn(Tlv(6, cookie));
        host().ClientSends(signOn + signOn);
        EXPECT_EQ(connection->hosted->Run(), kQELError_BadParameters) << "a second sign-on";
        EXPECT_EQ(host().ServerReceived().size(), signOn.size());
        connection.reset(); // the BOS connection frees the login record
        if (cookie == Cookie('a'))
            InsertLogin("Alice", Cookie('a'), "alice@example.com", Cookie('i', 64));
    }
}

TEST_F(OSCARSignOn, WithoutAKeySetProtectionIsOff)
{
    std::vector<std::string> critical;
    QELProxyLibSetLoggingEventHandler(
        [](QELProxyEvent* event, void* user) {
            if (event->data.log.level == kQELProxyLogLevel_Critical)
                static_cast<std::vector<std::string>*>(user)->push_back(event->data.log.text);
            return QELError{0};
        },
        &critical);
    host().ClientSends(SignOn(Tlv(6, Cookie('a'))));
    EXPECT_EQ(connection->hosted->Run(), 0);
    QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
    EXPECT_EQ(oscar()->keysUsable, 0);
    EXPECT_EQ(oscar()->im.ownKeySet, nullptr);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0], "Unable to find valid keyset for Alice : alice@example.com");
}

TEST_F(OSCARSignOn, TheHostsKeysAreCopiedWithTheirSecretParts)
{
    host().OnEvent(kQELProxyEvent_IMGetKeySet, [this](QELProxyEvent& event) {
        EXPECT_STREQ(event.data.imGetKeySet.ownScreenName, "Alice");
        EXPECT_STREQ(event.data.imGetKeySet.emailAddress, "alice@example.com");
        event.data.imGetKeySet.keySet = HostKeySet(connection->hosted->sdk());
        return QELError{0};
    });
    host().ClientSends(SignOn(Tlv(6, Cookie('a'))));
    EXPECT_EQ(connection->hosted->Run(), 0);
    EXPECT_EQ(oscar()->keysUsable, 1);
    ASSERT_NE(oscar()->im.ownKeySet, nullptr);
    // A message encrypted to the user decrypts with the own database.
    QELContext* sdk = connection->hosted->sdk();
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeySet(oscar()->im.ownKeySet, &iter), 0);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), 0);
    QELFreeKeyIter(iter);
    const std::string text = "for alice";
    void* encrypted = nullptr;
    u32 encryptedLength = 0;
    ASSERT_EQ(QELEncode(sdk, QELOInputBuffer(text.data(), static_cast<u32>(text.size())),
                        QELOEncryptToKeyDBObj(key), QELOAllocatedOutputBuffer(&encrypted, 0xFFFFFFFFu, &encryptedLength),
                        QELOLastOption),
              0);
    void* plain = nullptr;
    u32 plainLength = 0;
    EXPECT_EQ(QELDecode(sdk, QELOInputBuffer(encrypted, encryptedLength), QELOKeyDBRef(oscar()->im.ownKeyDB),
                        QELOAllocatedOutputBuffer(&plain, 0xFFFFFFFFu, &plainLength), QELOLastOption),
              0);
    EXPECT_EQ(std::string(static_cast<char*>(plain), plainLength), text);
    QELFreeData(encrypted);
    QELFreeData(plain);
}

TEST_F(OSCARSignOn, TheHostsKeySetIsFreedOnEveryPath)
{
    // A refusal with a set, and a copy that fails: leak checkers see the rest.
    for (QELError answer : {QELError{-66}, QELError{0}}) {
        connection = std::make_unique<OSCARConnection>();
        host().OnEvent(kQELProxyEvent_IMGetKeySet, [this, answer](QELProxyEvent& event) {
            event.data.imGetKeySet.keySet = HostKeySet(connection->hosted->sdk());
            return answer;
        });
        QELKeyDB* own = oscar()->im.ownKeyDB;
        if (answer == 0)
            oscar()->im.ownKeyDB = nullptr; // the copy has nowhere to go
        host().ClientSends(SignOn(Tlv(6, Cookie('a'))));
        EXPECT_EQ(connection->hosted->Run(), answer == 0 ? kQELError_BadParameters : -66);
        oscar()->im.ownKeyDB = own;
        connection.reset();
        InsertLogin("Alice", Cookie('a'), "alice@example.com", Cookie('i', 64));
    }
}

} // namespace
