#include "sdk/keys/key_id.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/keys/key_db.h"
#include "sdk/base/rnp_util.h"
#include "sdk/keys/x509_cert.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

QELKeyID OpenPGPKeyID(std::span<const u8, 8> keyID, const u8* fingerprint) noexcept
{
    QELKeyID id{};
    id.kind = kQELKeyIDKind_OpenPGP;
    std::memcpy(id.data, keyID.data(), 8);
    if (fingerprint != nullptr) {
        id.flags = kQELKeyIDFlag_Fingerprint;
        std::memcpy(id.data + 8, fingerprint, 20);
    }
    return id;
}

QELKeyID KeyIDOfObject(const QELKeyDBObj* key) noexcept
{
    return OpenPGPKeyID(std::span<const u8, 8>(key->keyID),
                        key->hasFingerprint ? key->fingerprint.data() : nullptr);
}

namespace {

i32 Sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

bool IsKeyObject(const QELKeyDBObj* obj)
{
    return obj->type == kQELKeyDBObjType_Key || obj->type == kQELKeyDBObjType_SubKey;
}

std::string Last16(const std::string& hex)
{
    return hex.size() > 16 ? hex.substr(hex.size() - 16) : hex;
}

// The text of an ID, or nothing for an undefined kind or type.
std::optional<std::string> KeyIDText(const QELKeyID& id, u32 type)
{
    if (type != 1 && type != 2)
        return std::nullopt;
    const std::span<const u8> data(id.data, sizeof id.data);
    switch (id.kind) {
    case kQELKeyIDKind_OpenPGP:
        if (type == 2 && (id.flags & kQELKeyIDFlag_Fingerprint))
            return UpperHex(data.subspan(8, 20));
        return "0x" + UpperHex(data.first(8));
    case kQELKeyIDKind_X509IssuerSerial: {
        if (id.length == 0 || id.length > 20)
            return std::nullopt;
        const std::string serial = UpperHex(data.first(id.length));
        if (type == 1)
            return "0x" + Last16(serial);
        return serial + "/" + UpperHex(data.subspan(20, 12));
    }
    case kQELKeyIDKind_X509SubjectKeyID: {
        if (id.length == 0 || id.length > 32)
            return std::nullopt;
        const std::string ski = UpperHex(data.first(id.length));
        return type == 1 ? "0x" + Last16(ski) : ski;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

static QELError sGetKeyID(QELKeyDBObj* key, QELKeyID* out)
{
    if (key == nullptr || out == nullptr || !IsKeyObject(key))
        return kQELError_BadParameters;
    KeyDBLock lock(key->db->mutex);
    if (const X509Material* x509 = X509Of(key)) {
        *out = x509->issuerSerial;
        return kQELError_NoErr;
    }
    *out = KeyIDOfObject(key);
    return kQELError_NoErr;
}

QELError QELGetKeyID(QELKeyDBObj* key, QELKeyID* out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sGetKeyID(key, out); });
}

QELError QELGetKeyIDString(const QELKeyID* id, u32 type, char* buffer, u32 size)
{
    if (id == nullptr || buffer == nullptr || size == 0)
        return kQELError_BadParameters;
    buffer[0] = '\0';
    std::optional<std::string> text;
    try {
        text = KeyIDText(*id, type);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
    if (!text)
        return kQELError_BadParameters;
    const size_t copied = std::min<size_t>(text->size(), size - 1);
    std::memcpy(buffer, text->data(), copied);
    buffer[copied] = '\0';
    return copied == text->size() ? kQELError_NoErr : kQELError_BufferTooSmall;
}

i32 QELCompareKeyIDs(const QELKeyID* a, const QELKeyID* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    if (a->kind != b->kind)
        return a->kind < b->kind ? -1 : 1;
    if (a->kind == kQELKeyIDKind_OpenPGP) {
        if (const int c = std::memcmp(a->data, b->data, 8))
            return Sign(c);
        if ((a->flags & b->flags & kQELKeyIDFlag_Fingerprint) != 0)
            return Sign(std::memcmp(a->data + 8, b->data + 8, 20));
        return 0;
    }
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    return Sign(std::memcmp(a->data, b->data, sizeof a->data));
}

static QELError sFindKeyByKeyID(QELKeyDB* db, const QELKeyID* id, QELKeyDBObj** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (db == nullptr || id == nullptr || out == nullptr)
        return kQELError_BadParameters;
    if (id->kind == kQELKeyIDKind_X509IssuerSerial || id->kind == kQELKeyIDKind_X509SubjectKeyID) {
        KeyDBLock lock(db->mutex);
        *out = FindX509Key(db, *id, kMatchIssuerSerial | kMatchSubjectKeyID);
        return *out ? kQELError_NoErr : kQELError_MatchNotFound;
    }
    if (id->kind != kQELKeyIDKind_OpenPGP)
        return kQELError_MatchNotFound;
    static const u8 zero[8] = {};
    if (std::memcmp(id->data, zero, 8) == 0)
        return kQELError_MatchNotFound;
    KeyDBLock lock(db->mutex);
    for (QELKeyDBObj* key : db->keys) {
        const QELKeyID own = KeyIDOfObject(key);
        if (QELCompareKeyIDs(&own, id) == 0) {
            *out = key;
            return kQELError_NoErr;
        }
        for (QELKeyDBObj* sub : key->subkeys) {
            const QELKeyID subID = KeyIDOfObject(sub);
            if (QELCompareKeyIDs(&subID, id) == 0) {
                *out = sub;
                return kQELError_NoErr;
            }
        }
    }
    return kQELError_MatchNotFound;
}

QELError QELFindKeyByKeyID(QELKeyDB* db, const QELKeyID* id, QELKeyDBObj** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFindKeyByKeyID(db, id, out); });
}
