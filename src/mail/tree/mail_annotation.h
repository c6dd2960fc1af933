// Annotation records: what decrypting and verifying found out about one
// piece of content of the mail tree (a leaf section, a multipart or an
// embedded message): how it was encrypted, who signed it, whether the
// signature verified and whether the signing key carries the sender's
// address. This header holds the record, its life cycle, merging,
// comparison and accessors; annotation_events.h fills records from the
// crypto layer's events and part_annotation.h hangs them on parts.
//
// Every function takes a missing record quietly: accessors answer 0 or
// null. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <memory>
#include <optional>
#include <string>

// Security formats of a piece of content.
inline constexpr u32 kQELMailSecurityFormat_QELEML = 'E';
inline constexpr u32 kQELMailSecurityFormat_SMIME = 'S';
inline constexpr u32 kQELMailSecurityFormat_OpenPGPMIME = 'M';
inline constexpr u32 kQELMailSecurityFormat_Partitioned = 'L';
inline constexpr u32 kQELMailSecurityFormat_None = 99;

inline constexpr u32 kQELMailKeyIDStringSize = 129;
inline constexpr u32 kQELMailQualifiedKeyIDStringSize = 258;

struct QELMailAnnotation {
    // Encryption data.
    u8 encrypted = 0;
    u32 securityFormat = 0;  // must be set before an event setter accepts the record
    QELKeyID encryptionKeyID{};
    u32 cipherAlgorithm = 0;
    // Signature data.
    u8 isSigned = 0;
    u8 mismatchedKey = 0;  // no user ID of the signing key carries the sender exactly
    u8 knownKey = 0;
    std::optional<std::string> signerName;   // UTF-8
    std::optional<std::string> issuer;       // UTF-8, S/MIME only
    std::optional<std::string> signerEmail;
    char keyIDString[kQELMailKeyIDStringSize] = {};
    char qualifiedKeyIDString[kQELMailQualifiedKeyIDStringSize] = {};
    char fullKeyIDString[kQELMailKeyIDStringSize] = {};
    u32 version = 0;
    u32 algorithm = 0;
    u32 hashAlgorithm = 0;
    QELKeyID signingKeyID{};
    u8 checked = 0;
    u8 verified = 0;
    u8 keyRevoked = 0;
    u8 keyDisabled = 0;
    u8 keyExpired = 0;
    u8 keyMeetsValidityThreshold = 0;
    u32 keyValidity = 0;
    QELTime creationTime = 0;
    u32 expirationPeriod = 0;
};

// Life cycle.
// A zeroed record, or null without memory.
QELMailAnnotation* QELMailNewAnnotation();
void QELMailFreeAnnotation(QELMailAnnotation* annotation);
// Frees the record the holder names and sets the holder to null.
void QELMailFreeAndNullifyAnnotation(QELMailAnnotation** holder);
// Clears both data groups, then zeroes the whole record (format included).
void QELMailClearAnnotation(QELMailAnnotation* annotation);
// Frees the three strings, empties the key ID strings, clears the signed
// flag and the signing key ID; the other signature fields stay. Returns 0.
QELError QELMailClearAnnotationSignatureData(QELMailAnnotation* annotation);
QELError QELMailClearAnnotationEncryptionData(QELMailAnnotation* annotation);
// Null for null or without memory.
QELMailAnnotation* QELMailCloneAnnotation(const QELMailAnnotation* annotation);
// Copies the signature data and the security format into `to` (a new or
// cleared record). -12000 for a missing record, -11999 without memory.
QELError QELMailCloneAnnotationSignatureData(const QELMailAnnotation* from, QELMailAnnotation* to);
QELError QELMailCloneAnnotationEncryptionData(const QELMailAnnotation* from, QELMailAnnotation* to);

// 1 when `from` was merged into `into`: its encryption data when `into` was
// not encrypted, its signature data when it is signed. Two signed records
// are not merged (0, nothing changes).
u32 QELMailMergeAnnotation(QELMailAnnotation* into, const QELMailAnnotation* from);
// 1 when the two records say the same to a reader: encryption, format,
// signature outcome, key state, signer and, for signed records, the signing
// key ID; signature creation times may differ by up to `toleranceSeconds`.
u32 QELMailCompareAnnotations(const QELMailAnnotation* a, const QELMailAnnotation* b,
                              u32 toleranceSeconds);

// Accessors.
u8 QELMailIsAnnotationEncrypted(const QELMailAnnotation* annotation);
QELMailAnnotation* QELMailClearAnnotationEncrypted(QELMailAnnotation* annotation);
u32 QELMailGetAnnotationEncodingFormat(const QELMailAnnotation* annotation);
QELMailAnnotation* QELMailSetAnnotationEncodingFormat(QELMailAnnotation* annotation, u32 format);
QELKeyID QELMailGetAnnotationEncryptionKeyID(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationCipherAlgorithm(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationSigned(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationMismatchedKey(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationKnownKey(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationSigUserIDNameUTF8(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationIssuerUTF8(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationSigEmail(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationKeyIDString(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationQualifiedKeyIDString(const QELMailAnnotation* annotation);
const char* QELMailPeekAnnotationFullKeyIDString(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationVersion(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationAlgorithm(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationHashAlgorithm(const QELMailAnnotation* annotation);
QELKeyID QELMailGetAnnotationSigningKeyID(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationChecked(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationVerified(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationKeyRevoked(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationKeyDisabled(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationKeyExpired(const QELMailAnnotation* annotation);
u8 QELMailIsAnnotationKeyMeetsValidityThreshold(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationKeyValidity(const QELMailAnnotation* annotation);
QELTime QELMailGetAnnotationCreationTime(const QELMailAnnotation* annotation);
u32 QELMailGetAnnotationExpirationPeriod(const QELMailAnnotation* annotation);

struct QELMailAnnotationDeleter {
    void operator()(QELMailAnnotation* annotation) const { QELMailFreeAnnotation(annotation); }
};
using QELMailAnnotationPtr = std::unique_ptr<QELMailAnnotation, QELMailAnnotationDeleter>;
