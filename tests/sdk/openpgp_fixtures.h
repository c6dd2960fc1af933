// Key fixtures for the OpenPGP tests: keys made once with GnuPG and kept in
// tests/data/openpgp. alice: Ed25519 + Cv25519; bob: RSA-3072 with an RSA
// encryption subkey; carol: Ed25519 + Cv25519 protected with "carol-pass";
// dave: Ed25519 that can only sign.
#pragma once

#include <string>

#include "QELsdk.h"
#include "sdk/helpers.h"

namespace sdktest {

constexpr const char* kAliceFingerprint = "9115AC285D1F986FBC38968D5BCE315010F646BA";
constexpr const char* kAliceKeyID = "0x5BCE315010F646BA";
constexpr const char* kAliceSubkeyID = "0xA82BB0981F4B8439";
constexpr const char* kBobFingerprint = "27F54069B81D929A60C81A3D440C0DD330F7CC1D";
constexpr const char* kBobSubkeyID = "0xD1EBC63CCD65A656";
constexpr const char* kCarolPassphrase = "carol-pass";

Bytes ReadFixture(const std::string& name);

// A database holding the fixture (public, or with secret parts).
QELKeyDB* ImportFixture(QELContext* context, const std::string& name, bool secret);

// The first primary key of a database (borrowed).
QELKeyDBObj* FirstKey(QELKeyDB* db);

// The text of a key object's ID (type 1 or 2).
std::string KeyIDString(QELKeyDBObj* key, u32 type);

// Owns a database for a test.
class ScopedKeyDB {
public:
    explicit ScopedKeyDB(QELKeyDB* db = nullptr) : db_(db) {}
    ~ScopedKeyDB() { if (db_) QELFreeKeyDB(db_); }
    ScopedKeyDB(const ScopedKeyDB&) = delete;
    ScopedKeyDB& operator=(const ScopedKeyDB&) = delete;
    QELKeyDB* get() const { return db_; }
    QELKeyDB** out() { return &db_; }
    operator QELKeyDB*() const { return db_; }

private:
    QELKeyDB* db_;
};

}  // namespace sdktest
