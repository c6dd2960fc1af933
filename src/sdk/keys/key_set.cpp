#include "sdk/keys/key_set.h"

#include <algorithm>
#include <new>

#include "sdk/base/live_counts.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

QELKeySet* NewKeySet(QELKeyDB* db) noexcept
{
    auto* set = new (std::nothrow) QELKeySet;
    if (set == nullptr)
        return nullptr;
    set->db = KeyDBRef(db);
    Live().keySets.fetch_add(1, std::memory_order_relaxed);
    return set;
}

void RetainKeySet(QELKeySet* set) noexcept
{
    set->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseKeySet(QELKeySet* set) noexcept
{
    if (set->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete set;
    Live().keySets.fetch_sub(1, std::memory_order_relaxed);
}

QELError AddToKeySet(QELKeySet* set, QELKeyDBObj* key)
{
    if (key == nullptr || key->db != set->db.get() ||
        (key->type != kQELKeyDBObjType_Key && key->type != kQELKeyDBObjType_SubKey))
        return kQELError_BadParameters;
    QELKeyDBObj* primary = key->primary;
    if (std::find(set->keys.begin(), set->keys.end(), primary) != set->keys.end())
        return kQELError_NoErr;
    try {
        set->keys.push_back(primary);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

}  // namespace qel::sdk

using namespace qel::sdk;

static QELError sNewOneKeySet(QELKeyDBObj* key, QELKeySet** out)
{
    if (key == nullptr || out == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(key->db->mutex);
    QELKeySet* set = NewKeySet(key->db);
    if (set == nullptr)
        return kQELError_OutOfMemory;
    if (const QELError error = AddToKeySet(set, key); error != kQELError_NoErr) {
        ReleaseKeySet(set);
        return error;
    }
    *out = set;
    return kQELError_NoErr;
}

QELError QELNewOneKeySet(QELKeyDBObj* key, QELKeySet** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sNewOneKeySet(key, out); });
}

static QELError sAddKey(QELKeySet* set, QELKeyDBObj* key)
{
    if (set == nullptr || key == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(set->db.get()->mutex);
    return AddToKeySet(set, key);
}

QELError QELAddKey(QELKeySet* set, QELKeyDBObj* key)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sAddKey(set, key); });
}

static QELError sCountKeys(QELKeySet* set, u32* count)
{
    if (set == nullptr || count == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(set->db.get()->mutex);
    *count = static_cast<u32>(set->keys.size());
    return kQELError_NoErr;
}

QELError QELCountKeys(QELKeySet* set, u32* count)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sCountKeys(set, count); });
}

static QELError sIncKeySetRefCount(QELKeySet* set)
{
    if (set == nullptr)
        return kQELError_BadParameters;
    RetainKeySet(set);
    return kQELError_NoErr;
}

QELError QELIncKeySetRefCount(QELKeySet* set)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sIncKeySetRefCount(set); });
}

static QELError sFreeKeySet(QELKeySet* set)
{
    if (set == nullptr)
        return kQELError_BadParameters;
    ReleaseKeySet(set);
    return kQELError_NoErr;
}

QELError QELFreeKeySet(QELKeySet* set)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeKeySet(set); });
}

QELKeyDB* QELPeekKeySetKeyDB(QELKeySet* set)
{
    return set == nullptr ? nullptr : set->db.get();
}

QELKeyDB* QELPeekKeyDBObjKeyDB(QELKeyDBObj* object)
{
    return object == nullptr ? nullptr : object->db;
}

QELKeyDBObj* QELPeekKeyDBObjKey(QELKeyDBObj* object)
{
    return object == nullptr ? nullptr : object->primary;
}
