// The exported cache self-test: ten threads drive a cache site of the test's
// own at random, and a file-backed handler answers its cache events from a
// fresh private folder. Parts shared by the entry, the thread procedure and
// the handler, and the seams its tests use.
#pragma once

#include <pthread.h>

#include <string>

#include "QELproxy.h"
#include "QELsdk.h"

namespace QELProxy {

class IMAPCacheSite;

// One per thread, zero-filled, freed by the thread. The site is the test's
// own: the library's cache is never touched.
struct QELPT_IMAPCacheUserData {
    QELContext* sdkContext;
    u32 threadNumber;
    int* runningCount;
    pthread_mutex_t* printLock;
    IMAPCacheSite* site;
};

// A thread's context carries the address of its names as user value; both
// are NUL-terminated and owned by the thread (null: none).
struct IMAPCacheTestNames {
    char* server;
    char* user;
};

// Selector 1 of the exported test entry: 0, or the first failure while
// setting up.
QELError RunIMAPCacheSelfTest();

void* sTestIMAPCacheThread(void* userData);

// Event type 66 only: stores, fetches and deletes records as files of the
// test's folder ("_r_" and the record's name; "_s_", the server's and the
// user's name for the user secret).
QELError sIMAPCacheEventHandler(QELProxyEvent* event, void* userValue);

// The folder the handler works in; empty: none, and every file operation
// fails.
void SetIMAPCacheTestFolder(const std::string& folder);

// Starts the test's threads: QELThreadCreate unless a test puts another in
// place (null puts it back). Returns the one before.
using IMAPCacheTestThreadStarter = int (*)(pthread_t* thread, const pthread_attr_t* attributes,
                                           void* (*start)(void*), void* argument);
IMAPCacheTestThreadStarter SetIMAPCacheTestThreadStarter(IMAPCacheTestThreadStarter starter);

} // namespace QELProxy
