// Loading and saving through the host. Records are not written or read yet:
// the record formats and their encryption, then the host's record store,
// fill these; until then every load and save succeeds without doing
// anything, no user obtains secrets, and nothing is deleted.
#include "imap/cache/imap_cache.h"

namespace QELProxy {

void IMAPCacheUser::Deserialize(QELProxyContext* context)
{
    (void)context;
    // A private server's users never fetch or store secrets, so nothing of
    // them is ever loaded or persisted; the others will load or make theirs
    // here.
    if (server_->IsPrivate())
        return;
}

void IMAPCacheUser::DeleteRecordOf(QELProxyContext* context,
                                   const std::string& mailboxName) noexcept
{
    // Will ask the host to forget the record of that name; a failure is
    // ignored.
    (void)context;
    (void)mailboxName;
}

void IMAPCacheMailbox::Deserialize(QELProxyContext* context, unsigned char indexOnly)
{
    // Will read the mailbox's record: in index mode its UIDs and flags, in
    // full mode the parts that are persisted but not held.
    (void)context;
    (void)indexOnly;
    (void)busy_;
}

void IMAPCacheMailbox::Serialize(QELProxyContext* context)
{
    // Will write the record of a dirty mailbox.
    (void)context;
}

void IMAPCacheUser::Serialize(QELProxyContext* context)
{
    (void)context;
}

void IMAPCacheServer::Serialize(QELProxyContext* context)
{
    (void)context;
}

void IMAPCacheSite::Serialize(QELProxyContext* context)
{
    (void)context;
    (void)purging_;
}

unsigned long long IMAPCacheSite::Log(unsigned long long parentNode)
{
    // Will dump the tree into the debug journal (the console's
    // "logimapcache"); adds nothing yet.
    (void)parentNode;
    return 0;
}

} // namespace QELProxy
