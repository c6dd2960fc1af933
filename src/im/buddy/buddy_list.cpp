// The buddy list: making, holding and freeing a list, and looking up, adding,
// removing and clearing its buddies.
#include "im/buddy/buddy_list.h"

#include <cstring>

#include "core/log/locks.h"
#include "im/buddy/im_live_counts.h"

namespace {

// Frees one SDK block of a buddy and forgets it; the block's failure stays.
QELError sFreeBlock(u8*& block)
{
    const QELError err = QELFreeData(block);
    if (err == kQELError_NoErr)
        block = nullptr;
    return err;
}

QELError sFreeKeyDB(QELKeyDB*& db)
{
    const QELError err = db != nullptr ? QELFreeKeyDB(db) : kQELError_NoErr;
    if (err == kQELError_NoErr)
        db = nullptr;
    return err;
}

QELError sFreeHMAC(QELHMACContext*& hmac)
{
    const QELError err = QELFreeHMACContext(hmac);
    if (err == kQELError_NoErr)
        hmac = nullptr;
    return err;
}

// Frees everything a buddy owns and the record itself; goes on past failures
// (a record that leaves the list cannot be cleared again).
void sFreeBuddy(QELProxyIMBuddy* buddy)
{
    QELFreeData(buddy->name);
    sFreeKeyDB(buddy->peerKeyDB);
    sFreeBlock(buddy->initiatorNonce);
    sFreeBlock(buddy->responderNonce);
    sFreeBlock(buddy->keyI2R);
    sFreeBlock(buddy->keyR2I);
    sFreeBlock(buddy->initiatorKeyBlock);
    sFreeBlock(buddy->responderKeyBlock);
    sFreeHMAC(buddy->hmacI2R);
    sFreeHMAC(buddy->hmacR2I);
    if (buddy->freeUserValue != nullptr)
        buddy->freeUserValue(&buddy->userValue);
    std::memset(buddy, 0, sizeof *buddy);
    QELFreeData(buddy);
}

// The buddy of that name in a locked list, and the link that points to it.
QELProxyIMBuddy** sFindLink(QELProxyIMBuddyList* list, const char* name)
{
    QELProxyIMBuddy** link = &list->head;
    while (*link != nullptr && std::strcmp((*link)->name, name) != 0)
        link = &(*link)->next;
    return link;
}

QELError sNewBuddy(QELProxyIMBuddyList* list, const char* name, void* userValue,
                   QELProxyIMFreeUserValueProc freeUserValue, QELProxyIMBuddy** out)
{
    QELMemoryMgr* manager = QELPeekContextMemoryMgr(list->sdkContext);
    auto* buddy = static_cast<QELProxyIMBuddy*>(QELNewData(manager, sizeof(QELProxyIMBuddy)));
    if (buddy == nullptr)
        return kQELError_OutOfMemory;
    const size_t length = std::strlen(name);
    buddy->name = static_cast<char*>(QELNewData(manager, length + 1));
    if (buddy->name == nullptr) {
        QELFreeData(buddy);
        return kQELError_OutOfMemory;
    }
    std::memcpy(buddy->name, name, length);
    buddy->userValue = userValue;
    buddy->freeUserValue = freeUserValue;
    buddy->sdkContext = list->sdkContext;
    *out = buddy;
    return kQELError_NoErr;
}

} // namespace

QELError qelNewBuddyList(QELProxyIMBuddyList** out)
{
    if (out == nullptr)
        return kQELError_BadParameters;
    *out = nullptr;
    QELContext* sdk = nullptr;
    if (const QELError err = QELNewContext(kQELAPIVersion, &sdk))
        return err;
    auto* list = static_cast<QELProxyIMBuddyList*>(
        QELNewData(QELPeekContextMemoryMgr(sdk), sizeof(QELProxyIMBuddyList)));
    if (list == nullptr) {
        QELFreeContext(sdk);
        return kQELError_OutOfMemory;
    }
    if (QELMutexCreate(&list->mutex, nullptr) != 0) {
        QELFreeData(list);
        QELFreeContext(sdk);
        return kQELError_LockFailed;
    }
    list->sdkContext = sdk;
    list->referenceCount = 1;
    ++qelIMLiveBuddyLists();
    *out = list;
    return kQELError_NoErr;
}

QELError qelRetainBuddyList(QELProxyIMBuddyList* list)
{
    if (list == nullptr)
        return kQELError_BadParameters;
    if (QELMutexLock(&list->mutex) != 0)
        return kQELError_LockFailed;
    ++list->referenceCount;
    QELMutexUnlock(&list->mutex);
    return kQELError_NoErr;
}

QELError qelReleaseBuddyList(QELProxyIMBuddyList* list)
{
    if (list == nullptr)
        return kQELError_BadParameters;
    if (QELMutexLock(&list->mutex) != 0)
        return kQELError_LockFailed;
    const u32 remaining = --list->referenceCount;
    QELMutexUnlock(&list->mutex);
    if (remaining != 0)
        return kQELError_NoErr;
    // The last holder: nobody else can reach the list any more.
    qelFreeBuddyList(list);
    QELMutexDestroy(&list->mutex);
    QELContext* sdk = list->sdkContext;
    QELError err = QELFreeData(list);
    if (const QELError freed = QELFreeContext(sdk))
        err = freed;
    --qelIMLiveBuddyLists();
    return err;
}

QELProxyIMBuddy* qelGetBuddyFromList(QELProxyIMBuddyList* list, const char* name)
{
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    QELMutexLock(&list->mutex);
    return *sFindLink(list, name);
}

bool qelBuddyInList(QELProxyIMBuddyList* list, const char* name)
{
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return false;
    const bool found = qelGetBuddyFromList(list, name) != nullptr;
    QELMutexUnlock(&list->mutex);
    return found;
}

QELError qelAddBuddyToList(QELProxyIMBuddyList* list, const char* name, void* userValue,
                           QELProxyIMFreeUserValueProc freeUserValue)
{
    // An empty name would be one entry shared by every peer.
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return kQELError_BadParameters;
    if (QELMutexLock(&list->mutex) != 0)
        return kQELError_LockFailed;
    QELProxyIMBuddy** link = sFindLink(list, name);
    QELError err = kQELError_NoErr;
    if (*link == nullptr)
        err = sNewBuddy(list, name, userValue, freeUserValue, link);
    QELMutexUnlock(&list->mutex);
    return err;
}

QELError qelRemoveBuddyFromList(QELProxyIMBuddyList* list, const char* name)
{
    if (list == nullptr || name == nullptr)
        return kQELError_BadParameters;
    if (name[0] == '\0')
        return kQELError_NoErr;
    if (QELMutexLock(&list->mutex) != 0)
        return kQELError_LockFailed;
    QELProxyIMBuddy** link = sFindLink(list, name);
    if (QELProxyIMBuddy* buddy = *link) {
        *link = buddy->next;
        sFreeBuddy(buddy);
    }
    QELMutexUnlock(&list->mutex);
    return kQELError_NoErr;
}

QELError qelClearBuddy(QELProxyIMBuddy* buddy)
{
    if (buddy == nullptr)
        return kQELError_BadParameters;
    QELError err = sFreeKeyDB(buddy->peerKeyDB);
    for (u8** block : {&buddy->responderNonce, &buddy->initiatorNonce, &buddy->keyI2R,
                       &buddy->keyR2I, &buddy->initiatorKeyBlock, &buddy->responderKeyBlock}) {
        if (err == kQELError_NoErr)
            err = sFreeBlock(*block);
    }
    if (err == kQELError_NoErr)
        err = sFreeHMAC(buddy->hmacI2R);
    if (err == kQELError_NoErr)
        err = sFreeHMAC(buddy->hmacR2I);
    if (err != kQELError_NoErr)
        return err;
    buddy->peerKey = 0;
    buddy->resetGaveUp = 0;
    buddy->initiatorKeyBlockLength = 0;
    buddy->responderKeyBlockLength = 0;
    buddy->counterI2R = 0;
    buddy->counterR2I = 0;
    buddy->bannerSent = 1;
    buddy->state = kQELProxyIMState_None;
    return kQELError_NoErr;
}

QELError qelClearBuddyList(QELProxyIMBuddyList* list)
{
    if (list == nullptr)
        return kQELError_BadParameters;
    if (QELMutexLock(&list->mutex) != 0)
        return kQELError_LockFailed;
    QELError err = kQELError_NoErr;
    for (QELProxyIMBuddy* buddy = list->head; buddy != nullptr && err == kQELError_NoErr;
         buddy = buddy->next) {
        if (buddy->peerKey != 0 || buddy->state != kQELProxyIMState_None)
            err = qelClearBuddy(buddy);
    }
    QELMutexUnlock(&list->mutex);
    return err;
}

void qelFreeBuddyList(QELProxyIMBuddyList* list)
{
    if (list == nullptr || QELMutexLock(&list->mutex) != 0)
        return;
    QELProxyIMBuddy* buddy = list->head;
    list->head = nullptr;
    while (buddy != nullptr) {
        QELProxyIMBuddy* next = buddy->next;
        sFreeBuddy(buddy);
        buddy = next;
    }
    QELMutexUnlock(&list->mutex);
}
