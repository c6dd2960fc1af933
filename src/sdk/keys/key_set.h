// Key sets: reference-counted sets of primary keys of one database, in the
// order they were added. A set holds a reference on its database.
#pragma once

#include <atomic>
#include <vector>

#include "sdk/keys/key_db.h"

struct QELKeySet {
    std::atomic<u32> references{1};
    qel::sdk::KeyDBRef db;
    std::vector<QELKeyDBObj*> keys;  // guarded by the database's mutex
};

namespace qel::sdk {

// A new set of the database with no keys; null when out of memory.
QELKeySet* NewKeySet(QELKeyDB* db) noexcept;
void RetainKeySet(QELKeySet* set) noexcept;
void ReleaseKeySet(QELKeySet* set) noexcept;
// Adds the primary of key (no-op when present). Caller holds the lock.
QELError AddToKeySet(QELKeySet* set, QELKeyDBObj* key);

class KeySetRef {
public:
    KeySetRef() = default;
    explicit KeySetRef(QELKeySet* s) noexcept : set_(s) { if (set_) RetainKeySet(set_); }
    KeySetRef(const KeySetRef& o) noexcept : KeySetRef(o.set_) {}
    KeySetRef(KeySetRef&& o) noexcept : set_(o.set_) { o.set_ = nullptr; }
    KeySetRef& operator=(KeySetRef o) noexcept { std::swap(set_, o.set_); return *this; }
    ~KeySetRef() { if (set_) ReleaseKeySet(set_); }
    QELKeySet* get() const noexcept { return set_; }

private:
    QELKeySet* set_ = nullptr;
};

}  // namespace qel::sdk
