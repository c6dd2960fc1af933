// The site: the root of the tree, its servers, timestamps and the counting of
// caller references that decides when a dropped site is destroyed.
#include <string>

#include "QELerrors.h"
#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"

namespace QELProxy {

std::atomic<IMAPCacheSite*> gQELProxyIMAPCacheSite{nullptr};

namespace {

// Private server names start with a byte no host's account identifier or
// server name holds; they are never looked up, only shown in log lines.
constexpr char kPrivateServerMark = '\x01';

class MutexSet {
public:
    explicit MutexSet(std::initializer_list<std::pair<CacheMutex*, CacheLockRank>> mutexes)
    {
        try {
            for (const auto& [mutex, rank] : mutexes) {
                sInitMutex(mutex, rank);
                made_[count_++] = mutex;
            }
        } catch (...) {
            Destroy();
            throw;
        }
    }
    void Keep() noexcept { count_ = 0; }
    ~MutexSet() { Destroy(); }

private:
    void Destroy() noexcept
    {
        while (count_ > 0)
            sDestroyMutex(made_[--count_]);
    }
    CacheMutex* made_[4] = {};
    int count_ = 0;
};

} // namespace

IMAPCacheSite::IMAPCacheSite(long long quota, unsigned long purgePercent)
    : memoryQuota_(quota < 0 ? 0 : quota), purgePercent_(purgePercent)
{
    MutexSet mutexes({{&memoryLock_, CacheLockRank::Memory},
                      {&timestampLock_, CacheLockRank::Timestamp},
                      {&ageIndexLock_, CacheLockRank::AgeIndex},
                      {&serverLock_, CacheLockRank::SiteServers}});
    mutexes.Keep();
}

IMAPCacheSite::~IMAPCacheSite()
{
    for (auto& [name, server] : servers_)
        delete server;
    for (IMAPCacheServer* server : privateServers_)
        delete server;
    sDestroyMutex(&serverLock_);
    sDestroyMutex(&ageIndexLock_);
    sDestroyMutex(&timestampLock_);
    sDestroyMutex(&memoryLock_);
}

IMAPCacheSite* IMAPCacheSite::GetInstance()
{
    IMAPCacheSite* site = gQELProxyIMAPCacheSite.load(std::memory_order_acquire);
    if (site == nullptr)
        QEL_THROW("IMAPCacheSite::GetInstance", kQELError_BadParameters);
    return site;
}

void IMAPCacheSite::MakeSite(long long quota, unsigned long purgePercent, IMAPCacheSite** out)
{
    if (out == nullptr)
        QEL_THROW("IMAPCacheSite::MakeSite", kQELError_BadParameters);
    *out = nullptr;
    *out = new IMAPCacheSite(quota, purgePercent);
}

void IMAPCacheSite::DeleteSite(IMAPCacheSite* site)
{
    if (site != nullptr && site->held_.Detach())
        delete site;
}

void IMAPCacheSite::AddHeld(IMAPCacheServer* server) noexcept
{
    server->held_.Add();
    server->site_->held_.Add();
}

void IMAPCacheSite::DropHeld(IMAPCacheServer* server) noexcept
{
    // The server first: a private server leaves its site, which must still
    // be there.
    IMAPCacheSite* site = server->site_;
    if (server->held_.Drop())
        site->DestroyPrivateServer(server);
    if (site->held_.Drop())
        delete site;
}

IMAPCacheServer* IMAPCacheSite::AcquireServer(QELProxyContext* context, const unsigned char* name,
                                              unsigned long length)
{
    if (name == nullptr || length == 0)
        QEL_THROW("IMAPCacheSite::AcquireServer", kQELError_BadParameters);
    const std::string key(reinterpret_cast<const char*>(name), length);
    _qelProxyLogDebug(context, "cache: acquiring server %s", sEscapeString(key).c_str());
    IMAPCacheMutex lock(&serverLock_, true);
    auto found = servers_.find(key);
    if (found == servers_.end()) {
        auto* server = new IMAPCacheServer(this, key, false);
        try {
            found = servers_.emplace(key, server).first;
        } catch (...) {
            delete server;
            throw;
        }
    }
    IMAPCacheServer* server = found->second;
    ++server->referenceCount_;
    AddHeld(server);
    return server;
}

IMAPCacheServer* IMAPCacheSite::AcquirePrivateServer(QELProxyContext* context)
{
    IMAPCacheMutex lock(&serverLock_, true);
    const std::string name = kPrivateServerMark + std::to_string(++privateServersMade_);
    _qelProxyLogDebug(context, "cache: acquiring server %s", sEscapeString(name).c_str());
    auto* server = new IMAPCacheServer(this, name, true);
    try {
        privateServers_.insert(server);
    } catch (...) {
        delete server;
        throw;
    }
    ++server->referenceCount_;
    AddHeld(server);
    // Detached from the start: its last reference destroys it.
    server->held_.Detach();
    return server;
}

void IMAPCacheSite::ReleaseServer(QELProxyContext* context, IMAPCacheServer* server)
{
    if (server == nullptr || server->site_ != this)
        QEL_THROW("IMAPCacheSite::ReleaseServer", kQELError_BadParameters);
    _qelProxyLogDebug(context, "cache: releasing server %s", sEscapeString(server->name_).c_str());
    {
        IMAPCacheMutex lock(&serverLock_, true);
        if (server->referenceCount_ == 0)
            QEL_THROW("IMAPCacheSite::ReleaseServer", kQELError_BadParameters);
        --server->referenceCount_;
    }
    DropHeld(server);
}

void IMAPCacheSite::DestroyPrivateServer(IMAPCacheServer* server) noexcept
{
    {
        IMAPCacheMutex lock(&serverLock_, true);
        privateServers_.erase(server);
    }
    delete server;
}

unsigned long long IMAPCacheSite::GetNextTimestamp()
{
    IMAPCacheMutex lock(&timestampLock_, true);
    return timestampCounter_++;
}

uint64_t IMAPCacheSite::MemoryUsed() const
{
    IMAPCacheMutex lock(const_cast<CacheMutex*>(&memoryLock_), true);
    return memoryUsed_;
}

long long IMAPCacheSite::MemoryQuota() const
{
    IMAPCacheMutex lock(const_cast<CacheMutex*>(&memoryLock_), true);
    return memoryQuota_;
}

unsigned long IMAPCacheSite::PurgePercent() const
{
    IMAPCacheMutex lock(const_cast<CacheMutex*>(&memoryLock_), true);
    return purgePercent_;
}

size_t IMAPCacheSite::PrivateServerCount() const
{
    IMAPCacheMutex lock(const_cast<CacheMutex*>(&serverLock_), true);
    return privateServers_.size();
}

size_t IMAPCacheSite::AgeIndexSize(IMAPCacheWhichIndex which) const
{
    IMAPCacheMutex lock(const_cast<CacheMutex*>(&ageIndexLock_), true);
    return which == kIMAPCacheIndexCleanable     ? ageIndex1_.size()
           : which == kIMAPCacheIndexUnpersisted ? ageIndex2_.size()
                                                 : 0;
}

} // namespace QELProxy
