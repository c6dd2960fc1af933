// The process-wide state of the OSCAR layer: the three chains of records
// (logins, pending direct-IM proposals, file transfers), each doubly linked
// and guarded by a plain mutex of its own, and the SDK context that
// allocates every record.
//
// Lock order: the login chain, then the direct-IM chain, then the file
// chain, then a buddy list. A list mutex is never held while a chain mutex
// is taken.
#pragma once

#include <pthread.h>

#include "QELsdk.h"
#include "im/oscar/oscar_records.h"

struct QELProxyContext;

extern QELProxyOSCARAuthData* authDataChain;
extern QELProxyODC2Data* odc2DataChain;
extern QELProxyOFT2Data* oft2DataChain;
extern pthread_mutex_t s_mutexAuthData;
extern pthread_mutex_t s_mutexODC2Data;
extern pthread_mutex_t s_mutexOFT2Data;
// Changed only by the layer's init and cleanup (under the library's mutex).
extern bool s_bInitializedAuthData;
extern bool s_bInitializedODC2Data;
extern bool s_bInitializedOFT2Data;
extern QELContext* s_globalOSCARContext;

// The chain mutexes' calls (through the test seams); POSIX results.
int qelOSCARCreateChainMutex(pthread_mutex_t* mutex);
int qelOSCARLockChain(pthread_mutex_t* mutex);
// Never waits: the layer's cleanup runs under the library's mutex, which a
// connection holding a chain may need for a log entry.
int qelOSCARTryLockChain(pthread_mutex_t* mutex);
int qelOSCARUnlockChain(pthread_mutex_t* mutex);

// Appending at the tail and unlinking, with the chain's mutex held. Unlinking
// a record that is in no chain changes nothing.
void qelOSCARAppend(QELProxyOSCARAuthData*& head, QELProxyOSCARAuthData* record);
void qelOSCARAppend(QELProxyODC2Data*& head, QELProxyODC2Data* record);
void qelOSCARAppend(QELProxyOFT2Data*& head, QELProxyOFT2Data* record);
void qelOSCARUnlink(QELProxyOSCARAuthData*& head, QELProxyOSCARAuthData* record);
void qelOSCARUnlink(QELProxyODC2Data*& head, QELProxyODC2Data* record);
void qelOSCARUnlink(QELProxyOFT2Data*& head, QELProxyOFT2Data* record);

// With the chain's mutex held: the first record with the 8-byte cookie that
// no connection has taken, or none.
QELProxyODC2Data* qelOSCARFindUntaken(QELProxyODC2Data* head, const u8* cookie);
QELProxyOFT2Data* qelOSCARFindUntaken(QELProxyOFT2Data* head, const u8* cookie);

// Appends under the chain's mutex: 0, or -11970 when the mutex cannot be
// taken or released.
QELError sInsertAuthData(QELProxyOSCARAuthData* record);
QELError sInsertODC2Data(QELProxyODC2Data* record);
QELError sInsertOFT2Data(QELProxyOFT2Data* record);

// A cancelled direct-IM proposal: the first record with the 8-byte cookie
// that no connection has taken is unlinked and freed (a taken one belongs to
// its connection). 0 also without a match; -12000 for a context without a
// connection record; -11970 when the chain's mutex fails.
QELError sRemoveODC2DataByCookie(QELProxyContext* context, const u8* cookie);
