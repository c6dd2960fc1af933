// A connection's run lock, when its protocol installs one: the connection's
// thread holds it while it works and lets go while it waits on the host for
// a peer, so another thread's timer work on that connection runs only then.
#pragma once

#include <pthread.h>

#include "mailproxy/common/mail_context.h"

// Lets the context's run lock go for the life of the scope (a host call
// that may wait) and takes it back at the end; nothing without a lock.
class QELProxyMailRunLockRelease {
public:
    explicit QELProxyMailRunLockRelease(const QELProxyMailContext* mail) : fLock(mail->runLock)
    {
        if (fLock != nullptr)
            pthread_mutex_unlock(fLock);
    }
    ~QELProxyMailRunLockRelease()
    {
        if (fLock != nullptr)
            pthread_mutex_lock(fLock);
    }
    QELProxyMailRunLockRelease(const QELProxyMailRunLockRelease&) = delete;
    QELProxyMailRunLockRelease& operator=(const QELProxyMailRunLockRelease&) = delete;

private:
    pthread_mutex_t* fLock;
};
