// The levels above the messages: servers by identity, users and mailboxes by
// name. Found, made on demand, and freed as soon as they hold nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QELerrors.h"
#include "mailproxy/cache/cache_store.h"
#include "mailproxy/common/mail_context.h"

namespace {

int sCompareServers(void* a, void* b)
{
    const auto* x = static_cast<const QELProxyMailCacheServer*>(a);
    const auto* y = static_cast<const QELProxyMailCacheServer*>(b);
    if (x->address != y->address)
        return x->address < y->address ? -1 : 1;
    if (x->port != y->port)
        return x->port < y->port ? -1 : 1;
    return 0;
}

// Users and mailboxes are ordered by their names.
template <class Level>
int sCompareNamed(void* a, void* b)
{
    const auto* x = static_cast<const Level*>(a);
    const auto* y = static_cast<const Level*>(b);
    return QELProxyMailCacheCompareBytes(x->name, x->nameLength, y->name, y->nameLength);
}

u8* sCopyBytes(const u8* bytes, u32 length)
{
    auto* copy = static_cast<u8*>(QELProxyMailCacheAlloc(length));
    if (copy != nullptr && length != 0)
        std::memcpy(copy, bytes, length);
    return copy;
}

// Puts a new record into its tree; false (nothing added) without memory.
bool sAddToTree(QELProxyTree** tree, QELProxyTreeCompareProc compare, void* record)
{
    return !QELProxyMailCacheAllocationFails() &&
           QELProxyTreeAdd(tree, compare, record, nullptr) != nullptr;
}

QELProxyMailCacheServer* sNewServer(u32 address, u32 port)
{
    auto* server = static_cast<QELProxyMailCacheServer*>(
        QELProxyMailCacheAlloc(sizeof(QELProxyMailCacheServer)));
    if (server == nullptr)
        return nullptr;
    *server = {address, port, 0, nullptr};
    if (!sAddToTree(&gQELProxyMailCache.servers, sCompareServers, server)) {
        std::free(server);
        return nullptr;
    }
    return server;
}

// A user or mailbox record holding a copy of its name, put into its tree.
template <class Level>
Level* sNewNamed(QELProxyTree** tree, const u8* name, u32 length, const Level& fields)
{
    auto* level = static_cast<Level*>(QELProxyMailCacheAlloc(sizeof(Level)));
    u8* copy = level != nullptr ? sCopyBytes(name, length) : nullptr;
    if (copy != nullptr) {
        *level = fields;
        level->name = copy;
        level->nameLength = length;
        if (sAddToTree(tree, sCompareNamed<Level>, level))
            return level;
    }
    std::free(copy);
    std::free(level);
    return nullptr;
}

QELProxyMailCacheUser* sNewUser(QELProxyMailCacheServer* server, const u8* name, u32 length)
{
    auto* user = sNewNamed(&server->users, name, length,
                           QELProxyMailCacheUser{nullptr, 0, 0, nullptr, server});
    if (user != nullptr)
        ++server->userCount;
    return user;
}

QELProxyMailCacheMailbox* sNewMailbox(QELProxyMailCacheUser* user, const u8* name, u32 length,
                                      u32 validity)
{
    auto* mailbox = sNewNamed(&user->mailboxes, name, length,
                              QELProxyMailCacheMailbox{nullptr, 0, validity, 0, nullptr, user});
    if (mailbox != nullptr)
        ++user->mailboxCount;
    return mailbox;
}

QELProxyMailCacheServer* sFindServer(u32 address, u32 port)
{
    QELProxyMailCacheServer probe{address, port, 0, nullptr};
    return static_cast<QELProxyMailCacheServer*>(
        QELProxyTreeSearch(&gQELProxyMailCache.servers, sCompareServers, &probe));
}

QELProxyMailCacheUser* sFindUser(QELProxyMailCacheServer* server, const u8* name, u32 length)
{
    QELProxyMailCacheUser probe{const_cast<u8*>(name), length, 0, nullptr, nullptr};
    return static_cast<QELProxyMailCacheUser*>(
        QELProxyTreeSearch(&server->users, sCompareNamed<QELProxyMailCacheUser>, &probe));
}

QELProxyMailCacheMailbox* sFindMailboxOf(QELProxyMailCacheUser* user, const u8* name,
                                         u32 length)
{
    QELProxyMailCacheMailbox probe{const_cast<u8*>(name), length, 0, 0, nullptr, nullptr};
    return static_cast<QELProxyMailCacheMailbox*>(
        QELProxyTreeSearch(&user->mailboxes, sCompareNamed<QELProxyMailCacheMailbox>, &probe));
}

void sRemoveServerIfEmpty(QELProxyMailCacheServer* server)
{
    if (server->userCount != 0)
        return;
    QELProxyTreeDelete(&gQELProxyMailCache.servers, sCompareServers, server, nullptr);
    std::free(server);
}

void sRemoveUserIfEmpty(QELProxyMailCacheUser* user)
{
    if (user->mailboxCount != 0)
        return;
    QELProxyMailCacheServer* server = user->server;
    QELProxyTreeDelete(&server->users, sCompareNamed<QELProxyMailCacheUser>, user, nullptr);
    --server->userCount;
    std::free(user->name);
    std::free(user);
    sRemoveServerIfEmpty(server);
}

// Closing: the messages go by the deletion rule, then the levels.
void sDropMailbox(void* record)
{
    auto* mailbox = static_cast<QELProxyMailCacheMailbox*>(record);
    QELProxyTreeCleanup(&mailbox->messages, QELProxyMailCacheDeleteByRule);
    std::free(mailbox->name);
    std::free(mailbox);
}

void sDropUser(void* record)
{
    auto* user = static_cast<QELProxyMailCacheUser*>(record);
    QELProxyTreeCleanup(&user->mailboxes, sDropMailbox);
    std::free(user->name);
    std::free(user);
}

void sDropServer(void* record)
{
    auto* server = static_cast<QELProxyMailCacheServer*>(record);
    QELProxyTreeCleanup(&server->users, sDropUser);
    std::free(server);
}

} // namespace

int QELProxyMailCacheCompareBytes(const u8* a, u32 aLength, const u8* b, u32 bLength)
{
    const u32 common = std::min(aLength, bLength);
    if (common != 0) {
        const int order = std::memcmp(a, b, common);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    return 0;
}

int QELProxyMailCacheCompareMessages(void* a, void* b)
{
    const auto* x = static_cast<const QELProxyMailCacheMessage*>(a);
    const auto* y = static_cast<const QELProxyMailCacheMessage*>(b);
    return QELProxyMailCacheCompareBytes(x->key, x->keyLength, y->key, y->keyLength);
}

QELError QELProxyMailCacheMakePath(QELProxyContextRef context, const u8* user, u32 userLength,
                                   const u8* mailbox, u32 mailboxLength,
                                   QELProxyMailCachePath* path)
{
    // Without the server's identity messages of different accounts would
    // meet under identity 0.
    const QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr || mail->serverAddress == 0 || mail->serverPort == 0 || user == nullptr ||
        mailbox == nullptr)
        return kQELError_BadParameters;
    *path = {mail->serverAddress, mail->serverPort, user, userLength, mailbox, mailboxLength};
    return kQELError_NoErr;
}

QELProxyMailCacheMailbox* QELProxyMailCacheFindMailbox(const QELProxyMailCachePath& path)
{
    QELProxyMailCacheServer* server = sFindServer(path.address, path.port);
    QELProxyMailCacheUser* user =
        server != nullptr ? sFindUser(server, path.user, path.userLength) : nullptr;
    return user != nullptr ? sFindMailboxOf(user, path.mailbox, path.mailboxLength) : nullptr;
}

QELProxyMailCacheMessage* QELProxyMailCacheFindMessage(QELProxyMailCacheMailbox* mailbox,
                                                       const u8* key, u32 keyLength)
{
    QELProxyMailCacheMessage probe{};
    probe.key = const_cast<u8*>(key);
    probe.keyLength = keyLength;
    return static_cast<QELProxyMailCacheMessage*>(
        QELProxyTreeSearch(&mailbox->messages, QELProxyMailCacheCompareMessages, &probe));
}

QELError QELProxyMailCacheFindOrCreateMailbox(const QELProxyMailCachePath& path, u32 validity,
                                              QELProxyMailCacheMailbox** mailbox)
{
    *mailbox = nullptr;
    QELProxyMailCacheServer* server = sFindServer(path.address, path.port);
    if (server == nullptr)
        server = sNewServer(path.address, path.port);
    if (server == nullptr)
        return kQELError_OutOfMemory;
    QELProxyMailCacheUser* user = sFindUser(server, path.user, path.userLength);
    if (user == nullptr)
        user = sNewUser(server, path.user, path.userLength);
    if (user == nullptr) {
        sRemoveServerIfEmpty(server);
        return kQELError_OutOfMemory;
    }
    QELProxyMailCacheMailbox* found = sFindMailboxOf(user, path.mailbox, path.mailboxLength);
    if (found == nullptr)
        found = sNewMailbox(user, path.mailbox, path.mailboxLength, validity);
    if (found == nullptr) {
        sRemoveUserIfEmpty(user);
        return kQELError_OutOfMemory;
    }
    *mailbox = found;
    return kQELError_NoErr;
}

void QELProxyMailCacheRemoveEmptyLevels(QELProxyMailCacheMailbox* mailbox)
{
    // A pending message still counts, so its mailbox outlives it.
    if (mailbox->messageCount != 0)
        return;
    QELProxyMailCacheUser* user = mailbox->user;
    QELProxyTreeDelete(&user->mailboxes, sCompareNamed<QELProxyMailCacheMailbox>, mailbox,
                       nullptr);
    --user->mailboxCount;
    std::free(mailbox->name);
    std::free(mailbox);
    sRemoveUserIfEmpty(user);
}

void QELProxyMailCacheDropAllServers()
{
    QELProxyTreeCleanup(&gQELProxyMailCache.servers, sDropServer);
}
