// The record behind a "%Nh" item of an IMAP line match, and the handler that
// reads a literal whose announcement group N is: the line matcher only ever
// sees one line, the handler takes in the literal's bytes and moves the
// match's end past them, so the items after it go on behind the literal.
#pragma once

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"
#include "imap/session/imap_context.h"

struct QELProxyNewIMAP4MatchCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyNewIMAP4Context* context;
    u8 channel;          // where the data comes from: 1 the client, 3 the server
    const char* tag;     // the tag of the command being relayed
    u32 tagLength;
    u8 relay;            // pass what was read on to the other side
    QELProxyMailMatch* out; // what the handler read (may be null)
};

// Stores the arguments in this order; returns the record.
QELProxyNewIMAP4MatchCallback* QELProxyNewIMAP4MatchCallbackInit(
    QELProxyNewIMAP4MatchCallback* record, QELProxyRegMatchHandlerProc handler,
    QELProxyNewIMAP4Context* context, u8 channel, const char* tag, u32 tagLength, u8 relay,
    QELProxyMailMatch* out);

// Nothing when group N took no part. Otherwise the group must end the match
// (-12000). A client literal waits first for the server's go-ahead: the
// server's lines up to its continuation request are relayed to the client,
// and a tagged reply instead gives -12594. The count must fit the read
// window (else the session ends, -11998: the bytes may already be on their
// way). Then the bytes are read, `out` covers them, the match's end moves
// past them, and with `relay` they are queued, unflushed, for the other side.
QELError QELProxyNewIMAP4LiteralRegMatchHandler(void* source, u32 nmatch, QELRegMatch* pairs,
                                                u32 group, const char* spec, va_list args,
                                                void* record);
