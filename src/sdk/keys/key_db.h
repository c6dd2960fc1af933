// Key databases and key objects. A database owns one rnp FFI (used only for
// crypto) and a mirror of each key's metadata: property reads and iteration
// never call into rnp, so a handler running inside an rnp callback may read
// properties. A recursive mutex guards the mirror and the FFI; objects are
// never removed while the database lives, so pointers to them stay valid.
#pragma once

#include <rnp/rnp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QELsdk.h"
#include "sdk/base/rnp_util.h"

namespace qel::sdk {
struct X509Material;
}

struct QELKeyDBObj {
    u32 type = 0;                    // kQELKeyDBObjType_*
    QELKeyDB* db = nullptr;
    QELKeyDBObj* primary = nullptr;  // the object itself for a primary key

    // Keys and subkeys.
    std::array<u8, 8> keyID{};
    std::array<u8, 20> fingerprint{};
    bool hasFingerprint = false;
    std::string fingerprintHex;  // upper case, rnp's lookup form
    u32 algorithm = 0;
    u32 version = 0;
    bool revoked = false;
    bool expired = false;
    bool valid = false;
    bool canEncrypt = false;
    bool canSign = false;
    bool hasSecret = false;

    // User IDs.
    std::string text;

    // Host-set values (primary keys).
    std::optional<u32> validity;
    bool disabled = false;
    bool trustAnchor = false;

    // Children of a primary key, in the key's order (primary user ID first).
    std::vector<QELKeyDBObj*> subkeys;
    std::vector<QELKeyDBObj*> userIDs;
    // Signature objects of a user ID (X.509 only; OpenPGP user IDs have none).
    std::vector<QELKeyDBObj*> signatures;

    // An X.509 certificate (primary key objects of certificates only).
    std::shared_ptr<const qel::sdk::X509Material> x509;
};

struct QELKeyDB {
    std::atomic<u32> references{1};
    QELContext* context = nullptr;  // holds a reference
    std::recursive_mutex mutex;
    rnp_ffi_t ffi = nullptr;
    std::vector<std::unique_ptr<QELKeyDBObj>> objects;  // owner of every object
    std::vector<QELKeyDBObj*> keys;                     // primary keys, insertion order
};

namespace qel::sdk {

using KeyDBLock = std::unique_lock<std::recursive_mutex>;

// Locks several databases in address order (each once), as every job that
// uses more than one database must.
class KeyDBLocks {
public:
    explicit KeyDBLocks(std::vector<QELKeyDB*> dbs);
    ~KeyDBLocks();
    KeyDBLocks(const KeyDBLocks&) = delete;
    KeyDBLocks& operator=(const KeyDBLocks&) = delete;

private:
    std::vector<QELKeyDB*> locked_;
};

// A new empty database; null on failure.
QELKeyDB* NewKeyDB(QELContext* context) noexcept;
void RetainKeyDB(QELKeyDB* db) noexcept;
void ReleaseKeyDB(QELKeyDB* db) noexcept;

// A counted reference on a database, for the records that hold one.
class KeyDBRef {
public:
    KeyDBRef() = default;
    explicit KeyDBRef(QELKeyDB* db) noexcept : db_(db) { if (db_) RetainKeyDB(db_); }
    KeyDBRef(const KeyDBRef& o) noexcept : KeyDBRef(o.db_) {}
    KeyDBRef(KeyDBRef&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    KeyDBRef& operator=(KeyDBRef o) noexcept { std::swap(db_, o.db_); return *this; }
    ~KeyDBRef() { if (db_) ReleaseKeyDB(db_); }
    QELKeyDB* get() const noexcept { return db_; }
    explicit operator bool() const noexcept { return db_ != nullptr; }

private:
    QELKeyDB* db_ = nullptr;
};

// Imports OpenPGP key data into the database (rnp_import_keys flags) and
// brings the mirror up to date. The primary keys touched are appended to
// touched (once each, in the order of the data). Caller holds the lock.
QELError ImportKeyData(QELKeyDB* db, std::span<const u8> data, u32 flags,
                       std::vector<QELKeyDBObj*>* touched);

// The primary key object with this fingerprint (upper hex), or null.
QELKeyDBObj* FindPrimaryByFingerprint(QELKeyDB* db, const std::string& fingerprintHex);

// The whole key (primary and subkeys) in binary; with secret packets (still
// protected) when withSecret is set. Caller holds the lock.
QELError ExportKeyMaterial(const QELKeyDBObj* key, bool withSecret, std::vector<u8>& out);

// The rnp handle of a key or subkey object (caller holds the lock).
RnpKey HandleOf(const QELKeyDBObj* key) noexcept;

}  // namespace qel::sdk
