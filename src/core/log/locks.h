// The locks the library shares between connection threads: the library's
// recursive mutex, a reader/writer lock whose writer may re-enter, and thin
// wrappers of plain POSIX mutexes.
#pragma once

#include <pthread.h>

#include "QELtypes.h"

// The process-wide recursive mutex (initialisation count, logging handler and
// every log delivery, ...). Created on first use, never destroyed. Both return
// the POSIX result.
int QELProxyLockProxyLibMutex();
int QELProxyUnlockProxyLibMutex();

// Scope guard for the library mutex.
class QELProxyLibMutexGuard {
public:
    QELProxyLibMutexGuard() { QELProxyLockProxyLibMutex(); }
    ~QELProxyLibMutexGuard() { QELProxyUnlockProxyLibMutex(); }
    QELProxyLibMutexGuard(const QELProxyLibMutexGuard&) = delete;
    QELProxyLibMutexGuard& operator=(const QELProxyLibMutexGuard&) = delete;
};

// Reader/writer lock, handed around as an untyped pointer. The thread that
// holds it for writing may lock it again for reading or writing; every lock
// needs its own unlock. A thread that holds it only for reading must not ask
// for writing.
QELError QELProxyInitReaderWriterLock(void** lock);
QELError QELProxyCleanupReaderWriterLock(void* lock);
QELError QELProxyLockReaderWriterLockForReading(void* lock);
QELError QELProxyLockReaderWriterLockForWriting(void* lock);
QELError QELProxyUnlockReaderWriterLock(void* lock);
bool QELProxyTryLockingReaderWriterLockForReading(void* lock);
bool QELProxyTryLockingReaderWriterLockForWriting(void* lock);

// Plain mutexes; each returns the POSIX result unchanged. Default attributes
// make a non-recursive mutex.
int QELMutexCreate(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
int QELMutexDestroy(pthread_mutex_t* mutex);
int QELMutexLock(pthread_mutex_t* mutex);
int QELMutexUnlock(pthread_mutex_t* mutex);
int QELMutexTryLock(pthread_mutex_t* mutex);
