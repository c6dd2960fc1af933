#include "core/service/service_registry.h"

#include <atomic>

#include "core/service/proxy_context.h"
#include "core/service/service_table.h"

namespace {

// Constant-initialised, so registrars running during other files' static
// initialisation find them ready.
std::atomic<const QELProxyServiceRoutines*> sRegisteredRows[kQELProxyServiceRowCount]{};
std::atomic<const QELProxyMailLayerHooks*> sMailLayer{nullptr};
std::atomic<QELProxyMailOptionParser> sMailOptionParser{nullptr};
std::atomic<const QELProxyMailJournalDumpers*> sMailJournalDumpers{nullptr};
std::atomic<QELProxyMailAuthenticationDumper> sMailAuthenticationDumper{nullptr};
std::atomic<QELProxyIMAPCacheQuotaSetter> sIMAPCacheQuotaSetter{nullptr};

} // namespace

QELError QELProxyRegisterService(u16 service, const QELProxyServiceRoutines* routines)
{
    const int row = QELProxyFindServiceRow(service);
    if (row < 0)
        return kQELError_UnknownService;
    if (routines != nullptr && routines->contextSize < sizeof(QELProxyContext))
        return kQELError_BadParameters;
    sRegisteredRows[row].store(routines, std::memory_order_release);
    return kQELError_NoErr;
}

const QELProxyServiceRoutines* QELProxyRegisteredService(u16 row)
{
    return row < kQELProxyServiceRowCount ? sRegisteredRows[row].load(std::memory_order_acquire)
                                          : nullptr;
}

void QELProxyRegisterMailLayer(const QELProxyMailLayerHooks* hooks)
{
    sMailLayer.store(hooks, std::memory_order_release);
}

void QELProxyRegisterMailOptionParser(QELProxyMailOptionParser parser)
{
    sMailOptionParser.store(parser, std::memory_order_release);
}

void QELProxyRegisterMailJournalDumpers(const QELProxyMailJournalDumpers* dumpers)
{
    sMailJournalDumpers.store(dumpers, std::memory_order_release);
}

void QELProxyRegisterMailAuthenticationDumper(QELProxyMailAuthenticationDumper dumper)
{
    sMailAuthenticationDumper.store(dumper, std::memory_order_release);
}

void QELProxyRegisterIMAPCacheQuotaSetter(QELProxyIMAPCacheQuotaSetter setter)
{
    sIMAPCacheQuotaSetter.store(setter, std::memory_order_release);
}

QELProxyMailOptionParser QELProxyRegisteredMailOptionParser()
{
    return sMailOptionParser.load(std::memory_order_acquire);
}

const QELProxyMailLayerHooks* QELProxyRegisteredMailLayer()
{
    return sMailLayer.load(std::memory_order_acquire);
}

QELError QELProxyMailLayerInit()
{
    const QELProxyMailLayerHooks* hooks = sMailLayer.load(std::memory_order_acquire);
    return hooks != nullptr && hooks->init != nullptr ? hooks->init() : kQELError_NoErr;
}

void QELProxyMailLayerCleanup()
{
    const QELProxyMailLayerHooks* hooks = sMailLayer.load(std::memory_order_acquire);
    if (hooks != nullptr && hooks->cleanup != nullptr)
        hooks->cleanup();
}

QELError QELProxyMailOptionParserCall(const char* options)
{
    const QELProxyMailOptionParser parser = sMailOptionParser.load(std::memory_order_acquire);
    return parser != nullptr ? parser(options) : kQELError_NoErr;
}

const QELProxyMailJournalDumpers* QELProxyMailJournalDumpersPeek()
{
    return sMailJournalDumpers.load(std::memory_order_acquire);
}

QELProxyMailAuthenticationDumper QELProxyMailAuthenticationDumperPeek()
{
    return sMailAuthenticationDumper.load(std::memory_order_acquire);
}

QELError QELProxyIMAPCacheQuotaSetterCall(i64 bytes)
{
    const QELProxyIMAPCacheQuotaSetter setter = sIMAPCacheQuotaSetter.load(std::memory_order_acquire);
    return setter != nullptr ? setter(bytes) : kQELError_BadParameters;
}
