// The header record at the start of every proxy context. The service's own
// fields follow it; the service table gives the size of the whole record.
#pragma once

#include "QELproxy.h"

struct QELProxyContext {
    QELContext* sdkContext;           // borrowed from the host, never freed here
    u16 service;                      // the service id actually served
    u16 row;                          // index of the service's table row
    QELProxyEventHandlerProc handler; // the host's event handler
    void* userValue;                  // passed back with every event
    u8 logLevel;                      // QELProxyLogLevel; read without a lock
    void* lock;                       // the context's QELProxyReaderWriterLock
    u64 journalNode;                  // 0 without the debug journal
};

// The context's reader/writer lock, which guards the service options that
// setters may change while a connection runs.
QELError QELProxyInitContextLock(QELProxyContext* context);
QELError QELProxyCleanupContextLock(QELProxyContext* context);
QELError QELProxyLockContextForReading(QELProxyContext* context);
QELError QELProxyLockContextForWriting(QELProxyContext* context);
QELError QELProxyUnlockContext(QELProxyContext* context);
bool QELProxyTryLockingContextForReading(QELProxyContext* context);
bool QELProxyTryLockingContextForWriting(QELProxyContext* context);
