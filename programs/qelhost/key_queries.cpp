// Walking the key database through the crypto layer's iterators and reading
// the properties that tell a key's kind, its secret, its use and its
// addresses.
#include "qelhost/key_queries.h"

#include <cstring>
#include <strings.h>

#include "qelhost/sdk_handles.h"

namespace qelhost {
namespace {

bool sIsCertificate(QELKeyDBObj* key)
{
    QELKeyID id{};
    return QELGetKeyID(key, &id) == kQELError_NoErr && id.kind != kQELKeyIDKind_OpenPGP;
}

bool sFlag(QELKeyDBObj* key, u32 property)
{
    u8 value = 0;
    return QELGetKeyDBObjBooleanProperty(key, property, &value) == kQELError_NoErr && value != 0;
}

bool sHasSecret(QELKeyDBObj* key)
{
    return sFlag(key, kQELKeyProperty_HasSecret);
}

// An encryption subkey (or key usage) that is valid, on a key that is not
// revoked, expired or disabled.
bool sUsableForEncryption(QELKeyDBObj* key)
{
    return sFlag(key, kQELKeyProperty_CanEncrypt) && !sFlag(key, kQELKeyProperty_Revoked) &&
           !sFlag(key, kQELKeyProperty_Expired) && !sFlag(key, kQELKeyProperty_Disabled);
}

bool sSameAddress(const char* a, const std::string& b)
{
    return strcasecmp(a, b.c_str()) == 0;
}

// Every address of a user ID; a certificate's signature object lists all of
// the certificate's addresses.
bool sUserIDHasAddress(QELKeyIter* iter, QELKeyDBObj* userID, const std::string& address)
{
    char text[512];
    u32 length = 0;
    if (QELGetKeyDBObjDataProperty(userID, kQELKeyProperty_EmailAddress, text, sizeof text,
                                   &length) == kQELError_NoErr &&
        sSameAddress(text, address))
        return true;
    QELKeyDBObj* signature = nullptr;
    while (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Signature, &signature) ==
           kQELError_NoErr) {
        char* emails = nullptr;
        u32 count = 0;
        if (QELX509GetEmailsPrintable(signature, &emails, &count) != kQELError_NoErr)
            continue;
        bool found = false;
        for (const char* at = emails; count > 0 && !found; --count, at += strlen(at) + 1)
            found = sSameAddress(at, address);
        QELFreeData(emails);
        if (found)
            return true;
    }
    return false;
}

bool sKeyHasAddress(QELKeyDBObj* key, const std::string& address)
{
    QELKeySet* set = nullptr;
    if (QELNewOneKeySet(key, &set) != kQELError_NoErr)
        return false;
    QELKeyIter* raw = nullptr;
    const QELError err = QELNewKeyIterFromKeySet(set, &raw);
    QELFreeKeySet(set);
    if (err != kQELError_NoErr)
        return false;
    KeyIterPtr iter(raw);
    QELKeyDBObj* object = nullptr;
    if (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_Key, &object) != kQELError_NoErr)
        return false;
    while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_UserID, &object) ==
           kQELError_NoErr)
        if (sUserIDHasAddress(iter.get(), object, address))
            return true;
    return false;
}

} // namespace

void ForEachKey(QELKeyDB* db, const std::function<void(QELKeyDBObj*)>& visit)
{
    QELKeyIter* raw = nullptr;
    if (QELNewKeyIterFromKeyDB(db, &raw) != kQELError_NoErr)
        return;
    KeyIterPtr iter(raw);
    QELKeyDBObj* key = nullptr;
    while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_Key, &key) == kQELError_NoErr)
        visit(key);
}

KeyCounts CountKeys(QELKeyDB* db)
{
    KeyCounts counts;
    ForEachKey(db, [&](QELKeyDBObj* key) {
        const bool secret = sHasSecret(key);
        if (sIsCertificate(key)) {
            ++counts.certificates;
            counts.certificatesWithKey += secret ? 1 : 0;
        } else {
            ++counts.openpgp;
            counts.openpgpSecret += secret ? 1 : 0;
        }
    });
    return counts;
}

bool HasSecretKeyFor(QELKeyDB* db, const std::string& address, bool smime)
{
    return FindSecretKeyFor(db, address, smime) != nullptr;
}

QELKeyDBObj* FindSecretKeyFor(QELKeyDB* db, const std::string& address, bool smime)
{
    QELKeyDBObj* found = nullptr;
    ForEachKey(db, [&](QELKeyDBObj* key) {
        if (found == nullptr && sIsCertificate(key) == smime && sHasSecret(key) &&
            sKeyHasAddress(key, address))
            found = key;
    });
    return found;
}

std::vector<QELKeyDBObj*> FindEncryptionKeysFor(QELKeyDB* db, const std::string& address,
                                                bool smime)
{
    std::vector<QELKeyDBObj*> keys;
    ForEachKey(db, [&](QELKeyDBObj* key) {
        if (sIsCertificate(key) == smime && sUsableForEncryption(key) &&
            sKeyHasAddress(key, address))
            keys.push_back(key);
    });
    return keys;
}

QELKeyDBObj* FindOpenPGPKey(QELKeyDB* db, const std::string& fingerprint, bool& hasSecret)
{
    QELKeyDBObj* found = nullptr;
    ForEachKey(db, [&](QELKeyDBObj* key) {
        QELKeyID id{};
        char text[128];
        if (found != nullptr || QELGetKeyID(key, &id) != kQELError_NoErr ||
            id.kind != kQELKeyIDKind_OpenPGP ||
            QELGetKeyIDString(&id, 2, text, sizeof text) != kQELError_NoErr)
            return;
        if (fingerprint == text)
            found = key;
    });
    hasSecret = found != nullptr && sHasSecret(found);
    return found;
}

} // namespace qelhost
