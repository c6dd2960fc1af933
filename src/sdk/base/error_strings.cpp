#include "sdk/base/error_strings.h"

#include <algorithm>
#include <cstring>

#include "QELsdk.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {
namespace {

struct Entry {
    QELError code;
    const char* text;
};

// Every text is at most 127 bytes (callers pass 128 or 256).
constexpr Entry kTexts[] = {
    {kQELError_NoErr, "no error"},
    {kQELError_BadParameters, "bad parameters"},
    {kQELError_OutOfMemory, "out of memory"},
    {kQELError_BufferTooSmall, "buffer too small or size limit exceeded"},
    {kQELError_FileIO, "file operation failed"},
    {kQELError_ReadFailed, "read failed"},
    {kQELError_WriteFailed, "write failed"},
    {kQELError_ConsoleRead, "console read returned data with a code"},
    {kQELError_UserAbort, "cancelled by the user"},
    {kQELError_InternalError, "internal limit or invariant violated"},
    {kQELError_BadAddress, "bad address"},
    {kQELError_Unknown, "unknown error"},
    {kQELError_EndOfIteration, "end of iteration"},
    {kQELError_NotInitialized, "not initialized"},
    {kQELError_CorruptData, "corrupt or undecodable data"},
    {kQELError_NotAvailable, "facility not available"},
    {kQELError_MatchNotFound, "no match or item not found"},
    {kQELError_TryAgain, "resource temporarily unavailable"},
    {kQELError_NotPermitted, "operation not permitted"},
    {kQELError_Busy, "resource busy"},
    {kQELError_LockFailed, "lock failed"},
    {kQELError_NotConnected, "connection closed"},
    {kQELError_TooLarge, "object too large"},
    {kQELError_NoSpace, "no space left"},
    {kQELError_BadUTF8, "invalid UTF-8"},
    {kQELError_CacheLockMissing, "message cache lock missing"},
    {kQELError_CharsetConversion, "text cannot be converted to the character set"},
    {kQELError_SecretMissing, "secret or passphrase missing"},
    {kQELError_AttachmentUnchanged,
     "attachment holds no OpenPGP data and is left unchanged"},
    {kQELError_SkipSection, "section skipped"},
    {kQELError_CorruptRecord, "stored record is corrupt"},
    {kQELError_BadMagic, "unexpected data after the decoded content, or wrong record magic"},
    {kQELError_SocketNotConnected, "socket not connected"},
    {kQELError_WaitTimedOut, "timed out waiting for data"},
    {kQELError_Network1, "network error"},
    {kQELError_Network2, "network error"},
    {kQELError_SignerNotFound, "signer's certificate is not in the key database"},
    {kQELError_UnknownService, "unknown service"},
    {kQELError_NamedGroupMissing, "required group or token missing"},
    {kQELError_BadServerReply, "unexpected server reply"},
    {kQELError_TLSRequired, "TLS required but not offered"},
    {kQELError_NoServerIdentity, "server identity not set"},
    {kQELError_PatternCompile, "pattern failed to compile"},
    {kQELError_StartTLSFailed, "STARTTLS failed"},
    {kQELError_MIMEStructure, "MIME structure cannot be parsed"},
    {kQELError_MalformedField, "malformed header field or parameter"},
    {kQELError_ParameterAbsent, "header parameter absent"},
    {kQELError_NotMultipart, "not a multipart"},
    {kQELError_NestingLimit, "nesting limit reached"},
    {kQELError_IMSPIntegrity, "message integrity check failed"},
    {kQELError_BadPassphrase, "wrong or missing passphrase"},
    {kQELError_NoSecretKey, "no secret key available to decrypt"},
    {kQELError_IntegrityCheckFailed, "integrity check failed; output discarded"},
    {kQELError_NotIntegrityProtected, "encrypted data without integrity protection refused"},
    {kQELError_UnsupportedAlgorithm, "unsupported algorithm"},
    {kQELError_NotEncrypted, "input is not encrypted"},
    {kQELError_KeyUnusable, "key cannot be used for this operation"},
    {kQELError_Unrecognized, "input holds no recognised data"},
    {kQELError_SignedDataMissing, "detached signature without signed data"},
    {kQELError_RandomFailure, "random number generator failure"},
};

}  // namespace

std::string_view ErrorText(QELError code) noexcept
{
    for (const Entry& e : kTexts)
        if (e.code == code)
            return e.text;
    if (code >= kQELError_NetworkFirst && code <= kQELError_NetworkLast)
        return "network error";
    return {};
}

}  // namespace qel::sdk

static QELError sGetErrorString(QELError code, u32 size, char* buffer)
{
    if (buffer == nullptr || size == 0)
        return kQELError_BadParameters;
    const std::string_view text = qel::sdk::ErrorText(code);
    const size_t stored = std::min<size_t>(text.size(), size - 1);
    if (stored != 0)
        std::memcpy(buffer, text.data(), stored);
    buffer[stored] = '\0';
    return stored < text.size() ? kQELError_BufferTooSmall : kQELError_NoErr;
}

QELError QELGetErrorString(QELError code, u32 size, char* buffer)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sGetErrorString(code, size, buffer); });
}
