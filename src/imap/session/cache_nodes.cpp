// The session's use of the process-wide cache: giving back the nodes a
// login acquired, and forgetting a mailbox the server deleted or renamed.
#include "imap/session/imap_proxy.h"

namespace QELProxy {

void IMAPProxy::ReleaseCacheUser()
{
}

void IMAPProxy::ReleaseCacheServer()
{
}

void IMAPProxy::MailboxWasDeleted(const std::string& /*name*/)
{
}

} // namespace QELProxy
