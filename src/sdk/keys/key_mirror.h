// Brings a database's mirror of one primary key (with its subkeys and user
// IDs) up to date from rnp. Objects already mirrored are updated in place.
#pragma once

#include <rnp/rnp.h>

#include "sdk/keys/key_db.h"

namespace qel::sdk {

// A new object owned by the database (primary null: a primary key). Caller
// holds the lock; throws when out of memory.
QELKeyDBObj* NewKeyDBObj(QELKeyDB* db, u32 type, QELKeyDBObj* primary);

// The primary key's object, or null when out of memory. Caller holds the lock.
QELKeyDBObj* MirrorPrimaryKey(QELKeyDB* db, rnp_key_handle_t key) noexcept;

}  // namespace qel::sdk
