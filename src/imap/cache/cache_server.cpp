// A server node and its users.
#include <string>

#include "QELerrors.h"
#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"

namespace QELProxy {

IMAPCacheServer::IMAPCacheServer(IMAPCacheSite* site, std::string name, bool isPrivate)
    : site_(site), name_(std::move(name)), private_(isPrivate)
{
    sInitMutex(&lock_, CacheLockRank::Server);
}

IMAPCacheServer::~IMAPCacheServer()
{
    for (auto& [name, user] : users_)
        delete user;
    sDestroyMutex(&lock_);
}

IMAPCacheUser* IMAPCacheServer::AcquireUser(QELProxyContext* context, const unsigned char* name,
                                            unsigned long length)
{
    if (name == nullptr || length == 0)
        QEL_THROW("IMAPCacheServer::AcquireUser", kQELError_BadParameters);
    const std::string key(reinterpret_cast<const char*>(name), length);
    _qelProxyLogDebug(context, "cache: acquiring user %s in server %s", sEscapeString(key).c_str(),
                      sEscapeString(name_).c_str());
    IMAPCacheMutex lock(&lock_, true);
    auto found = users_.find(key);
    if (found == users_.end()) {
        auto* user = new IMAPCacheUser(this, key);
        try {
            user->Deserialize(context);
            found = users_.emplace(key, user).first;
        } catch (...) {
            delete user;
            throw;
        }
    }
    IMAPCacheUser* user = found->second;
    ++user->referenceCount_;
    user->UpdateTimestamp(0);
    IMAPCacheSite::AddHeld(this);
    return user;
}

void IMAPCacheServer::ReleaseUser(QELProxyContext* context, IMAPCacheUser* user)
{
    if (user == nullptr || user->server_ != this)
        QEL_THROW("IMAPCacheServer::ReleaseUser", kQELError_BadParameters);
    _qelProxyLogDebug(context, "cache: releasing user %s in server %s",
                      sEscapeString(user->name_).c_str(), sEscapeString(name_).c_str());
    {
        IMAPCacheMutex lock(&lock_, true);
        if (user->referenceCount_ == 0)
            QEL_THROW("IMAPCacheServer::ReleaseUser", kQELError_BadParameters);
        --user->referenceCount_;
    }
    IMAPCacheSite::DropHeld(this);
}

void IMAPCacheServer::Release(QELProxyContext* context)
{
    site_->ReleaseServer(context, this);
}

uint32_t IMAPCacheServer::ReferenceCount() const
{
    IMAPCacheMutex lock(&site_->serverLock_, true);
    return referenceCount_;
}

} // namespace QELProxy
