// Results as the decrypt run leaves them on parts, for the summary, status
// and annotation tests: signed by a key (named by one fill byte), encrypted,
// or neither.
#pragma once

#include "mail/tree/mail_annotation.h"

#include <cstring>

namespace qeltest {

inline QELKeyID TestKeyID(u8 fill)
{
    QELKeyID id{};
    id.kind = kQELKeyIDKind_OpenPGP;
    id.length = 8;
    std::memset(id.data, fill, 8);
    return id;
}

// A good signature by a known, fully valid key, made at `time`.
inline QELMailAnnotationPtr SignedResult(const char* name, u8 key = 7, QELTime time = 1700000000)
{
    QELMailAnnotationPtr a(QELMailNewAnnotation());
    a->securityFormat = kQELMailSecurityFormat_OpenPGPMIME;
    a->isSigned = 1;
    a->knownKey = 1;
    a->checked = 1;
    a->verified = 1;
    a->signerName = name;
    a->algorithm = 22;
    a->hashAlgorithm = kQELHashAlgorithm_SHA256;
    a->signingKeyID = TestKeyID(key);
    a->keyValidity = 3;
    a->creationTime = time;
    return a;
}

inline QELMailAnnotationPtr EncryptedResult(u8 key = 1)
{
    QELMailAnnotationPtr a(QELMailNewAnnotation());
    a->securityFormat = kQELMailSecurityFormat_OpenPGPMIME;
    a->encrypted = 1;
    a->encryptionKeyID = TestKeyID(key);
    a->cipherAlgorithm = kQELCipherAlgorithm_AES256;
    return a;
}

// Looked at, found neither encrypted nor signed.
inline QELMailAnnotationPtr UnprotectedResult()
{
    QELMailAnnotationPtr a(QELMailNewAnnotation());
    a->securityFormat = kQELMailSecurityFormat_OpenPGPMIME;
    return a;
}

} // namespace qeltest
