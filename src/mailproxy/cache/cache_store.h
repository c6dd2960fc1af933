// The cache's process-wide state and the pieces its operations share: the
// lock and its scoped hold, the insertion-order lists, the size, the levels
// of servers, users and mailboxes, and the deletion of one message. Internal
// to the cache folder (and its tests).
#pragma once

#include <atomic>

#include "mailproxy/cache/message_cache.h"

// Bytes a message costs beyond its key and data.
constexpr u64 kQELProxyMailCacheMessageOverhead = 36;

struct QELProxyMailCacheList {
    QELProxyMailCacheMessage* head;
    QELProxyMailCacheMessage* tail;
};

// Everything but `lock` and `size` is guarded by the lock.
struct QELProxyMailCacheState {
    // Made by the first open and never destroyed, so that a message held
    // across a close can still be unlocked safely.
    std::atomic<void*> lock{nullptr};
    bool open = false;
    QELProxyTree* servers = nullptr;
    QELProxyMailCacheList notDecoded{};
    QELProxyMailCacheList decoded{};
    // Deleted while held: out of the trees, freed by their last holder.
    QELProxyMailCacheList pending{};
    // Key + data + overhead of every message not yet freed. 64 bits, as held
    // messages may push it past any 32-bit limit; written under the lock,
    // read without it by the limit check.
    std::atomic<u64> size{0};
};

extern QELProxyMailCacheState gQELProxyMailCache;

// The current size (for the limit check and tests).
u64 QELProxyMailCacheSize();

// Holds the cache lock for the scope. error() is -11950 when there is no
// lock or the cache is closed, the lock's own code when taking it failed;
// the lock is then not held. Nothing may log while the lock is held: the
// library's start takes the cache lock under the library mutex, which every
// log delivery takes.
class QELProxyMailCacheHold {
public:
    enum class Mode { Read, Write };
    // With `evenClosed` a closed cache is held too (unlock frees the messages
    // held across a close).
    explicit QELProxyMailCacheHold(Mode mode, bool evenClosed = false);
    ~QELProxyMailCacheHold();
    QELProxyMailCacheHold(const QELProxyMailCacheHold&) = delete;
    QELProxyMailCacheHold& operator=(const QELProxyMailCacheHold&) = delete;

    QELError error() const { return fError; }

private:
    void* fLock = nullptr; // set while held
    QELError fError = kQELError_NoErr;
};

// The list a message is linked into: pending, decoded or not decoded.
QELProxyMailCacheList& QELProxyMailCacheListOf(const QELProxyMailCacheMessage* message);
void QELProxyMailCacheListAppend(QELProxyMailCacheList& list, QELProxyMailCacheMessage* message);
void QELProxyMailCacheListUnlink(QELProxyMailCacheList& list, QELProxyMailCacheMessage* message);

// The first three keys of a lookup, checked: a mail context whose address
// and port are both set, a user and a mailbox (empty strings are keys too).
struct QELProxyMailCachePath {
    u32 address;
    u32 port;
    const u8* user;
    u32 userLength;
    const u8* mailbox;
    u32 mailboxLength;
};
// -12000 when any of them is missing.
QELError QELProxyMailCacheMakePath(QELProxyContextRef context, const u8* user, u32 userLength,
                                   const u8* mailbox, u32 mailboxLength,
                                   QELProxyMailCachePath* path);

// Byte order, a shorter equal prefix first.
int QELProxyMailCacheCompareBytes(const u8* a, u32 aLength, const u8* b, u32 bLength);
// Tree order of messages by key.
int QELProxyMailCacheCompareMessages(void* a, void* b);

QELProxyMailCacheMailbox* QELProxyMailCacheFindMailbox(const QELProxyMailCachePath& path);
QELProxyMailCacheMessage* QELProxyMailCacheFindMessage(QELProxyMailCacheMailbox* mailbox,
                                                       const u8* key, u32 keyLength);
// Finds the mailbox or makes the levels it lacks. -11999 without memory, and
// nothing made stays.
QELError QELProxyMailCacheFindOrCreateMailbox(const QELProxyMailCachePath& path, u32 validity,
                                              QELProxyMailCacheMailbox** mailbox);
// Frees the mailbox when it counts no message, then its user when that has
// no mailbox left, then its server when that has no user left.
void QELProxyMailCacheRemoveEmptyLevels(QELProxyMailCacheMailbox* mailbox);
// Closing: deletes every message by the deletion rule and frees every level.
void QELProxyMailCacheDropAllServers();

// Releases what a message owns (its key and data wiped first) and the record;
// its lock must be free. No accounting: for a message never counted.
void QELProxyMailCacheDestroyMessage(QELProxyMailCacheMessage* message);
// Frees a counted message that is out of its tree and list and whose lock
// nobody holds: takes it off the size and its mailbox's count (the caller
// then removes the levels left empty).
void QELProxyMailCacheFreeMessage(QELProxyMailCacheMessage* message);
// The deletion rule for a message already out of its tree: freed (and
// uncounted) when its lock can be taken for writing without waiting, else
// marked pending for its last holder. Shaped as a tree delete callback.
void QELProxyMailCacheDeleteByRule(void* message);

// Allocation that the tests can make fail (mailproxy/cache/cache_test_seams.h).
void* QELProxyMailCacheAlloc(size_t bytes);
// True when the test seam fails this allocation step.
bool QELProxyMailCacheAllocationFails();
