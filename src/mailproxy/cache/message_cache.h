// The classic message cache of the POP3 and classic IMAP4 proxies: processed
// downloads kept in memory by server, user, mailbox and message, within the
// process-wide limit. The layer's start opens it and its stop empties it.
#pragma once

#include "QELproxy.h"
#include "core/buffers/iovec.h"
#include "core/buffers/tree.h"

struct QELProxyMailCacheMailbox;

// A cached message. Its holder reads key and data (never writes them); every
// other field belongs to the cache and is guarded by the cache's lock.
struct QELProxyMailCacheMessage {
    u8* key;                            // owned
    u32 keyLength;
    u8* data;                           // owned; at least one byte allocated
    u32 dataLength;
    u8 decoded;                         // the bytes are a processed message
    u8 deletePending;                   // out of its tree, freed by its last holder
    void* lock;                         // QELProxyReaderWriterLock, held for reading by users
    QELProxyMailCacheMailbox* mailbox;  // none once the cache closed under it
    QELProxyMailCacheMessage* next;     // insertion order in its list
    QELProxyMailCacheMessage* previous;
};

struct QELProxyMailCacheUser;

struct QELProxyMailCacheMailbox {
    u8* name; // owned
    u32 nameLength;
    u32 validity;
    u32 messageCount; // messages in the tree plus pending ones not yet freed
    QELProxyTree* messages;
    QELProxyMailCacheUser* user;
};

struct QELProxyMailCacheServer;

struct QELProxyMailCacheUser {
    u8* name; // owned
    u32 nameLength;
    u32 mailboxCount;
    QELProxyTree* mailboxes;
    QELProxyMailCacheServer* server;
};

struct QELProxyMailCacheServer {
    u32 address; // IPv4 of the real server
    u32 port;
    u32 userCount;
    QELProxyTree* users;
};

// Opens the cache (its lock is made on the first call and kept for the life
// of the process). -11999 when the lock cannot be made.
QELError QELProxyMailCacheInit();
// Closes and empties the cache: messages nobody holds are freed, held ones
// are freed by their last unlock. Safe when never opened and twice.
void QELProxyMailCacheCleanup();

// Every operation below needs a mail context whose server identity (address
// and port) is set: a message is served only for the server it came from.
// User, mailbox and key are byte strings of any length, the empty one
// included; a null pointer is a missing argument (-12000). While the cache is
// closed they answer -11950 or none.

// Stores `data`'s bytes (the vector is flattened and the cache takes its
// buffer over; on failure the vector keeps its bytes) under the key and hands
// the message out read-locked in *message. A message with an equal key is
// replaced. With `dontCache` the message leaves the cache at its unlock.
QELError QELProxyMailCacheAddAndLockMessage(QELProxyContextRef context, const u8* user,
                                            u32 userLength, const u8* mailbox,
                                            u32 mailboxLength, u32 validity, const u8* key,
                                            u32 keyLength, QELIOVec* data, u8 decoded,
                                            u8 dontCache, QELProxyMailCacheMessage** message);

// The message read-locked, or none (not cached, no identity, cache closed).
QELProxyMailCacheMessage* QELProxyMailCacheRetrieveAndLockMessage(QELProxyContextRef context,
                                                                  const u8* user,
                                                                  u32 userLength,
                                                                  const u8* mailbox,
                                                                  u32 mailboxLength,
                                                                  const u8* key, u32 keyLength);

// Gives up the caller's hold; once per successful add or retrieve. Null is
// ignored.
void QELProxyMailCacheUnlockMessage(QELProxyMailCacheMessage* message);

// Removes one message (held ones stay readable for their holders). A message
// that is not cached is no error.
QELError QELProxyMailCacheDeleteMessage(QELProxyContextRef context, const u8* user,
                                        u32 userLength, const u8* mailbox, u32 mailboxLength,
                                        const u8* key, u32 keyLength);

// Removes a mailbox's messages; with `unlockedOnly` the held ones stay cached.
QELError QELProxyMailCacheDeleteMessagesInMailbox(QELProxyContextRef context, const u8* user,
                                                  u32 userLength, const u8* mailbox,
                                                  u32 mailboxLength, u8 unlockedOnly);

// Empties the mailbox when its validity differs from `validity`; the mailbox
// takes the new validity with the next add.
QELError QELProxyMailCacheCheckMailboxValidity(QELProxyContextRef context, const u8* user,
                                               u32 userLength, const u8* mailbox,
                                               u32 mailboxLength, u32 validity);

// Evicts the oldest messages nobody holds, undecoded ones first, until the
// cache fits its limit (QELProxyMailGetMaxMessageCacheSize).
void QELProxyMailCacheCheckMessageCacheLimit();
