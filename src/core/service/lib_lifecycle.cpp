// Counted library initialisation and cleanup, and the version record.
#include "QELproxy.h"
#include "core/service/debug_service.h"
#include "core/journal/journal_link.h"
#include "core/log/locks.h"
#include "core/log/log_patterns.h"
#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "core/service/service_table.h"
#include "core/service/tuning_options.h"
#include "core/entry_guard.h"

namespace {

// Successful initialisations not yet matched by a cleanup; under the library
// mutex.
i32 sInitedCount = 0;

constexpr QELProxyLibVersionInfo kVersionInfo = {1, "1.0 (Build 287)", 62};

// Cleans up rows `row` - 1 down to 0 (in that order), then the mail layer and
// the log patterns: the roll-back of a failed first initialisation.
void sRollBack(u16 row)
{
    while (row-- > 0) {
        const QELProxyServiceInfo info = QELProxyServiceRow(row);
        if (info.cleanup != nullptr)
            info.cleanup();
    }
    QELProxyMailLayerCleanup();
    QELProxyFreeLogPatterns();
}

// Initialises every row in table order; on the first failure rolls back.
QELError sInitServices()
{
    for (u16 row = 0; row < kQELProxyServiceRowCount; ++row) {
        const QELProxyServiceInfo info = QELProxyServiceRow(row);
        _qelProxyLogDebug(nullptr, "initializing %s module", info.name);
        if (info.init == nullptr)
            continue;
        // A row that throws fails like one that returns its code: rolled back.
        const QELError err = qel::Guarded(kQELError_OutOfMemory, [&] { return info.init(); });
        if (err != kQELError_NoErr) {
            _qelProxyLogCriticalQELError(nullptr, err, "initializing %s module", info.name);
            sRollBack(row);
            return err;
        }
    }
    return kQELError_NoErr;
}

// Steps of the first initialisation.
QELError sFirstInit()
{
    _qelProxyLogDebug(nullptr, "first initialization");
    QELProxyRegisterDebugService();
    QELDBG_Init("proxylib"); // runs without journal and console when absent
    QELProxyLibSetEsotericOptions(kQELProxyDefaultEsotericOptions);
    if (QELProxyJournalLoaded())
        QELProxyJournalInstallConsoleCommands();
    QELError err = QELProxyCompileLogPatterns();
    if (err != kQELError_NoErr)
        return err;
    err = qel::Guarded(kQELError_OutOfMemory, [] { return QELProxyMailLayerInit(); });
    if (err != kQELError_NoErr) {
        QELProxyFreeLogPatterns();
        return err;
    }
    err = sInitServices();
    if (err == kQELError_NoErr) {
        sInitedCount = 1;
        _qelProxyLogDebug(nullptr, "initialized");
    }
    return err;
}

void sLastCleanup()
{
    _qelProxyLogDebug(nullptr, "last cleanup");
    for (u16 row = 0; row < kQELProxyServiceRowCount; ++row) {
        const QELProxyServiceInfo info = QELProxyServiceRow(row);
        if (info.cleanup == nullptr)
            continue;
        _qelProxyLogDebug(nullptr, "cleaning up %s module", info.name);
        info.cleanup();
    }
    QELProxyMailLayerCleanup();
    QELProxyFreeLogPatterns();
    QELDBG_Cleanup();
}

} // namespace

static QELError sLibInit()
{
    QELError err = kQELError_NoErr;
    {
        QELProxyLibMutexGuard guard;
        if (sInitedCount > 0) {
            ++sInitedCount;
            _qelProxyLogDebug(nullptr, "initialized");
        } else {
            err = sFirstInit();
        }
        _qelProxyLogDebug(nullptr, "initialization count=%d", sInitedCount);
    }
    _qelProxyLogCriticalIfQELError(nullptr, err, "initialization");
    return err;
}

QELError QELProxyLibInit()
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sLibInit(); });
}

static QELError sLibCleanup()
{
    QELError err = kQELError_NoErr;
    {
        QELProxyLibMutexGuard guard;
        if (sInitedCount == 0) {
            err = kQELError_NotInitialized;
        } else {
            --sInitedCount;
            _qelProxyLogDebug(nullptr, "cleanup");
            _qelProxyLogDebug(nullptr, "initialization count=%d", sInitedCount);
            if (sInitedCount == 0)
                sLastCleanup();
        }
        QELProxyResetEsotericTexts();
    }
    _qelProxyLogCriticalIfQELError(nullptr, err, "cleanup");
    return err;
}

QELError QELProxyLibCleanup()
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sLibCleanup(); });
}

const QELProxyLibVersionInfo* QELProxyLibGetVersion()
{
    return &kVersionInfo;
}
