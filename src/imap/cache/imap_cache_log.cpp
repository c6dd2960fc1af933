// The tree's dump into the debug journal: one node per site, server, user,
// mailbox and message, each level under its own lock. Sizes and flags only:
// message parts are decrypted mail, and the users' secrets never appear.
#include <string>

#include "core/journal/journal.h"
#include "imap/cache/imap_cache.h"

namespace QELProxy {

namespace {

void sSetNumber(u64 node, const char* label, unsigned long long value)
{
    QELDBG_SetText(node, label, std::to_string(value).c_str());
}

void sSetName(u64 node, const std::string& name)
{
    QELDBG_SetText(node, "name", sEscapeString(name).c_str());
}

// A node per part: its length and whether its bytes are held.
void sLogPart(u64 parent, const char* label, const IMAPCachePart& part, bool withCached)
{
    const u64 node = QELDBG_NewNode(label, parent);
    if (node == 0)
        return;
    sSetNumber(node, "size", part.length());
    if (withCached)
        QELDBG_SetBoolean(node, "cached", part.held());
    QELDBG_EndNode(node);
}

// Runs one level's dump; a failure ends only that level.
template <class F>
unsigned long long sGuarded(F&& dump) noexcept
{
    try {
        return dump();
    } catch (...) {
        return 0;
    }
}

} // namespace

unsigned long long IMAPCacheSite::Log(unsigned long long parentNode)
{
    if (parentNode == 0 || QELDBG_Procs() == nullptr)
        return 0;
    return sGuarded([&]() -> unsigned long long {
        IMAPCacheMutex lock(&serverLock_, true);
        const u64 node = QELDBG_NewNode("cache-site", parentNode);
        if (node == 0)
            return 0;
        sSetNumber(node, "mem", MemoryUsed());
        QELDBG_SetText(node, "quota", std::to_string(MemoryQuota()).c_str());
        sSetNumber(node, "purge", PurgePercent());
        {
            IMAPCacheMutex time(&timestampLock_, true);
            sSetNumber(node, "cur-time", timestampCounter_);
        }
        for (const auto& [name, server] : servers_)
            server->Log(node);
        QELDBG_EndNode(node);
        return node;
    });
}

unsigned long long IMAPCacheServer::Log(unsigned long long parentNode)
{
    if (parentNode == 0)
        return 0;
    return sGuarded([&]() -> unsigned long long {
        // The count is guarded by the site's server lock, taken before ours.
        const uint32_t references = ReferenceCount();
        IMAPCacheMutex lock(&lock_, true);
        const u64 node = QELDBG_NewNode("cache-server", parentNode);
        if (node == 0)
            return 0;
        sSetName(node, name_);
        sSetNumber(node, "refs", references);
        for (const auto& [name, user] : users_)
            user->Log(node);
        QELDBG_EndNode(node);
        return node;
    });
}

unsigned long long IMAPCacheUser::Log(unsigned long long parentNode)
{
    if (parentNode == 0)
        return 0;
    return sGuarded([&]() -> unsigned long long {
        // The count is guarded by the server's lock, taken before ours.
        const uint32_t references = ReferenceCount();
        IMAPCacheMutex lock(&lock_, true);
        const u64 node = QELDBG_NewNode("cache-user", parentNode);
        if (node == 0)
            return 0;
        sSetName(node, name_);
        sSetNumber(node, "timestamp", Timestamp());
        sSetNumber(node, "refs", references);
        for (const auto& [id, mailbox] : mailboxes_)
            mailbox->Log(node);
        QELDBG_EndNode(node);
        return node;
    });
}

unsigned long long IMAPCacheMailbox::Log(unsigned long long parentNode)
{
    if (parentNode == 0)
        return 0;
    return sGuarded([&]() -> unsigned long long {
        // The count is guarded by the user's lock, taken before ours.
        const uint32_t references = ReferenceCount();
        IMAPCacheMutex lock(&lock_, true);
        const u64 node = QELDBG_NewNode("cache-mbx", parentNode);
        if (node == 0)
            return 0;
        sSetName(node, name_);
        sSetNumber(node, "uid", uidValidity_);
        sSetNumber(node, "timestamp", Timestamp());
        sSetNumber(node, "refs", references);
        QELDBG_SetBoolean(node, "pad", sizePadded_);
        QELDBG_SetBoolean(node, "dirty", dirty_);
        QELDBG_SetBoolean(node, "doomed", doomed_);
        QELDBG_SetBoolean(node, "faulty", faulty_);
        QELDBG_SetNote(node, ("non-qel " + KnownPlainText()).c_str());
        for (const auto& [uid, message] : messages_)
            message->Log(node);
        QELDBG_EndNode(node);
        return node;
    });
}

unsigned long long IMAPCacheMessage::Log(unsigned long long parentNode)
{
    if (parentNode == 0)
        return 0;
    return sGuarded([&]() -> unsigned long long {
        IMAPCacheMutex lock(MailboxLock(), true);
        const u64 node = QELDBG_NewNode("cache-msg", parentNode);
        if (node == 0)
            return 0;
        sSetNumber(node, "uid", uid_);
        sSetNumber(node, "mem", memoryCharged_);
        sSetNumber(node, "timestamp", timestamp_);
        sSetNumber(node, "refs", referenceCount_);
        QELDBG_SetBoolean(node, "dirty", dirty_);
        QELDBG_SetBoolean(node, "doomed", doomed_);
        sLogPart(node, "cache-msg-b", body_, false);
        sLogPart(node, "cache-msg-env", envelope_, true);
        sLogPart(node, "cache-msg-bs", bodystructure_, true);
        QELDBG_EndNode(node);
        return node;
    });
}

} // namespace QELProxy
