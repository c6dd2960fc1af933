#include "sdk/openpgp_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace sdktest {

Bytes ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

QELKeyDB* ImportFixture(QELContext* context, const std::string& name, bool secret)
{
    const Bytes data = ReadFixture(name);
    QELKeyDB* db = nullptr;
    EXPECT_EQ(QELImport(context, &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
                        QELOImportSecretKeys(secret ? 1 : 0), QELOLastOption),
              kQELError_NoErr)
        << name;
    return db;
}

QELKeyDBObj* FirstKey(QELKeyDB* db)
{
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    EXPECT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), kQELError_NoErr);
    QELFreeKeyIter(iter);
    return key;
}

std::string KeyIDString(QELKeyDBObj* key, u32 type)
{
    QELKeyID id{};
    EXPECT_EQ(QELGetKeyID(key, &id), kQELError_NoErr);
    char text[129] = {};
    EXPECT_EQ(QELGetKeyIDString(&id, type, text, sizeof text), kQELError_NoErr);
    return text;
}

}  // namespace sdktest
