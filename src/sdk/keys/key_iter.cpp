// Iterators over a snapshot of primary keys. The snapshot and the walk
// position are the iterator's own; the children are read under the
// database's lock, so keys merged meanwhile show their new subkeys.
#include <new>
#include <vector>

#include "sdk/keys/key_db.h"
#include "sdk/keys/key_set.h"
#include "sdk/base/live_counts.h"
#include "sdk/base/entry_guard.h"

struct QELKeyIter {
    qel::sdk::KeyDBRef db;
    std::vector<QELKeyDBObj*> keys;
    size_t nextKey = 0;
    bool started = false;  // a type-1 step was made
    QELKeyDBObj* key = nullptr;
    size_t nextSubkey = 0;
    size_t nextUserID = 0;
    QELKeyDBObj* userID = nullptr;
    size_t nextSignature = 0;
};

namespace {

using namespace qel::sdk;

QELError NewIter(QELKeyDB* db, const std::vector<QELKeyDBObj*>& keys, QELKeyIter** out)
{
    auto* iter = new (std::nothrow) QELKeyIter;
    if (iter == nullptr)
        return kQELError_OutOfMemory;
    try {
        iter->keys = keys;
    } catch (...) {
        delete iter;
        return kQELError_OutOfMemory;
    }
    iter->db = KeyDBRef(db);
    Live().keyIters.fetch_add(1, std::memory_order_relaxed);
    *out = iter;
    return kQELError_NoErr;
}

QELKeyDBObj* Step(const std::vector<QELKeyDBObj*>& list, size_t& next)
{
    return next < list.size() ? list[next++] : nullptr;
}

QELKeyDBObj* Next(QELKeyIter* iter, u32 type)
{
    switch (type) {
    case kQELKeyDBObjType_Key:
        iter->key = Step(iter->keys, iter->nextKey);
        iter->nextSubkey = iter->nextUserID = iter->nextSignature = 0;
        iter->userID = nullptr;
        return iter->key;
    case kQELKeyDBObjType_SubKey:
        return Step(iter->key->subkeys, iter->nextSubkey);
    case kQELKeyDBObjType_UserID:
        iter->userID = Step(iter->key->userIDs, iter->nextUserID);
        iter->nextSignature = 0;
        return iter->userID;
    default:
        return iter->userID ? Step(iter->userID->signatures, iter->nextSignature) : nullptr;
    }
}

}  // namespace

static QELError sNewKeyIterFromKeySet(QELKeySet* set, QELKeyIter** out)
{
    if (set == nullptr || out == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(set->db.get()->mutex);
    return NewIter(set->db.get(), set->keys, out);
}

QELError QELNewKeyIterFromKeySet(QELKeySet* set, QELKeyIter** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sNewKeyIterFromKeySet(set, out); });
}

static QELError sNewKeyIterFromKeyDB(QELKeyDB* db, QELKeyIter** out)
{
    if (db == nullptr || out == nullptr)
        return kQELError_BadParameters;
    KeyDBLock lock(db->mutex);
    return NewIter(db, db->keys, out);
}

QELError QELNewKeyIterFromKeyDB(QELKeyDB* db, QELKeyIter** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sNewKeyIterFromKeyDB(db, out); });
}

static QELError sKeyIterNextKeyDBObj(QELKeyIter* iter, u32 type, QELKeyDBObj** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (iter == nullptr || out == nullptr)
        return kQELError_BadParameters;
    if (type != kQELKeyDBObjType_Key && type != kQELKeyDBObjType_SubKey &&
        type != kQELKeyDBObjType_UserID && type != kQELKeyDBObjType_Signature)
        return kQELError_BadParameters;
    if (type != kQELKeyDBObjType_Key && !iter->started)
        return kQELError_BadParameters;
    if (type != kQELKeyDBObjType_Key && iter->key == nullptr)
        return kQELError_EndOfIteration;
    iter->started = true;
    KeyDBLock lock(iter->db.get()->mutex);
    *out = Next(iter, type);
    return *out ? kQELError_NoErr : kQELError_EndOfIteration;
}

QELError QELKeyIterNextKeyDBObj(QELKeyIter* iter, u32 type, QELKeyDBObj** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sKeyIterNextKeyDBObj(iter, type, out); });
}

static QELError sFreeKeyIter(QELKeyIter* iter)
{
    if (iter == nullptr)
        return kQELError_BadParameters;
    delete iter;
    Live().keyIters.fetch_sub(1, std::memory_order_relaxed);
    return kQELError_NoErr;
}

QELError QELFreeKeyIter(QELKeyIter* iter)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeKeyIter(iter); });
}
