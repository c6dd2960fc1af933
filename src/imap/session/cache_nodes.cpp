// The session's use of the process-wide cache: giving back the nodes a
// login acquired, and forgetting a mailbox the server deleted or renamed.
#include "imap/cache/imap_cache.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

void IMAPProxy::ReleaseCacheUser()
{
    if (cacheUser == nullptr)
        return;
    IMAPCacheUser* user = cacheUser;
    cacheUser = nullptr;
    user->Release(&mailContext->header);
}

void IMAPProxy::ReleaseCacheServer()
{
    if (cacheServer == nullptr)
        return;
    IMAPCacheServer* server = cacheServer;
    cacheServer = nullptr;
    server->Release(&mailContext->header);
}

void IMAPProxy::MailboxWasDeleted(const std::string& name)
{
    if (cacheUser == nullptr)
        return;
    // The shadow stores INBOX in one spelling whatever the client wrote, so
    // the cache mailbox goes by that spelling too.
    const std::string cacheName = IMAPMailbox::CacheName(name);
    cacheUser->DeleteMailbox(&mailContext->header,
                             reinterpret_cast<const unsigned char*>(cacheName.data()),
                             cacheName.size(), 0, 0);
}

} // namespace QELProxy
