/* A host written in C11 against the public headers alone, linked with
 * libQELproxy and libQELsdk only: its cache handler answers a record fetch
 * with QELProxyCacheEventSetData, refuses a second answer and a store, and
 * frees the copy as the library would. It then drops the cache through its
 * handler. */
#include <stdio.h>
#include <string.h>

#include "QELproxy.h"
#include "QELsdk.h"

static int failures = 0;
static const unsigned char record[] = "sealed record bytes";

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "cache_event_host: %s\n", what);
        ++failures;
    }
}

static QELError handler(QELProxyEvent* event, void* user)
{
    (void)user;
    if (event->type != kQELProxyEvent_Cache)
        return kQELError_NoErr;
    if (event->data.cache.operation == 4) {
        check(QELProxyCacheEventSetData(event, record, sizeof record) == kQELError_NoErr,
              "the fetch is answered");
        check(QELProxyCacheEventSetData(event, record, 1) == kQELError_BadParameters,
              "a second answer is refused");
    }
    if (event->data.cache.operation == 3)
        check(QELProxyCacheEventSetData(event, record, 1) == kQELError_BadParameters,
              "a store takes no answer");
    return kQELError_NoErr;
}

static void raise(u32 operation)
{
    QELProxyEvent event;
    memset(&event, 0, sizeof event);
    event.type = kQELProxyEvent_Cache;
    event.data.cache.operation = operation;
    check(handler(&event, NULL) == kQELError_NoErr, "the handler answers");
    if (operation == 4) {
        check(event.data.cache.data != NULL && event.data.cache.length == sizeof record &&
                  memcmp(event.data.cache.data, record, sizeof record) == 0,
              "the event carries a copy");
        check(QELFreeData(event.data.cache.data) == kQELError_NoErr, "the copy is SDK memory");
    }
}

int main(void)
{
    check(QELProxyLibInit() == kQELError_NoErr, "init");
    raise(4);
    raise(3);
    check(QELProxyIMAPCacheCleanup(handler, NULL) == kQELError_NoErr, "cleanup with a handler");
    check(QELProxyIMAPCacheCleanup(handler, NULL) == kQELError_NoErr, "a second cleanup");
    QELProxyLibCleanup();
    if (failures == 0)
        printf("cache_event_host: ok\n");
    return failures == 0 ? 0 : 1;
}
