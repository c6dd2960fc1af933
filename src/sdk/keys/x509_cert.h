// X.509 certificates as key objects. A certificate is a key object (type 1,
// no subkeys) with one user ID (the subject) that holds one signature object
// (the certificate itself). The certificate, its optional private key and the
// values read from it live in one immutable record shared by the objects.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "QELsdk.h"
#include "sdk/keys/key_db.h"
#include "sdk/base/ossl_ptr.h"

namespace qel::sdk {

// Match criterion bits: issuer and serial, subject key identifier.
constexpr u32 kMatchIssuerSerial = 1;
constexpr u32 kMatchSubjectKeyID = 2;

struct X509Material {
    X509Ptr cert;
    PKeyPtr privateKey;  // null without the secret part
    QELKeyID issuerSerial{};
    QELKeyID subjectKeyID{};  // kind 0 when the certificate has no SKI
    std::string subject;      // RFC 2253, UTF-8
    std::string issuer;
    std::string commonName;   // empty without a CN
    std::vector<std::string> emails;  // printable ASCII, each once (case ignored)
    u32 algorithm = 0;
};

// The record of a certificate, or null when it cannot serve as a key
// (serial longer than 20 bytes, key type unknown) or memory runs out.
std::shared_ptr<X509Material> MakeX509Material(X509* cert) noexcept;

// Kind 2 ID: the serial's bytes (length = their count), then bytes 20-31 the
// first 12 bytes of SHA-256 over the issuer name's DER.
QELKeyID IssuerSerialKeyID(const X509_NAME* issuer, const ASN1_INTEGER* serial) noexcept;
// Kind 3 ID: the identifier's bytes (at most 32; kind 0 when longer).
QELKeyID SubjectKeyIdentifierID(const ASN1_OCTET_STRING* ski) noexcept;

// The record behind any object of a certificate, or null for OpenPGP.
const X509Material* X509Of(const QELKeyDBObj* object) noexcept;

// True when the certificate answers to the ID under the criterion.
bool X509MatchesID(const X509Material& material, const QELKeyID& id, u32 criterion) noexcept;

// Adds the certificate to the database, or finds it there (same DER). A
// private key in the record is attached to a certificate held without one.
// Caller holds the lock. Null when out of memory.
QELKeyDBObj* AddX509Key(QELKeyDB* db, std::shared_ptr<const X509Material> material) noexcept;

// The database's certificate that answers to the ID, or null. With
// needSecret only certificates that hold a private key count.
QELKeyDBObj* FindX509Key(QELKeyDB* db, const QELKeyID& id, u32 criterion, bool needSecret = false);

// The time as an SDK time, for certificate dates and signing times.
bool TimeOfASN1(const ASN1_TIME* time, time_t& out) noexcept;

}  // namespace qel::sdk
