#include "sdk/keys/key_properties.h"

#include <cstring>
#include <string_view>

#include "sdk/base/context.h"
#include "sdk/base/memory.h"
#include "sdk/keys/x509_properties.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

u32 EffectiveValidity(const QELKeyDBObj* key) noexcept
{
    const QELKeyDBObj* primary = key->primary;
    if (primary->x509)
        return X509Validity(primary, time(nullptr));
    if (primary->validity)
        return *primary->validity;
    return primary->valid && !primary->revoked && !primary->expired ? 3 : 1;
}

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsBareAddress(std::string_view text)
{
    return text.find('@') != std::string_view::npos &&
           text.find_first_of(" \t<>()") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> EmailOfUserID(std::string_view text)
{
    const size_t open = text.rfind('<');
    if (open != std::string_view::npos) {
        const size_t close = text.find('>', open + 1);
        if (close != std::string_view::npos && close > open + 1)
            return std::string(text.substr(open + 1, close - open - 1));
        return std::nullopt;
    }
    text = Trim(text);
    if (IsBareAddress(text))
        return std::string(text);
    return std::nullopt;
}

std::optional<std::string> CommonNameOfUserID(std::string_view text)
{
    if (IsBareAddress(Trim(text)))
        return std::nullopt;
    std::string_view name = text.substr(0, text.find('<'));
    std::string out;
    int depth = 0;
    for (char c : name) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    std::string_view trimmed = Trim(out);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

namespace {

bool IsKeyType(const QELKeyDBObj* obj)
{
    return obj->type == kQELKeyDBObjType_Key || obj->type == kQELKeyDBObjType_SubKey;
}

QELError NumericValue(const QELKeyDBObj* obj, u32 property, u32& value)
{
    if (obj->primary->x509)
        return X509NumericValue(obj, property, value);
    switch (property) {
    case kQELKeyProperty_Algorithm:
        if (!IsKeyType(obj))
            return kQELError_BadParameters;
        value = obj->algorithm;
        return kQELError_NoErr;
    case kQELKeyProperty_Version:
        if (!IsKeyType(obj))
            return kQELError_BadParameters;
        value = obj->version;
        return kQELError_NoErr;
    case kQELKeyProperty_Validity:
        if (!IsKeyType(obj))
            return kQELError_BadParameters;
        value = EffectiveValidity(obj);
        return kQELError_NoErr;
    default:
        return kQELError_BadParameters;
    }
}

QELError BooleanValue(const QELKeyDBObj* obj, u32 property, bool& value)
{
    if (obj->primary->x509)
        return X509BooleanValue(obj, property, value);
    if (property == kQELKeyProperty_IsX509) {
        if (obj->type != kQELKeyDBObjType_Signature)
            return kQELError_BadParameters;
        value = false;  // OpenPGP user IDs have no signature objects
        return kQELError_NoErr;
    }
    if (!IsKeyType(obj))
        return kQELError_BadParameters;
    switch (property) {
    case kQELKeyProperty_Disabled: value = obj->primary->disabled; break;
    case kQELKeyProperty_TrustAnchor: value = obj->primary->trustAnchor; break;
    case kQELKeyProperty_Revoked: value = obj->revoked; break;
    case kQELKeyProperty_Expired: value = obj->expired; break;
    case kQELKeyProperty_CanEncrypt: value = obj->canEncrypt; break;
    case kQELKeyProperty_CanSign: value = obj->canSign; break;
    case kQELKeyProperty_HasSecret: value = obj->hasSecret; break;
    default: return kQELError_BadParameters;
    }
    return kQELError_NoErr;
}

QELError DataValue(const QELKeyDBObj* obj, u32 property, std::string& value)
{
    if (obj->primary->x509)
        return X509DataValue(obj, property, value);
    std::optional<std::string> found;
    switch (property) {
    case kQELKeyProperty_Name:
    case kQELKeyProperty_CommonName:
    case kQELKeyProperty_EmailAddress:
        if (obj->type != kQELKeyDBObjType_UserID)
            return kQELError_BadParameters;
        if (property == kQELKeyProperty_Name)
            found = obj->text;
        else if (property == kQELKeyProperty_CommonName)
            found = CommonNameOfUserID(obj->text);
        else
            found = EmailOfUserID(obj->text);
        break;
    case kQELKeyProperty_IssuerLongName:
        if (obj->type != kQELKeyDBObjType_Signature)
            return kQELError_BadParameters;
        break;  // OpenPGP: no value
    default:
        return kQELError_BadParameters;
    }
    if (!found)
        return kQELError_MatchNotFound;
    value = std::move(*found);
    return kQELError_NoErr;
}

// Copies text and its NUL into the caller's buffer, as the data getters do.
QELError CopyText(const std::string& text, void* buffer, u32 size, u32* length)
{
    const size_t needed = text.size() + 1;
    if (needed > UINT32_MAX)
        return kQELError_TooLarge;
    if (length != nullptr)
        *length = static_cast<u32>(needed);
    if (buffer == nullptr)
        return kQELError_NoErr;
    if (size < needed)
        return kQELError_BufferTooSmall;
    std::memcpy(buffer, text.c_str(), needed);
    return kQELError_NoErr;
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

static QELError sGetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32* value)
{
    if (object == nullptr || value == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(object->db->mutex);
    bool flag = false;
    if (BooleanValue(object, property, flag) == kQELError_NoErr) {
        *value = flag ? 1 : 0;
        return kQELError_NoErr;
    }
    return NumericValue(object, property, *value);
}

QELError QELGetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32* value)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sGetKeyDBObjNumericProperty(object, property, value); });
}

static QELError sGetKeyDBObjBooleanProperty(QELKeyDBObj* object, u32 property, u8* value)
{
    if (object == nullptr || value == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(object->db->mutex);
    bool flag = false;
    const QELError error = BooleanValue(object, property, flag);
    if (error == kQELError_NoErr)
        *value = flag ? 1 : 0;
    return error;
}

QELError QELGetKeyDBObjBooleanProperty(QELKeyDBObj* object, u32 property, u8* value)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sGetKeyDBObjBooleanProperty(object, property, value); });
}

QELError QELGetKeyDBObjDataProperty(QELKeyDBObj* object, u32 property, void* buffer, u32 size,
                                    u32* length)
{
    if (object == nullptr || (buffer == nullptr && length == nullptr))
        return kQELError_BadParameters;
    try {
        KeyDBLock lock(object->db->mutex);
        std::string text;
        if (const QELError error = DataValue(object, property, text))
            return error;
        return CopyText(text, buffer, size, length);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError QELGetKeyDBObjAllocatedDataProperty(QELKeyDBObj* object, u32 property, void** data,
                                             u32* length)
{
    if (data != nullptr)
        *data = nullptr;
    if (object == nullptr || data == nullptr)
        return kQELError_BadParameters;
    try {
        KeyDBLock lock(object->db->mutex);
        std::string text;
        if (const QELError error = DataValue(object, property, text))
            return error;
        void* block = QELNewData(object->db->context->manager, text.size() + 1);
        if (block == nullptr)
            return kQELError_OutOfMemory;
        std::memcpy(block, text.c_str(), text.size() + 1);
        *data = block;
        if (length != nullptr)
            *length = static_cast<u32>(text.size() + 1);
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

static QELError sSetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32 value)
{
    if (object == nullptr || (object->type != kQELKeyDBObjType_Key &&
                              object->type != kQELKeyDBObjType_SubKey))
        return kQELError_BadParameters;
    KeyDBLock lock(object->db->mutex);
    QELKeyDBObj* primary = object->primary;
    switch (property) {
    case kQELKeyProperty_Validity:
        if (value > 3)
            return kQELError_BadParameters;
        primary->validity = value;
        return kQELError_NoErr;
    case kQELKeyProperty_Disabled:
        if (value > 1)
            return kQELError_BadParameters;
        primary->disabled = value != 0;
        return kQELError_NoErr;
    case kQELKeyProperty_TrustAnchor:
        // Trust anchors are certificates.
        if (!primary->x509 || value > 1)
            return kQELError_BadParameters;
        primary->trustAnchor = value != 0;
        return kQELError_NoErr;
    default:
        return kQELError_BadParameters;
    }
}

QELError QELSetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32 value)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sSetKeyDBObjNumericProperty(object, property, value); });
}

QELError QELGetPrimaryUserIDName(QELKeyDBObj* key, char* buffer, u32 size, u32* length)
{
    if (key == nullptr || (buffer == nullptr && length == nullptr))
        return kQELError_BadParameters;
    try {
        KeyDBLock lock(key->db->mutex);
        const QELKeyDBObj* primary = key->primary;
        if (primary->x509)
            return CopyText(X509PrimaryName(primary), buffer, size, length);
        if (primary->userIDs.empty())
            return kQELError_MatchNotFound;
        return CopyText(primary->userIDs.front()->text, buffer, size, length);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}
