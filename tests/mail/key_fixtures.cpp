// Reading the committed sender keys; see key_fixtures.h.
#include "mail/key_fixtures.h"

#include <strings.h>

#include <fstream>
#include <iterator>

namespace qeltest {

namespace {

std::string sFingerprint(QELKeyDBObj* key)
{
    char text[128] = {};
    QELKeyID id{};
    if (QELGetKeyID(key, &id) != 0 || QELGetKeyIDString(&id, 2, text, sizeof text) != 0)
        return "";
    return strncasecmp(text, "0x", 2) == 0 ? text + 2 : text;
}

std::string sName(QELKeyDBObj* userID)
{
    char text[256] = {};
    u32 length = 0;
    if (QELGetKeyDBObjDataProperty(userID, kQELKeyProperty_Name, text, sizeof text, &length) != 0)
        return "";
    return text;
}

} // namespace

std::string ReadOpenPGPFixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

QELKeyDB* ImportArmored(QELContext* context, const std::string& armored)
{
    QELKeyDB* db = nullptr;
    if (armored.empty() ||
        QELImport(context, &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                  QELOLastOption) != 0)
        return nullptr;
    return db;
}

QELKeyDBObj* FindKeyByFingerprint(QELKeyDB* db, const std::string& fingerprint)
{
    QELKeyIter* iter = nullptr;
    if (fingerprint.empty() || QELNewKeyIterFromKeyDB(db, &iter) != 0)
        return nullptr;
    QELKeyDBObj* key = nullptr;
    QELKeyDBObj* found = nullptr;
    while (!found && QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) == 0) {
        if (strcasecmp(sFingerprint(key).c_str(), fingerprint.c_str()) == 0)
            found = key;
    }
    QELFreeKeyIter(iter);
    return found;
}

std::string FingerprintOfUserID(QELKeyDB* db, const std::string& userID)
{
    QELKeyIter* iter = nullptr;
    if (QELNewKeyIterFromKeyDB(db, &iter) != 0)
        return "";
    std::string fingerprint;
    QELKeyDBObj* key = nullptr;
    while (fingerprint.empty() && QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) == 0) {
        QELKeyDBObj* uid = nullptr;
        while (fingerprint.empty() && QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &uid) == 0) {
            if (sName(uid) == userID)
                fingerprint = sFingerprint(key);
        }
    }
    QELFreeKeyIter(iter);
    return fingerprint;
}

} // namespace qeltest
