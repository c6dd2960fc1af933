// The library's recursive mutex and the re-entrant reader/writer lock.
#include "core/locks.h"

namespace {

pthread_once_t sProxyLibThreadingOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t sProxyLibMutex;

void sProxyLibThreadingInit()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&sProxyLibMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

} // namespace

int QELProxyLockProxyLibMutex()
{
    pthread_once(&sProxyLibThreadingOnce, sProxyLibThreadingInit);
    return pthread_mutex_lock(&sProxyLibMutex);
}

int QELProxyUnlockProxyLibMutex()
{
    return pthread_mutex_unlock(&sProxyLibMutex);
}
