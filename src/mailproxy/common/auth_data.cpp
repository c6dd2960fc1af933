// Captured logins: the SASL responses of PLAIN, LOGIN, CRAM-MD5 and NTLM
// decoded into a QELProxyIMAP4AuthenticationData. Every string the record
// gets is a secure block, and every decoded response is wiped before it is
// freed, so a password stays in memory no longer than the record holds it.
#include "mailproxy/common/auth_data.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

#include "QELsdk.h"
#include "core/entry_guard.h"
#include "mail/codec/base64.h"
#include "mailproxy/common/test_seams.h"

namespace {

// A decoded response; wiped and freed at the end of its scope.
struct Decoded {
    u8* bytes = nullptr;
    u32 length = 0;

    Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded()
    {
        if (bytes == nullptr)
            return;
        explicit_bzero(bytes, size_t{length} + 1); // the decoder's NUL included
        if (QELProxyMailTestObserveLoginDecodeFree)
            QELProxyMailTestObserveLoginDecodeFree(bytes, length);
        std::free(bytes);
    }
};

// The partial decoder hands back what a truncated response held, so that it
// too is wiped here; its code is returned as it came.
QELError sDecode(const u8* base64, u32 length, Decoded& out)
{
    return QELMailBase64DecodePartial(reinterpret_cast<const char*>(base64), length, &out.bytes,
                                      &out.length);
}

// A field: the bytes [from, to) of a decoded response.
QELError sCopy(const Decoded& decoded, u32 from, u32 to, u8** copy, u32* copyLength)
{
    return QELProxyMailAuthCopy(decoded.bytes + from, to - from, copy, copyLength);
}

// The index of the first `byte` at or after `from`, or `length`.
u32 sFind(const Decoded& decoded, u32 from, u8 byte)
{
    const void* at = std::memchr(decoded.bytes + from, byte, decoded.length - from);
    return at ? static_cast<u32>(static_cast<const u8*>(at) - decoded.bytes) : decoded.length;
}

void sFreePlain(QELProxyAuthPlainData& plain)
{
    QELProxyMailAuthFree(&plain.authorizeID, &plain.authorizeIDLength);
    QELProxyMailAuthFree(&plain.authenticateID, &plain.authenticateIDLength);
    QELProxyMailAuthFree(&plain.password, &plain.passwordLength);
}

QELError sSetPlain(QELProxyAuthPlainData& plain, const u8* base64, u32 length)
{
    Decoded decoded;
    const QELError err = sDecode(base64, length, decoded);
    if (err != kQELError_NoErr)
        return err;
    // Without both separators there is no password field to take.
    const u32 first = sFind(decoded, 0, 0);
    if (first == decoded.length)
        return kQELError_CorruptData;
    const u32 second = sFind(decoded, first + 1, 0);
    if (second == decoded.length)
        return kQELError_CorruptData;
    if (sCopy(decoded, 0, first, &plain.authorizeID, &plain.authorizeIDLength) ||
        sCopy(decoded, first + 1, second, &plain.authenticateID, &plain.authenticateIDLength) ||
        sCopy(decoded, second + 1, decoded.length, &plain.password, &plain.passwordLength)) {
        sFreePlain(plain);
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

QELError sSetLine(const u8* base64, u32 length, u8** copy, u32* copyLength)
{
    Decoded decoded;
    const QELError err = sDecode(base64, length, decoded);
    if (err != kQELError_NoErr)
        return err;
    return sCopy(decoded, 0, decoded.length, copy, copyLength);
}

QELError sSetLogin(QELProxyAuthLoginData& login, const u8* user, u32 userLength,
                   const u8* password, u32 passwordLength)
{
    QELError err = sSetLine(user, userLength, &login.username, &login.usernameLength);
    if (err != kQELError_NoErr)
        return err;
    err = sSetLine(password, passwordLength, &login.password, &login.passwordLength);
    if (err != kQELError_NoErr)
        QELProxyMailAuthFree(&login.username, &login.usernameLength);
    return err;
}

QELError sSetCramMD5(QELProxyAuthCramMD5Data& cram, const u8* base64, u32 length)
{
    Decoded decoded;
    const QELError err = sDecode(base64, length, decoded);
    if (err != kQELError_NoErr)
        return err;
    const u32 blank = sFind(decoded, 0, ' ');
    const u32 digest = blank == decoded.length ? blank : blank + 1;
    if (sCopy(decoded, 0, blank, &cram.username, &cram.usernameLength) ||
        sCopy(decoded, digest, decoded.length, &cram.digest, &cram.digestLength)) {
        QELProxyMailAuthFree(&cram.username, &cram.usernameLength);
        QELProxyMailAuthFree(&cram.digest, &cram.digestLength);
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

u32 sLittleEndian16(const u8* at)
{
    return at[0] | (u32{at[1]} << 8);
}

// The user-name field of an NTLM authenticate message: length, maximum
// length (which clients write equal; the length counts) and offset.
constexpr u32 kNTLMMinimum = 52;
constexpr u32 kNTLMUserLength = 36;
constexpr u32 kNTLMUserOffset = 40;

QELError sSetNTLM(QELProxyAuthNTLMData& ntlm, const u8* base64, u32 length)
{
    Decoded decoded;
    const QELError err = sDecode(base64, length, decoded);
    if (err != kQELError_NoErr)
        return err;
    if (decoded.length < kNTLMMinimum)
        return kQELError_CorruptData;
    const u32 userLength = sLittleEndian16(decoded.bytes + kNTLMUserLength);
    const u32 userOffset = sLittleEndian16(decoded.bytes + kNTLMUserOffset);
    if (u64{userOffset} + userLength > decoded.length)
        return kQELError_CorruptData;
    return sCopy(decoded, userOffset, userOffset + userLength, &ntlm.username,
                 &ntlm.usernameLength);
}

void sFree(u8 mechanism, QELProxyIMAP4AuthenticationData& data)
{
    switch (mechanism) {
    case kQELProxyAuthMechanism_PLAIN:
        sFreePlain(data.plain);
        break;
    case kQELProxyAuthMechanism_LOGIN:
        QELProxyMailAuthFree(&data.login.username, &data.login.usernameLength);
        QELProxyMailAuthFree(&data.login.password, &data.login.passwordLength);
        break;
    case kQELProxyAuthMechanism_CRAMMD5:
        QELProxyMailAuthFree(&data.cramMD5.username, &data.cramMD5.usernameLength);
        QELProxyMailAuthFree(&data.cramMD5.digest, &data.cramMD5.digestLength);
        break;
    case kQELProxyAuthMechanism_NTLM:
    case kQELProxyAuthMechanism_MSN:
        QELProxyMailAuthFree(&data.ntlm.username, &data.ntlm.usernameLength);
        break;
    default:
        break;
    }
}

} // namespace

QELError QELProxyMailAuthCopy(const u8* bytes, u32 length, u8** copy, u32* copyLength)
{
    *copy = static_cast<u8*>(QELNewSecureData(QELGetDefaultMemoryMgr(), size_t{length} + 1, 0));
    *copyLength = 0;
    if (*copy == nullptr)
        return kQELError_OutOfMemory;
    if (length != 0)
        std::memcpy(*copy, bytes, length); // the block is zero-filled: the NUL is there
    *copyLength = length;
    return kQELError_NoErr;
}

void QELProxyMailAuthFree(u8** copy, u32* copyLength)
{
    QELFreeData(*copy); // wipes
    *copy = nullptr;
    *copyLength = 0;
}

// Each Set function empties its fields first; nothing in them throws, the
// guard only keeps that true at the boundary.
QELError QELProxyMailSetAuthPlainAuthenticationData(QELProxyIMAP4AuthenticationData* data,
                                                    const u8* base64, u32 length)
{
    if (data == nullptr || base64 == nullptr)
        return kQELError_BadParameters;
    data->plain = {};
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetPlain(data->plain, base64, length); });
}

QELError QELProxyMailSetAuthLoginAuthenticationData(QELProxyIMAP4AuthenticationData* data,
                                                    const u8* base64User, u32 userLength,
                                                    const u8* base64Password, u32 passwordLength)
{
    if (data == nullptr || base64User == nullptr || base64Password == nullptr)
        return kQELError_BadParameters;
    data->login = {};
    return qel::Guarded(kQELError_OutOfMemory, [&] {
        return sSetLogin(data->login, base64User, userLength, base64Password, passwordLength);
    });
}

QELError QELProxyMailSetAuthCramMD5AuthenticationData(QELProxyIMAP4AuthenticationData* data,
                                                      const u8* base64, u32 length)
{
    if (data == nullptr || base64 == nullptr)
        return kQELError_BadParameters;
    data->cramMD5 = {};
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetCramMD5(data->cramMD5, base64, length); });
}

QELError QELProxyMailSetAuthNTLMAuthenticationData(QELProxyIMAP4AuthenticationData* data,
                                                   const u8* base64, u32 length)
{
    if (data == nullptr || base64 == nullptr)
        return kQELError_BadParameters;
    data->ntlm = {};
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetNTLM(data->ntlm, base64, length); });
}

void QELProxyMailFreeAuthenticationData(u8 mechanism, QELProxyIMAP4AuthenticationData* data)
{
    if (data != nullptr)
        qel::Guarded([&] { sFree(mechanism, *data); });
}

void QELProxyMailAuthReportedUser(const QELProxyIMAP4AuthenticationData& data, u8 mechanism,
                                  const u8** user, u32* length)
{
    switch (mechanism) {
    case kQELProxyAuthMechanism_PLAIN:
        if (data.plain.authorizeIDLength > 0) {
            *user = data.plain.authorizeID;
            *length = data.plain.authorizeIDLength;
        } else {
            *user = data.plain.authenticateID;
            *length = data.plain.authenticateIDLength;
        }
        return;
    case kQELProxyAuthMechanism_CRAMMD5:
        *user = data.cramMD5.username;
        *length = data.cramMD5.usernameLength;
        return;
    case kQELProxyAuthMechanism_NTLM:
    case kQELProxyAuthMechanism_MSN:
        *user = data.ntlm.username;
        *length = data.ntlm.usernameLength;
        return;
    default:
        *user = data.login.username;
        *length = data.login.usernameLength;
    }
}

void QELProxyMailAuthCacheKeyParts(const QELProxyIMAP4AuthenticationData& data, u8 mechanism,
                                   const u8** first, u32* firstLength, const u8** second,
                                   u32* secondLength)
{
    *second = nullptr;
    *secondLength = 0;
    if (mechanism != kQELProxyAuthMechanism_PLAIN) {
        QELProxyMailAuthReportedUser(data, mechanism, first, firstLength);
        return;
    }
    const QELProxyAuthPlainData& plain = data.plain;
    *first = plain.authenticateID;
    *firstLength = plain.authenticateIDLength;
    if (plain.authorizeIDLength > 0 &&
        (plain.authorizeIDLength != plain.authenticateIDLength ||
         std::memcmp(plain.authorizeID, plain.authenticateID, plain.authorizeIDLength) != 0)) {
        *second = plain.authorizeID;
        *secondLength = plain.authorizeIDLength;
    }
}
