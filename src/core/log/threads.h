// Thin wrappers of POSIX threads. Each returns the POSIX result unchanged
// unless said otherwise.
#pragma once

#include <pthread.h>

int QELThreadAttrCreate(pthread_attr_t* attributes);
int QELThreadAttrDestroy(pthread_attr_t* attributes);
int QELThreadAttrGetDetachState(const pthread_attr_t* attributes, int* state);
int QELThreadAttrSetDetachState(pthread_attr_t* attributes, int state);
int QELThreadCreate(pthread_t* thread, const pthread_attr_t* attributes,
                    void* (*start)(void*), void* argument);
int QELThreadJoin(pthread_t thread, void** result);
int QELThreadKeyCreate(pthread_key_t* key, void (*destructor)(void*));
int QELThreadSetSpecific(pthread_key_t key, const void* value);
// Stores the calling thread's value; 0 when it is set, -1 when it is null.
int QELThreadGetSpecific(pthread_key_t key, void** value);
int QELThreadKeyDelete(pthread_key_t key);
// Ends the calling thread with a null result.
[[noreturn]] void QELThreadExit();
// Does nothing: the threads it was meant for are preempted anyway.
void QELThreadYield();
