// The host's own delivery of a message inside the DATA protocol event (also
// the pass-through of a message the host failed on): a fresh transaction
// toward the server with the envelope and bytes the host chose.
#pragma once

#include <functional>

#include "mailproxy/smtp/smtp_context.h"

// The envelope of one host delivery. Null recipients or a count of 0 stand
// for all the info's recipients; null entries are skipped.
struct QELProxySMTPHostEnvelope {
    const QELProxySMTPRecipient* const* recipients;
    u32 count;
    const u8* from;
    u32 fromLength;
    const u8* parameters;
    u32 parametersLength;
};

// Appends the message's bytes after the proxy's header lines.
using QELProxySMTPMessageWriter = std::function<QELError(QELIOVec* vector)>;

// Appends a copy of the message's bytes (none for an empty message).
QELError QELProxySMTPAppendMessageCopy(QELIOVec* vector, const void* bytes, u32 length);

// False when the text could add a command line to the server session.
bool QELProxySMTPIsSafeEnvelopeText(const u8* text, u32 length);

// RSET, MAIL, the RCPTs and DATA; `reply` gets the server's last reply (kept
// in the context's `replies` until the transaction ends), raised as the
// reply protocol event first. The envelope is checked before anything is
// sent (-12000). Sets `hostHandled`, and the info's `sent` on a 2xx reply.
QELError QELProxySMTPHostDeliver(QELProxySMTPContext* smtp, QELProxyProtocol_SMTP_DATA_Info* info,
                                 const QELProxySMTPHostEnvelope& envelope,
                                 const QELProxySMTPMessageWriter& write, const char** reply);
