// Creating and freeing proxy contexts, their Peek accessors and log levels.
#include "core/service/proxy_context.h"

#include <cstdlib>

#include "QELsdk.h"
#include "core/journal/journal_link.h"
#include "core/log/log_levels.h"
#include "core/log/logging.h"
#include "core/service/service_table.h"
#include "core/service/tuning_options.h"
#include "core/entry_guard.h"

namespace {

// Port 143 goes to the object-based IMAP proxy while "new-imap" is set.
u16 sServedService(u16 service)
{
    if (service == kQELProxyService_IMAP4 &&
        QELProxyGetEsotericOption(kQELProxyOption_NewIMAP) != 0)
        return kQELProxyService_IMAP4b;
    return service;
}

// Allocates and fills the context of `row`; the caller has checked the
// arguments. On failure `*out` is null.
QELError sCreateContext(QELContext* sdk, u16 row, QELProxyEventHandlerProc handler, void* user,
                        QELProxyContextRef* out)
{
    const QELProxyServiceInfo info = QELProxyServiceRow(row);
    auto* context = static_cast<QELProxyContext*>(std::calloc(1, info.contextSize));
    *out = context;
    if (context == nullptr)
        return kQELError_OutOfMemory;
    context->sdkContext = sdk;
    context->service = info.service;
    context->row = row;
    context->logLevel = kQELProxyLogLevel_Standard;
    context->handler = handler;
    context->userValue = user;
    _qelProxyLogDebug(nullptr, "initializing %s QELProxyContextRef", info.name);

    QELError err = QELProxyInitContextLock(context);
    if (err == kQELError_NoErr && info.newContext != nullptr) {
        err = info.newContext(context);
        if (err != kQELError_NoErr)
            QELProxyCleanupContextLock(context);
    }
    if (err != kQELError_NoErr) {
        std::free(context);
        *out = nullptr;
    }
    return err;
}

// A Peek accessor's answer to a null handle.
bool sInvalid(QELProxyContextRef context, const char* text)
{
    if (context != nullptr)
        return false;
    _qelProxyLogCritical(nullptr, text);
    return true;
}

} // namespace

static QELError sNewContext(QELContext* sdk, u16 service, QELProxyEventHandlerProc handler,
                            void* user, QELProxyContextRef* out)
{
    const bool journal = QELProxyJournalLoaded();
    u64 node = 0;
    if (journal && service != kQELProxyService_Debug)
        node = QELProxyJournalNewNode(QELProxyJournalCurrent(), "proxy");
    service = sServedService(service);
    if (journal) {
        QELProxyJournalSetInteger(node, "service", service);
        QELProxyJournalPush(node);
    }
    _qelProxyLogDebug(nullptr, "creating QELProxyContextRef for service: %u", unsigned{service});

    QELError err = kQELError_BadParameters;
    if (sdk != nullptr && handler != nullptr && out != nullptr) {
        const int row = QELProxyFindServiceRow(service);
        err = row < 0 ? kQELError_UnknownService
                      : sCreateContext(sdk, static_cast<u16>(row), handler, user, out);
    }
    if (err != kQELError_NoErr) {
        _qelProxyLogCriticalQELError(nullptr, err, "unable to create proxy");
        QELProxyJournalEndNode(node);
    } else {
        (*out)->journalNode = node;
    }
    if (journal)
        QELProxyJournalPop();
    return err;
}

QELError QELProxyNewContext(QELContext* sdk, u16 service, QELProxyEventHandlerProc handler,
                            void* user, QELProxyContextRef* out)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sNewContext(sdk, service, handler, user, out); });
}

static QELError sFreeContext(QELProxyContextRef context)
{
    if (context == nullptr) {
        _qelProxyLogCriticalQELError(nullptr, kQELError_BadParameters, "unable to free proxy");
        return kQELError_BadParameters;
    }
    const QELProxyServiceInfo info = QELProxyServiceRow(context->row);
    _qelProxyLogDebug(context, "freeing %s QELProxyContextRef", info.name);
    if (info.freeContext != nullptr)
        info.freeContext(context);
    QELProxyCleanupContextLock(context);
    QELProxyJournalEndNode(context->journalNode);
    std::free(context);
    return kQELError_NoErr;
}

QELError QELProxyFreeContext(QELProxyContextRef context)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sFreeContext(context); });
}

static void* sPeekUserValue(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekUserValue passed an invalid proxy!!!")
               ? nullptr
               : context->userValue;
}

void* QELProxyPeekUserValue(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sPeekUserValue(context); });
}

static QELProxyEventHandlerProc sPeekEventHandler(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekEventHandler passed an invalid proxy!!!")
               ? nullptr
               : context->handler;
}

QELProxyEventHandlerProc QELProxyPeekEventHandler(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sPeekEventHandler(context); });
}

static const char* sPeekServiceName(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekServiceName passed an invalid proxy!!!")
               ? nullptr
               : QELProxyServiceRow(context->row).name;
}

const char* QELProxyPeekServiceName(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sPeekServiceName(context); });
}

static u16 sPeekService(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekService passed an invalid proxy!!!") ? 0
                                                                                : context->service;
}

u16 QELProxyPeekService(QELProxyContextRef context)
{
    return qel::Guarded(u16{0}, [&] { return sPeekService(context); });
}

static QELMemoryMgr* sPeekMemoryMgr(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekMemoryMgr passed an invalid proxy!!!")
               ? nullptr
               : QELPeekContextMemoryMgr(context->sdkContext);
}

QELMemoryMgr* QELProxyPeekMemoryMgr(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sPeekMemoryMgr(context); });
}

static QELContext* sPeekContext(QELProxyContextRef context)
{
    return sInvalid(context, "QELProxyPeekContext passed an invalid proxy!!!")
               ? nullptr
               : context->sdkContext;
}

QELContext* QELProxyPeekContext(QELProxyContextRef context)
{
    return qel::Guarded(nullptr, [&] { return sPeekContext(context); });
}

static QELError sSetLogLevel(QELProxyContextRef context, u8 level)
{
    const char* name = QELProxyLogLevelName(level);
    if (context == kQELProxyGlobalLogLevel) {
        gGlobalLogLevel.store(level, std::memory_order_relaxed);
        _qelProxyLogDebug(nullptr, "setting global log level to: %s", name);
    } else if (context == nullptr) {
        gInvalidLogLevel.store(level, std::memory_order_relaxed);
        _qelProxyLogDebug(nullptr, "setting library log level to: %s", name);
    } else {
        __atomic_store_n(&context->logLevel, level, __ATOMIC_RELAXED);
        _qelProxyLogDebug(context, "setting log level to: %s", name);
    }
    return kQELError_NoErr;
}

QELError QELProxySetLogLevel(QELProxyContextRef context, u8 level)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetLogLevel(context, level); });
}

u8 QELProxyPeekLogLevel(QELProxyContextRef context)
{
    if (context == kQELProxyGlobalLogLevel)
        return gGlobalLogLevel.load(std::memory_order_relaxed);
    if (context == nullptr)
        return gInvalidLogLevel.load(std::memory_order_relaxed);
    return __atomic_load_n(&context->logLevel, __ATOMIC_RELAXED);
}
