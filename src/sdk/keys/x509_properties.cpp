#include "sdk/keys/x509_properties.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "sdk/base/context.h"
#include "sdk/keys/x509_cert.h"

namespace qel::sdk {
namespace {

bool IsKeyType(const QELKeyDBObj* obj)
{
    return obj->type == kQELKeyDBObjType_Key || obj->type == kQELKeyDBObjType_SubKey;
}

bool HasTrustAnchors(const QELKeyDB* db)
{
    for (const QELKeyDBObj* key : db->keys)
        if (key->x509 && key->trustAnchor)
            return true;
    return false;
}

// X509_verify_cert against the database's anchors, the other certificates
// serving as intermediates.
bool ChainsToAnchor(const QELKeyDBObj* key, time_t at)
{
    const QELKeyDB* db = key->db;
    StorePtr store(X509_STORE_new());
    CertStackPtr untrusted(sk_X509_new_null());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx)
        return false;
    for (const QELKeyDBObj* other : db->keys) {
        if (!other->x509)
            continue;
        X509* cert = other->x509->cert.get();
        if (other->trustAnchor) {
            if (X509_STORE_add_cert(store.get(), cert) != 1)
                return false;
        } else if (X509_up_ref(cert) != 1 || sk_X509_push(untrusted.get(), cert) <= 0) {
            return false;
        }
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), key->x509->cert.get(), untrusted.get()) != 1 ||
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SMIME_SIGN) != 1)
        return false;
    X509_STORE_CTX_set_time(ctx.get(), 0, at);
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace

bool X509ExpiredAt(const QELKeyDBObj* key, time_t at)
{
    const X509* cert = key->primary->x509->cert.get();
    return X509_cmp_time(X509_get0_notBefore(cert), &at) > 0 ||
           X509_cmp_time(X509_get0_notAfter(cert), &at) < 0;
}

u32 X509Validity(const QELKeyDBObj* key, time_t at)
{
    const QELKeyDBObj* primary = key->primary;
    if (primary->validity)
        return *primary->validity;
    if (X509ExpiredAt(primary, at))
        return 1;
    if (HasTrustAnchors(primary->db) && !ChainsToAnchor(primary, at))
        return 1;
    return 3;
}

QELError X509NumericValue(const QELKeyDBObj* obj, u32 property, u32& value)
{
    if (!IsKeyType(obj))
        return kQELError_BadParameters;
    switch (property) {
    case kQELKeyProperty_Algorithm: value = obj->algorithm; return kQELError_NoErr;
    case kQELKeyProperty_Version: value = obj->version; return kQELError_NoErr;
    case kQELKeyProperty_Validity: value = X509Validity(obj, time(nullptr)); return kQELError_NoErr;
    default: return kQELError_BadParameters;
    }
}

QELError X509BooleanValue(const QELKeyDBObj* obj, u32 property, bool& value)
{
    if (property == kQELKeyProperty_IsX509) {
        if (obj->type != kQELKeyDBObjType_Signature)
            return kQELError_BadParameters;
        value = true;
        return kQELError_NoErr;
    }
    if (!IsKeyType(obj))
        return kQELError_BadParameters;
    switch (property) {
    case kQELKeyProperty_Disabled: value = obj->primary->disabled; break;
    case kQELKeyProperty_TrustAnchor: value = obj->primary->trustAnchor; break;
    case kQELKeyProperty_Revoked: value = false; break;  // no CRLs are consulted
    case kQELKeyProperty_Expired: value = X509ExpiredAt(obj, time(nullptr)); break;
    case kQELKeyProperty_CanEncrypt: value = obj->canEncrypt; break;
    case kQELKeyProperty_CanSign: value = obj->canSign; break;
    case kQELKeyProperty_HasSecret: value = obj->primary->x509->privateKey != nullptr; break;
    default: return kQELError_BadParameters;
    }
    return kQELError_NoErr;
}

QELError X509DataValue(const QELKeyDBObj* obj, u32 property, std::string& value)
{
    const X509Material& m = *obj->primary->x509;
    const u32 wanted = property == kQELKeyProperty_IssuerLongName ? kQELKeyDBObjType_Signature
                                                                   : kQELKeyDBObjType_UserID;
    switch (property) {
    case kQELKeyProperty_Name:
    case kQELKeyProperty_CommonName:
    case kQELKeyProperty_EmailAddress:
    case kQELKeyProperty_IssuerLongName:
        if (obj->type != wanted)
            return kQELError_BadParameters;
        break;
    default:
        return kQELError_BadParameters;
    }
    if (property == kQELKeyProperty_Name)
        value = m.subject;
    else if (property == kQELKeyProperty_CommonName)
        value = m.commonName;
    else if (property == kQELKeyProperty_EmailAddress)
        value = m.emails.empty() ? std::string() : m.emails.front();
    else
        value = m.issuer;
    return value.empty() ? kQELError_MatchNotFound : kQELError_NoErr;
}

std::string X509PrimaryName(const QELKeyDBObj* key)
{
    const X509Material& m = *key->primary->x509;
    return m.commonName.empty() ? m.subject : m.commonName;
}

}  // namespace qel::sdk

using namespace qel::sdk;

QELError QELX509GetEmailsPrintable(QELKeyDBObj* signature, char** emails, u32* count)
{
    if (emails != nullptr)
        *emails = nullptr;
    if (count != nullptr)
        *count = 0;
    if (signature == nullptr || emails == nullptr || count == nullptr ||
        X509Of(signature) == nullptr)
        return kQELError_BadParameters;
    try {
        KeyDBLock lock(signature->db->mutex);
        const std::vector<std::string>& found = X509Of(signature)->emails;
        if (found.empty())
            return kQELError_NoErr;
        size_t size = 0;
        for (const std::string& address : found)
            size += address.size() + 1;
        auto* block = static_cast<char*>(QELNewData(signature->db->context->manager, size));
        if (block == nullptr)
            return kQELError_OutOfMemory;
        char* at = block;
        for (const std::string& address : found) {
            std::memcpy(at, address.c_str(), address.size() + 1);
            at += address.size() + 1;
        }
        *emails = block;
        *count = static_cast<u32>(found.size());
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}
