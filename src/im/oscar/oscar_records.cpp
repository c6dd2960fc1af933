// Making and freeing the login, direct-IM and file-transfer records.
#include "im/oscar/oscar_records.h"

#include <cstring>

#include "im/oscar/oscar_chains.h"

namespace {

template <typename Record>
QELError sNewRecord(Record** out, std::atomic<i64>& live)
{
    if (out == nullptr)
        return kQELError_BadParameters;
    *out = nullptr;
    if (s_globalOSCARContext == nullptr)
        return kQELError_NotInitialized;
    auto* record = static_cast<Record*>(
        QELNewData(QELPeekContextMemoryMgr(s_globalOSCARContext), sizeof(Record)));
    if (record == nullptr)
        return kQELError_OutOfMemory;
    ++live;
    *out = record;
    return kQELError_NoErr;
}

// The record's list hold goes last: it may free the list.
template <typename Record>
void sFreeRecord(Record* record, std::atomic<i64>& live)
{
    QELProxyIMBuddyList* list = record->buddyList;
    std::memset(record, 0, sizeof *record);
    QELFreeData(record);
    --live;
    if (list != nullptr)
        qelReleaseBuddyList(list);
}

} // namespace

QELProxyOSCARLiveRecords& qelOSCARLiveRecords() noexcept
{
    static QELProxyOSCARLiveRecords live;
    return live;
}

QELError qelNewAuthData(QELProxyOSCARAuthData** out)
{
    return sNewRecord(out, qelOSCARLiveRecords().authData);
}

QELError qelNewODC2Data(QELProxyODC2Data** out)
{
    return sNewRecord(out, qelOSCARLiveRecords().odc2Data);
}

QELError qelNewOFT2Data(QELProxyOFT2Data** out)
{
    return sNewRecord(out, qelOSCARLiveRecords().oft2Data);
}

void qelFreeAuthData(QELProxyOSCARAuthData* record)
{
    if (record == nullptr)
        return;
    QELFreeData(record->cookie); // wiped when freed
    QELFreeData(record->screenName);
    QELFreeData(record->emailAddress);
    QELFreeData(record->secondCookie);
    sFreeRecord(record, qelOSCARLiveRecords().authData);
}

void qelFreeODC2Data(QELProxyODC2Data* record)
{
    if (record == nullptr)
        return;
    QELFreeData(record->cookie);
    QELFreeData(record->peerScreenName);
    sFreeRecord(record, qelOSCARLiveRecords().odc2Data);
}

void qelFreeOFT2Data(QELProxyOFT2Data* record)
{
    if (record == nullptr)
        return;
    QELFreeData(record->cookie);
    QELFreeData(record->peerScreenName);
    QELFreeData(record->fileName);
    sFreeRecord(record, qelOSCARLiveRecords().oft2Data);
}

QELError qelRecordHoldList(QELProxyIMBuddyList*& field, QELProxyIMBuddyList* list)
{
    if (list == field)
        return kQELError_NoErr;
    if (list != nullptr) {
        if (const QELError err = qelRetainBuddyList(list))
            return err;
    }
    QELProxyIMBuddyList* old = field;
    field = list;
    return old != nullptr ? qelReleaseBuddyList(old) : kQELError_NoErr;
}

u8* qelOSCARGlobalCopy(const void* bytes, size_t length)
{
    if (s_globalOSCARContext == nullptr || (bytes == nullptr && length != 0))
        return nullptr;
    auto* copy = static_cast<u8*>(
        QELNewData(QELPeekContextMemoryMgr(s_globalOSCARContext), length + 1));
    if (copy != nullptr && length != 0)
        std::memcpy(copy, bytes, length);
    return copy;
}
