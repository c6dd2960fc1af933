// The three record chains, their mutexes and the layer's SDK context.
#include "im/oscar/oscar_chains.h"

#include <cstring>

#include "core/log/locks.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_test_seams.h"

QELProxyOSCARAuthData* authDataChain = nullptr;
QELProxyODC2Data* odc2DataChain = nullptr;
QELProxyOFT2Data* oft2DataChain = nullptr;
pthread_mutex_t s_mutexAuthData;
pthread_mutex_t s_mutexODC2Data;
pthread_mutex_t s_mutexOFT2Data;
bool s_bInitializedAuthData = false;
bool s_bInitializedODC2Data = false;
bool s_bInitializedOFT2Data = false;
QELContext* s_globalOSCARContext = nullptr;

namespace {

template <typename Record>
void sAppend(Record*& head, Record* record)
{
    record->next = nullptr;
    record->prev = nullptr;
    if (head == nullptr) {
        head = record;
        return;
    }
    Record* tail = head;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = record;
    record->prev = tail;
}

template <typename Record>
void sUnlink(Record*& head, Record* record)
{
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else if (head == record)
        head = record->next;
    else
        return; // in no chain
    if (record->next != nullptr)
        record->next->prev = record->prev;
    record->next = nullptr;
    record->prev = nullptr;
}

template <typename Record>
Record* sFindUntaken(Record* record, const u8* cookie)
{
    while (record != nullptr &&
           (record->taken || record->cookie == nullptr || std::memcmp(record->cookie, cookie, 8) != 0))
        record = record->next;
    return record;
}

template <typename Record>
QELError sInsert(pthread_mutex_t* mutex, Record*& head, Record* record)
{
    if (record == nullptr)
        return kQELError_BadParameters;
    if (qelOSCARLockChain(mutex) != 0)
        return kQELError_LockFailed;
    sAppend(head, record);
    return qelOSCARUnlockChain(mutex) == 0 ? kQELError_NoErr : kQELError_LockFailed;
}

} // namespace

int qelOSCARCreateChainMutex(pthread_mutex_t* mutex)
{
    if (QELimTestChainMutexCreate != nullptr) {
        if (const int result = QELimTestChainMutexCreate(mutex))
            return result;
    }
    return QELMutexCreate(mutex, nullptr);
}

int qelOSCARLockChain(pthread_mutex_t* mutex)
{
    if (QELimTestChainMutexLock != nullptr) {
        if (const int result = QELimTestChainMutexLock(mutex))
            return result;
    }
    return QELMutexLock(mutex);
}

int qelOSCARTryLockChain(pthread_mutex_t* mutex)
{
    if (QELimTestChainMutexLock != nullptr) {
        if (const int result = QELimTestChainMutexLock(mutex))
            return result;
    }
    return QELMutexTryLock(mutex);
}

int qelOSCARUnlockChain(pthread_mutex_t* mutex)
{
    return QELMutexUnlock(mutex);
}

void qelOSCARAppend(QELProxyOSCARAuthData*& head, QELProxyOSCARAuthData* record) { sAppend(head, record); }
void qelOSCARAppend(QELProxyODC2Data*& head, QELProxyODC2Data* record) { sAppend(head, record); }
void qelOSCARAppend(QELProxyOFT2Data*& head, QELProxyOFT2Data* record) { sAppend(head, record); }
QELProxyODC2Data* qelOSCARFindUntaken(QELProxyODC2Data* head, const u8* cookie) { return sFindUntaken(head, cookie); }
QELProxyOFT2Data* qelOSCARFindUntaken(QELProxyOFT2Data* head, const u8* cookie) { return sFindUntaken(head, cookie); }
void qelOSCARUnlink(QELProxyOSCARAuthData*& head, QELProxyOSCARAuthData* record) { sUnlink(head, record); }
void qelOSCARUnlink(QELProxyODC2Data*& head, QELProxyODC2Data* record) { sUnlink(head, record); }
void qelOSCARUnlink(QELProxyOFT2Data*& head, QELProxyOFT2Data* record) { sUnlink(head, record); }

QELError sInsertAuthData(QELProxyOSCARAuthData* record)
{
    return sInsert(&s_mutexAuthData, authDataChain, record);
}

QELError sInsertODC2Data(QELProxyODC2Data* record)
{
    return sInsert(&s_mutexODC2Data, odc2DataChain, record);
}

QELError sInsertOFT2Data(QELProxyOFT2Data* record)
{
    return sInsert(&s_mutexOFT2Data, oft2DataChain, record);
}

QELError sRemoveODC2DataByCookie(QELProxyContext* context, const u8* cookie)
{
    if (context == nullptr || cookie == nullptr || QELProxyOSCARPart(context)->connectionRecord == nullptr)
        return kQELError_BadParameters;
    if (qelOSCARLockChain(&s_mutexODC2Data) != 0)
        return kQELError_LockFailed;
    QELProxyODC2Data* record = sFindUntaken(odc2DataChain, cookie);
    if (record != nullptr)
        sUnlink(odc2DataChain, record);
    const bool released = qelOSCARUnlockChain(&s_mutexODC2Data) == 0;
    // Freed outside the mutex: the last list hold may take the list's mutex.
    qelFreeODC2Data(record);
    return released ? kQELError_NoErr : kQELError_LockFailed;
}
