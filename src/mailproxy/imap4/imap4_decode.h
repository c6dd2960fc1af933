// Decoding a message the classic IMAP4 proxy downloaded whole: the host's
// say, the mail library's processing, and the classic cache that keeps the
// result under the message's UID.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

struct QELProxyMailCacheMessage;

// What the answer is built from once decoding ran: a read-locked cached
// message, or, without a server identity or when the cache refused it, the
// decoded bytes held for this response only. Neither: nothing to answer.
struct QELProxyIMAP4Decoded {
    QELProxyMailCacheMessage* cached = nullptr;
    u8* held = nullptr; // standard allocator
    u32 heldLength = 0;
    bool plain = false;   // processing changed nothing: answer the server's own value
    bool stopped = false; // the client has its "* NO" line, or the host blocked it

    QELProxyIMAP4Decoded() = default;
    ~QELProxyIMAP4Decoded();
    QELProxyIMAP4Decoded(const QELProxyIMAP4Decoded&) = delete;
    QELProxyIMAP4Decoded& operator=(const QELProxyIMAP4Decoded&) = delete;

    const u8* Data() const;
    u32 Length() const;
    bool Holds() const { return cached != nullptr || held != nullptr; }
};

// The cached message of `uid` in the selected mailbox, read-locked into
// `out`; nothing without a server identity or a selected mailbox.
void QELProxyIMAP4LookUpDecoded(QELProxyIMAP4Context* imap, u32 uid, QELProxyIMAP4Decoded* out);

// Decodes `length` bytes of the message `record` names. A message whose
// processing changes nothing loses its encoded mark and is `plain`. An error
// fails the response.
QELError QELProxyIMAP4DecodeMessage(QELProxyIMAP4Context* imap,
                                    QELProxyIMAP4MailboxMessage* record, const u8* bytes,
                                    u32 length, QELProxyIMAP4Decoded* out);

// Raises the MessageHeaders event for a header block or whole message the
// server sent; -12569 from the host is ignored.
QELError QELProxyIMAP4RaiseMessageHeaders(QELProxyIMAP4Context* imap, const u8* bytes,
                                          u32 length);
