#include "sdk/smime_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sdktest {

Bytes ReadSMIMEFixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/smime/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

QELKeyDB* ImportSMIME(QELContext* context, const Bytes& data, bool secret, const char* passphrase)
{
    QELKeyDB* db = nullptr;
    const QELError error = QELImport(
        context, &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
        QELOInputFormat(12000), QELOImportSecretKeys(secret ? 1 : 0),
        passphrase ? QELOPassphraseBuffer(passphrase, static_cast<u32>(std::strlen(passphrase)))
                   : QELONullOption,
        QELOLastOption);
    EXPECT_EQ(error, kQELError_NoErr);
    return db;
}

QELKeyDB* ImportCertificates(QELContext* context, const std::vector<std::string>& names, bool secret)
{
    std::vector<Bytes> parts;
    for (const std::string& name : names) {
        parts.push_back(ReadSMIMEFixture(name + ".pem"));
        if (secret)
            parts.push_back(ReadSMIMEFixture(name + ".key"));
    }
    return ImportSMIME(context, Concat(parts), secret);
}

QELKeyDBObj* KeyAt(QELKeyDB* db, u32 index)
{
    QELKeyIter* iter = nullptr;
    if (QELNewKeyIterFromKeyDB(db, &iter) != kQELError_NoErr)
        return nullptr;
    QELKeyDBObj* key = nullptr;
    for (u32 i = 0; i <= index; ++i)
        if (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != kQELError_NoErr)
            key = nullptr;
    QELFreeKeyIter(iter);
    return key;
}

}  // namespace sdktest
