// The IMAP4b service row: library start and stop, context creation and
// release, and the session as the filter routine.
#include "imap/session/imap_service.h"

#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/cache_link.h"
#include "imap/session/console_commands.h"
#include "imap/session/imap_proxy.h"

namespace {

// The cache's memory quota at start (128 MiB) and its purge percentage.
constexpr long long kIMAPCacheQuota = 0x8000000;
constexpr unsigned long kIMAPCachePurgePercent = 0;

} // namespace

QELProxyNewIMAP4Context* QELProxyNewIMAP4ContextOf(QELProxyContext* context)
{
    if (context == nullptr || context->service != kQELProxyService_IMAP4b)
        return nullptr;
    return reinterpret_cast<QELProxyNewIMAP4Context*>(context);
}

QELError QELProxyNewIMAP4Init()
{
    const QELError err = QELProxy::StartIMAPCache(kIMAPCacheQuota, kIMAPCachePurgePercent);
    if (err != kQELError_NoErr)
        return err;
    QELProxy::InstallIMAPConsoleCommands();
    return QELProxyNewIMAP4InitializePatterns();
}

QELError QELProxyNewIMAP4Cleanup()
{
    QELProxyNewIMAP4CleanupPatterns();
    return QELProxy::StopIMAPCache();
}

QELError QELProxyNewIMAP4NewContext(QELProxyContext* context)
{
    const QELError err = QELProxyMailInitializeContextData(context);
    if (err != kQELError_NoErr)
        return err;
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context);
    const QELError built = QELProxy::QELProxyGuardedCall(
        [imap] { imap->proxy = new QELProxy::IMAPProxy(*imap); });
    if (built != kQELError_NoErr) {
        // The core frees only the record: the mail part is ours to free.
        imap->proxy = nullptr;
        QELProxyMailFreeContextData(context);
    }
    return built;
}

void QELProxyNewIMAP4FreeContext(QELProxyContext* context)
{
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context);
    QELProxy::QELProxySwallowAll([imap] {
        delete imap->proxy;
        imap->proxy = nullptr;
    });
    QELProxyMailFreeContextData(context);
}

QELError QELProxyNewIMAP4FilterStream(QELProxyContext* context)
{
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context);
    try {
        if (imap->proxy == nullptr)
            return kQELError_BadParameters;
        imap->proxy->FilterStream();
        return kQELError_NoErr;
    } catch (const QELProxy::QELException& e) {
        _qelProxyLogDebug(context, "IMAP session ended with error %s at %s", e.what(),
                          e.loc().c_str());
        return e.code();
    } catch (...) {
        return QELProxy::kQELProxyUnexpectedExceptionError;
    }
}

namespace QELProxy {

QELError QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                                  std::string_view criteria)
{
    _qelProxyLogDebug(context, "Setting additional search criteria for processing");
    QELError err = kQELError_BadParameters;
    QELProxyNewIMAP4Context* imap = QELProxyNewIMAP4ContextOf(context);
    if (imap != nullptr && imap->proxy != nullptr &&
        criteria.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
        err = QELProxyGuardedCall([&] { imap->proxy->SetExtraSearchCriteria(criteria); });
        if (err == kQELError_NoErr)
            _qelProxyLogDebug(context, "Set additional search criteria for processing to: %b",
                              criteria.data(), static_cast<u32>(criteria.size()));
    }
    if (err != kQELError_NoErr)
        _qelProxyLogCriticalQELError(context, err,
                                     "Unable to set additional search criteria for processing");
    return err;
}

QELError QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                                  const char* criteria)
{
    if (criteria == nullptr) {
        _qelProxyLogDebug(context, "Setting additional search criteria for processing");
        _qelProxyLogCriticalQELError(context, kQELError_BadParameters,
                                     "Unable to set additional search criteria for processing");
        return kQELError_BadParameters;
    }
    return QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(context,
                                                                   std::string_view(criteria));
}

} // namespace QELProxy

namespace {

constexpr QELProxyServiceRoutines kIMAP4b = {
    sizeof(QELProxyNewIMAP4Context),
    &QELProxyNewIMAP4Init,
    &QELProxyNewIMAP4Cleanup,
    &QELProxyNewIMAP4NewContext,
    &QELProxyNewIMAP4FreeContext,
    &QELProxyNewIMAP4FilterStream,
    nullptr, // idle
};

const QELProxyServiceRegistrar sRow(kQELProxyService_IMAP4b, kIMAP4b);

} // namespace
