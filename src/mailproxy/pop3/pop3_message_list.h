// The message list of a logged-in POP3 session and what its files share:
// the entry record, the sizes a client is told, the cache keys of an entry,
// and the download, processing and serving of one message.
#pragma once

#include "QELproxy.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/pop3/pop3_context.h"

constexpr u32 kQELProxyPOP3UIDLimit = 180; // characters of a UIDL the list keeps
constexpr u32 kQELProxyPOP3MaxMessages = 1u << 20; // the largest list a login makes

struct QELProxyPOP3MessageEntry {
    u32 size;    // as the server's LIST gave it at login
    u8 deleted;  // set by an accepted DELE, cleared by an accepted RSET
    QELProxyMailCacheMessage* cachedMessage; // held read-locked; none when not cached
    char uid[184];                           // NUL-terminated; empty without UIDL
};

// The size a client is told: the cached form's once there is one.
u32 QELProxyPOP3ClientSize(const QELProxyPOP3MessageEntry& entry);

// A message number of a command or a listing, from its decimal digits;
// a value too large for a signed 32-bit number becomes the largest one.
i32 QELProxyPOP3ParseNumber(const u8* digits, u32 length);

// The entry of message `number` when it is within the list, else null.
QELProxyPOP3MessageEntry* QELProxyPOP3Entry(QELProxyPOP3Context* pop3, i64 number);

// The cache operations under the session's keys: its server, its user,
// "INBOX" with validity 1 and the entry's UIDL.
QELProxyMailCacheMessage* QELProxyPOP3LookUpCached(QELProxyPOP3Context* pop3,
                                                   const QELProxyPOP3MessageEntry& entry);
QELError QELProxyPOP3AddCached(QELProxyPOP3Context* pop3, QELProxyPOP3MessageEntry& entry,
                               QELIOVec* content, u8 decoded, u8 dontCache);
QELError QELProxyPOP3DeleteCachedInbox(QELProxyPOP3Context* pop3, u8 unlockedOnly);

// RETR (`lines` negative) and TOP (`lines` 0 or more) of message `number`.
QELError QELProxyPOP3HandleRETROrTop(QELProxyPOP3Context* pop3, i64 number, i64 lines);
// Downloads an entry that has no cached message yet, processes it and
// caches the result on the entry. An entry still without a cached message
// afterwards was refused and the client already has its answer.
QELError QELProxyPOP3RetrieveMessage(QELProxyPOP3Context* pop3, u32 number);
// Sends an entry's cached message (whole, or its header block and `lines`
// lines) to the client as one flushed answer.
QELError QELProxyPOP3ServeMessage(QELProxyPOP3Context* pop3,
                                  const QELProxyPOP3MessageEntry& entry, i64 lines);
