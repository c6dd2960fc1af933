// The session's use of the process-wide cache: giving back the nodes a
// login acquired, and forgetting a mailbox the server deleted or renamed.
#include "imap/cache/imap_cache.h"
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
    cacheUser->DeleteMailbox(&mailContext->header,
                             reinterpret_cast<const unsigned char*>(name.data()), name.size(), 0,
                             0);
}

} // namespace QELProxy
