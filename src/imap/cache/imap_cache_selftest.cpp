// The cache self-test behind the exported test entry's selector 1: ten
// threads at once on a cache site of the test's own (the library's cache,
// made or not, is neither read nor changed), the records kept in a fresh
// private folder under the system's temporary folder, and the report on
// standard error: the entry's documented output, and the only place the
// library writes there.
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/locks.h"
#include "core/log/threads.h"
#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache.h"
#include "imap/cache/imap_cache_selftest.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

constexpr int kThreads = 10;
constexpr long long kQuota = 30720;
constexpr unsigned long kPurgePercent = 10;
constexpr u32 kSDKVersion = 0x01000000;

std::atomic<IMAPCacheTestThreadStarter> gStarter{QELThreadCreate};

template <class F>
QELError Guarded(F&& work) noexcept
{
    try {
        work();
        return 0;
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

// A new folder of mode 0700 in TMPDIR (else the system's), or "".
std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && base[0] != '\0' ? base : P_tmpdir);
    pattern += "/qel-imap-cache-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Saves the site through the test's handler, as the library's cleanup does
// with a handler, then destroys it.
void SaveAndDestroy(IMAPCacheSite* site)
{
    QELContext* sdk = nullptr;
    if (QELNewContext(kSDKVersion, &sdk) == 0) {
        QELProxyContext context{};
        context.sdkContext = sdk;
        context.handler = sIMAPCacheEventHandler;
        Guarded([&] { site->Serialize(&context); });
        QELFreeContext(sdk);
    }
    IMAPCacheSite::DeleteSite(site);
}

class Threads {
public:
    Threads(IMAPCacheSite* site, pthread_mutex_t* printLock) : site_(site), printLock_(printLock)
    {
    }
    // Starts them in turn; the first failure stops the starting.
    QELError Start()
    {
        for (u32 number = 1; number <= kThreads; ++number)
            if (const QELError err = StartOne(number))
                return err;
        return 0;
    }
    // Every thread started, also after a failure.
    void Join()
    {
        for (int i = 0; i < started_; ++i)
            QELThreadJoin(threads_[i], nullptr);
        started_ = 0;
    }

private:
    QELError StartOne(u32 number)
    {
        auto* data =
            static_cast<QELPT_IMAPCacheUserData*>(std::calloc(1, sizeof(QELPT_IMAPCacheUserData)));
        if (data == nullptr) {
            std::fprintf(stderr, "FAILED to create per-thread user data (%d).\n",
                         kQELError_OutOfMemory);
            return kQELError_OutOfMemory;
        }
        if (const QELError err = QELNewContext(kSDKVersion, &data->sdkContext)) {
            std::fprintf(stderr, "FAILED to create per-thread SDK context (%d).\n", err);
            std::free(data);
            return err;
        }
        data->threadNumber = number;
        data->runningCount = &running_;
        data->printLock = printLock_;
        data->site = site_;
        QELMutexLock(printLock_);
        ++running_;
        std::fprintf(stderr, "Testing IMAP cache in new thread. %d thread(s) total.\n", running_);
        QELMutexUnlock(printLock_);
        if (gStarter.load()(&threads_[started_], nullptr, sTestIMAPCacheThread, data) != 0) {
            std::fprintf(stderr, "ERROR when creating new imap proxy thread.\n");
            QELMutexLock(printLock_);
            --running_; // never ran
            QELMutexUnlock(printLock_);
            QELFreeContext(data->sdkContext);
            std::free(data);
            return kQELError_OutOfMemory;
        }
        ++started_;
        return 0;
    }

    IMAPCacheSite* site_;
    pthread_mutex_t* printLock_;
    int running_ = 0;
    pthread_t threads_[kThreads] = {};
    int started_ = 0;
};

} // namespace

QELError RunIMAPCacheSelfTest()
{
    pthread_mutex_t printLock;
    if (QELMutexCreate(&printLock, nullptr) != 0)
        return kQELError_OutOfMemory;
    IMAPCacheSite* site = nullptr;
    QELError result = Guarded([&] { IMAPCacheSite::MakeSite(kQuota, kPurgePercent, &site); });
    const std::string folder = result == 0 ? MakeFolder() : std::string();
    if (result == 0 && folder.empty())
        result = kQELError_FileIO;
    if (result != 0) {
        IMAPCacheSite::DeleteSite(site);
        QELMutexDestroy(&printLock);
        return result;
    }
    SetIMAPCacheTestFolder(folder);
    std::fprintf(stderr, "IMAP cache test files in %s\n", folder.c_str());
    {
        Threads threads(site, &printLock);
        result = threads.Start();
        threads.Join();
    }
    if (result == 0)
        site->Log(QELDBG_GetJournal());
    QELMutexDestroy(&printLock);
    if (result == 0)
        SaveAndDestroy(site);
    else
        IMAPCacheSite::DeleteSite(site);
    SetIMAPCacheTestFolder({});
    return result;
}

IMAPCacheTestThreadStarter SetIMAPCacheTestThreadStarter(IMAPCacheTestThreadStarter starter)
{
    return gStarter.exchange(starter != nullptr ? starter : QELThreadCreate);
}

} // namespace QELProxy
