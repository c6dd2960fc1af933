// The OSCAR layer's service routines: init and cleanup of the process-wide
// chains, and making, freeing and running a connection's context.
#include "im/oscar/oscar_service.h"

#include "core/log/locks.h"
#include "core/log/logging.h"
#include "im/buddy/im_context.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_loop.h"

namespace {

template <typename Record>
QELError sCleanupChain(bool& initialized, pthread_mutex_t* mutex, Record*& head,
                       void (*freeRecord)(Record*))
{
    if (!initialized)
        return kQELError_NoErr;
    // A chain still in use at the last cleanup is left as it is.
    if (qelOSCARTryLockChain(mutex) != 0)
        return kQELError_LockFailed;
    Record* record = head;
    head = nullptr;
    while (record != nullptr) {
        Record* next = record->next;
        freeRecord(record);
        record = next;
    }
    if (qelOSCARUnlockChain(mutex) == 0 && QELMutexDestroy(mutex) != 0)
        return kQELError_LockFailed;
    initialized = false;
    return kQELError_NoErr;
}

// Unlinks and frees a connection's record under its chain's mutex.
template <typename Record>
QELError sDropRecord(QELProxyContext* context, pthread_mutex_t* mutex, Record*& head,
                     void (*freeRecord)(Record*), const char* chain)
{
    auto* oscar = QELProxyOSCARPart(context);
    auto* record = static_cast<Record*>(oscar->connectionRecord);
    if (qelOSCARLockChain(mutex) != 0) {
        // The record stays linked; cleanup frees it with the chain.
        _qelProxyLogCritical(context, "OSCAR: unable to lock the %s chain; the connection's "
                                      "record stays in it", chain);
        return kQELError_LockFailed;
    }
    qelOSCARUnlink(head, record);
    qelOSCARUnlockChain(mutex);
    freeRecord(record);
    oscar->connectionRecord = nullptr;
    return kQELError_NoErr;
}

QELError sFreeConnectionRecord(QELProxyContext* context)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (oscar->connectionRecord == nullptr)
        return kQELError_NoErr;
    const char* own = oscar->im.ownScreenName;
    switch (oscar->kind) {
    case kOSCARKind_BOS:
        if (oscar->keysUsable && (oscar->optionFlags & kOSCAROption_Protection))
            qelOSCARSessionNotice(context, kQELProxyService_OSCAR, kOSCARNotice_Ended, own,
                                  nullptr, 0);
        return sDropRecord(context, &s_mutexAuthData, authDataChain, qelFreeAuthData, "login");
    case kOSCARKind_DirectIM: {
        auto* record = static_cast<QELProxyODC2Data*>(oscar->connectionRecord);
        qelOSCARSessionNotice(context, kQELProxyService_OSCARDC, kOSCARNotice_Ended, own,
                              record->peerScreenName, 0);
        return sDropRecord(context, &s_mutexODC2Data, odc2DataChain, qelFreeODC2Data, "direct-IM");
    }
    case kOSCARKind_FileTransfer: {
        auto* record = static_cast<QELProxyOFT2Data*>(oscar->connectionRecord);
        qelOSCARSessionNotice(context, 4444, kOSCARNotice_Ended, own, record->peerScreenName, 0);
        return sDropRecord(context, &s_mutexOFT2Data, oft2DataChain, qelFreeOFT2Data,
                           "file-transfer");
    }
    case kOSCARKind_IconService:
        oscar->connectionRecord = nullptr; // the BOS connection's
        return kQELError_NoErr;
    default:
        // A login record in the chain waits for its BOS connection; one that
        // never entered it (a failed login) is this connection's alone.
        if (!oscar->recordInChain)
            qelFreeAuthData(static_cast<QELProxyOSCARAuthData*>(oscar->connectionRecord));
        oscar->connectionRecord = nullptr;
        return kQELError_NoErr;
    }
}

} // namespace

QELError QELProxyOSCARInit()
{
    if (!s_bInitializedAuthData && !s_bInitializedODC2Data && !s_bInitializedOFT2Data) {
        authDataChain = nullptr;
        odc2DataChain = nullptr;
        oft2DataChain = nullptr;
        pthread_mutex_t* mutexes[] = {&s_mutexAuthData, &s_mutexODC2Data, &s_mutexOFT2Data};
        for (size_t made = 0; made < 3; ++made) {
            if (qelOSCARCreateChainMutex(mutexes[made]) != 0) {
                // A later init creates them all again.
                while (made > 0)
                    QELMutexDestroy(mutexes[--made]);
                return kQELError_NotInitialized;
            }
        }
        s_bInitializedAuthData = true;
        s_bInitializedODC2Data = true;
        s_bInitializedOFT2Data = true;
    }
    if (s_globalOSCARContext == nullptr) {
        if (const QELError err = QELNewContext(kQELAPIVersion, &s_globalOSCARContext)) {
            s_globalOSCARContext = nullptr;
            return err;
        }
    }
    return QELProxyIMInit();
}

QELError QELProxyOSCARCleanup()
{
    if (const QELError err = sCleanupChain(s_bInitializedAuthData, &s_mutexAuthData, authDataChain,
                                           qelFreeAuthData))
        return err;
    if (const QELError err = sCleanupChain(s_bInitializedODC2Data, &s_mutexODC2Data, odc2DataChain,
                                           qelFreeODC2Data))
        return err;
    if (const QELError err = sCleanupChain(s_bInitializedOFT2Data, &s_mutexOFT2Data, oft2DataChain,
                                           qelFreeOFT2Data))
        return err;
    if (s_globalOSCARContext != nullptr) {
        QELFreeContext(s_globalOSCARContext);
        s_globalOSCARContext = nullptr;
    }
    QELProxyIMCleanup();
    return kQELError_NoErr;
}

QELError QELProxyOSCARNewContext(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    oscar->sequenceToClient = 0;
    oscar->sequenceToServer = 0;
    oscar->kind = kOSCARKind_New;
    oscar->connectionRecord = nullptr;
    oscar->optionFlags = kOSCAROption_Default;
    oscar->keysUsable = 1;
    oscar->signOnTime = 0;
    oscar->selfInformationValue = 0;
    oscar->sessionCount = 0;
    oscar->savedProfile = nullptr;
    oscar->savedProfileLength = 0;
    oscar->savedProfileType = nullptr;
    oscar->clientCapabilities = 0;
    return QELProxyIMNewContext(context);
}

QELError QELProxyOSCARFreeContext(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    if (const QELError err = sFreeConnectionRecord(context))
        return err;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELFreeData(oscar->savedProfile);
    oscar->savedProfile = nullptr;
    oscar->savedProfileLength = 0;
    QELFreeData(oscar->savedProfileType);
    oscar->savedProfileType = nullptr;
    for (QELProxyOSCARPushBack& pushBack : oscar->pushBack) {
        QELFreeData(pushBack.bytes);
        pushBack = {};
    }
    return QELProxyIMFreeContext(context);
}

QELError QELProxyOSCARFilterStream(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    for (;;) {
        const QELError err = sHandleClientCommand(context);
        if (err != kQELError_NoErr)
            return err == kQELError_NotConnected ? kQELError_NoErr : err;
    }
}

u32 qelProxyOSCARFreeAIMUserInfo(void** userValue)
{
    if (userValue == nullptr || *userValue == nullptr)
        return 0;
    QELFreeData(*userValue);
    *userValue = nullptr;
    return 1;
}
