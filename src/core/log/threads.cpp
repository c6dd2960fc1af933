#include "core/log/threads.h"

int QELThreadAttrCreate(pthread_attr_t* attributes)
{
    return pthread_attr_init(attributes);
}

int QELThreadAttrDestroy(pthread_attr_t* attributes)
{
    return pthread_attr_destroy(attributes);
}

int QELThreadAttrGetDetachState(const pthread_attr_t* attributes, int* state)
{
    return pthread_attr_getdetachstate(attributes, state);
}

int QELThreadAttrSetDetachState(pthread_attr_t* attributes, int state)
{
    return pthread_attr_setdetachstate(attributes, state);
}

int QELThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    return pthread_create(thread, attributes, start, argument);
}

int QELThreadJoin(pthread_t thread, void** result)
{
    return pthread_join(thread, result);
}

int QELThreadKeyCreate(pthread_key_t* key, void (*destructor)(void*))
{
    return pthread_key_create(key, destructor);
}

int QELThreadSetSpecific(pthread_key_t key, const void* value)
{
    return pthread_setspecific(key, value);
}

int QELThreadGetSpecific(pthread_key_t key, void** value)
{
    *value = pthread_getspecific(key);
    return *value != nullptr ? 0 : -1;
}

int QELThreadKeyDelete(pthread_key_t key)
{
    return pthread_key_delete(key);
}

void QELThreadExit()
{
    pthread_exit(nullptr);
}

void QELThreadYield() {}
