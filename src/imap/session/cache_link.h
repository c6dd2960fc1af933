// The session's calls into the process-wide IMAP cache: creating and
// dropping it with the service, and dumping it into the journal for the
// console.
#pragma once

#include "QELproxy.h"

namespace QELProxy {

// The cache at service start (memory quota in bytes, purge percentage) and
// its drop at service cleanup, without persisting it.
QELError StartIMAPCache(long long quota, unsigned long purgePercent);
QELError StopIMAPCache();

enum class IMAPCacheDump { Logged, NoSite, Failed };

// Dumps the cache under the calling thread's current journal node. Holds the
// cache's root lock from reading the root until the dump is done, so a
// cleanup on another thread cannot destroy the site under it.
IMAPCacheDump LogIMAPCacheToJournal() noexcept;

} // namespace QELProxy
