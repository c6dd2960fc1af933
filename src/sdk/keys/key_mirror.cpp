#include "sdk/keys/key_mirror.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qel::sdk {
namespace {

u32 AlgorithmId(std::string_view name)
{
    struct Entry {
        std::string_view name;
        u32 id;
    };
    static constexpr Entry kTable[] = {{"RSA", 1},   {"ELGAMAL", 16}, {"DSA", 17},
                                       {"ECDH", 18}, {"ECDSA", 19},   {"EDDSA", 22}};
    for (const Entry& e : kTable)
        if (e.name == name)
            return e.id;
    return 0;
}

bool Flag(rnp_result_t (*call)(rnp_key_handle_t, bool*), rnp_key_handle_t key)
{
    bool value = false;
    return call(key, &value) == RNP_SUCCESS && value;
}

bool Allows(rnp_key_handle_t key, const char* usage)
{
    bool value = false;
    return rnp_key_allows_usage(key, usage, &value) == RNP_SUCCESS && value;
}

// Fills the fields that keys and subkeys share; false when rnp cannot name it.
bool FillKeyFields(QELKeyDBObj* obj, rnp_key_handle_t key)
{
    auto fingerprint = RnpText([&](char** t) { return rnp_key_get_fprint(key, t); });
    auto keyID = RnpText([&](char** t) { return rnp_key_get_keyid(key, t); });
    if (!fingerprint || !keyID)
        return false;
    auto idBytes = ParseHex(*keyID);
    auto fprBytes = ParseHex(*fingerprint);
    if (!idBytes || idBytes->size() != 8 || !fprBytes)
        return false;
    std::copy(idBytes->begin(), idBytes->end(), obj->keyID.begin());
    obj->hasFingerprint = fprBytes->size() == 20;
    if (obj->hasFingerprint)
        std::copy(fprBytes->begin(), fprBytes->end(), obj->fingerprint.begin());
    obj->fingerprintHex = *fingerprint;
    // A v4 fingerprint is 20 bytes; v3 keys have 16-byte MD5 fingerprints.
    obj->version = fprBytes->size() == 20 ? 4 : 3;
    auto algorithm = RnpText([&](char** t) { return rnp_key_get_alg(key, t); });
    obj->algorithm = algorithm ? AlgorithmId(*algorithm) : 0;
    obj->revoked = Flag(rnp_key_is_revoked, key);
    obj->expired = Flag(rnp_key_is_expired, key);
    obj->valid = Flag(rnp_key_is_valid, key);
    obj->hasSecret = Flag(rnp_key_have_secret, key);
    obj->canEncrypt = obj->valid && Allows(key, "encrypt");
    obj->canSign = obj->valid && Allows(key, "sign");
    return true;
}

void MirrorSubkeys(QELKeyDB* db, QELKeyDBObj* primary, rnp_key_handle_t key)
{
    size_t count = 0;
    if (rnp_key_get_subkey_count(key, &count) != RNP_SUCCESS)
        return;
    for (size_t i = 0; i < count; ++i) {
        rnp_key_handle_t raw = nullptr;
        if (rnp_key_get_subkey_at(key, i, &raw) != RNP_SUCCESS)
            continue;
        RnpKey sub(raw);
        QELKeyDBObj probe;
        if (!FillKeyFields(&probe, sub.get()))
            continue;
        auto same = [&](const QELKeyDBObj* s) { return s->fingerprintHex == probe.fingerprintHex; };
        auto it = std::find_if(primary->subkeys.begin(), primary->subkeys.end(), same);
        QELKeyDBObj* obj = it != primary->subkeys.end() ? *it : nullptr;
        if (obj == nullptr) {
            obj = NewKeyDBObj(db, kQELKeyDBObjType_SubKey, primary);
            primary->subkeys.push_back(obj);
        }
        FillKeyFields(obj, sub.get());
        primary->canEncrypt = primary->canEncrypt || obj->canEncrypt;
        primary->canSign = primary->canSign || obj->canSign;
    }
}

void MirrorUserIDs(QELKeyDB* db, QELKeyDBObj* primary, rnp_key_handle_t key)
{
    size_t count = 0;
    if (rnp_key_get_uid_count(key, &count) != RNP_SUCCESS)
        return;
    const auto primaryText = RnpText([&](char** t) { return rnp_key_get_primary_uid(key, t); });
    std::vector<QELKeyDBObj*> ordered;
    for (size_t i = 0; i < count; ++i) {
        auto uid = RnpText([&](char** t) { return rnp_key_get_uid_at(key, i, t); });
        if (!uid)
            continue;
        auto same = [&](const QELKeyDBObj* u) { return u->text == *uid; };
        auto it = std::find_if(primary->userIDs.begin(), primary->userIDs.end(), same);
        QELKeyDBObj* obj = it != primary->userIDs.end() ? *it : nullptr;
        if (obj == nullptr) {
            obj = NewKeyDBObj(db, kQELKeyDBObjType_UserID, primary);
            obj->text = *uid;
        }
        if (std::find(ordered.begin(), ordered.end(), obj) == ordered.end())
            ordered.push_back(obj);
    }
    // User IDs rnp no longer lists are kept (objects never go away).
    for (QELKeyDBObj* old : primary->userIDs)
        if (std::find(ordered.begin(), ordered.end(), old) == ordered.end())
            ordered.push_back(old);
    if (primaryText) {
        auto first = std::find_if(ordered.begin(), ordered.end(),
                                  [&](const QELKeyDBObj* u) { return u->text == *primaryText; });
        if (first != ordered.end())
            std::rotate(ordered.begin(), first, first + 1);
    }
    primary->userIDs = std::move(ordered);
}

}  // namespace

QELKeyDBObj* NewKeyDBObj(QELKeyDB* db, u32 type, QELKeyDBObj* primary)
{
    db->objects.push_back(std::make_unique<QELKeyDBObj>());
    QELKeyDBObj* obj = db->objects.back().get();
    obj->type = type;
    obj->db = db;
    obj->primary = primary ? primary : obj;
    return obj;
}

QELKeyDBObj* MirrorPrimaryKey(QELKeyDB* db, rnp_key_handle_t key) noexcept
{
    try {
        QELKeyDBObj probe;
        if (!FillKeyFields(&probe, key))
            return nullptr;
        QELKeyDBObj* obj = FindPrimaryByFingerprint(db, probe.fingerprintHex);
        if (obj == nullptr) {
            obj = NewKeyDBObj(db, kQELKeyDBObjType_Key, nullptr);
            db->keys.push_back(obj);
        }
        FillKeyFields(obj, key);
        MirrorSubkeys(db, obj, key);
        MirrorUserIDs(db, obj, key);
        return obj;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace qel::sdk
