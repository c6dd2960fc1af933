#include "imap/cache/cache_io.h"

#include "imap/cache/imap_cache.h"

namespace QELProxy {

IMAPCacheIO::IMAPCacheIO(QELProxyContext* context, IMAPCacheMailbox* mailbox)
    : context_(context), user_(mailbox != nullptr ? mailbox->User() : nullptr),
      name_(mailbox != nullptr ? mailbox->Name() : std::string())
{
}

IMAPCacheIO::IMAPCacheIO(QELProxyContext* context, IMAPCacheUser* user, const std::string& name)
    : context_(context), user_(user), name_(name)
{
}

IMAPCacheIO::IMAPCacheIO(QELProxyContext* context, IMAPCacheUser* user)
    : context_(context), user_(user)
{
}

} // namespace QELProxy
