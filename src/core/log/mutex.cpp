// Thin wrappers of POSIX mutexes.
#include "core/log/locks.h"

int QELMutexCreate(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    return pthread_mutex_init(mutex, attributes);
}

int QELMutexDestroy(pthread_mutex_t* mutex)
{
    return pthread_mutex_destroy(mutex);
}

int QELMutexLock(pthread_mutex_t* mutex)
{
    return pthread_mutex_lock(mutex);
}

int QELMutexUnlock(pthread_mutex_t* mutex)
{
    return pthread_mutex_unlock(mutex);
}

int QELMutexTryLock(pthread_mutex_t* mutex)
{
    return pthread_mutex_trylock(mutex);
}
