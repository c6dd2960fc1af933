// Handler records for "%Nh" items of a client line match: they run when
// group N took part, so one chain of records can relay a whole command
// (the mail layer's read-line and send records supply the other links).
// Each record begins with its handler; the Init functions store their
// arguments in order and return the record.
#pragma once

#include "core/buffers/pattern_match.h"
#include "imap/grammar/imap_kinds.h"
#include "imap/session/imap_context.h"
#include "imap/session/match_callback.h"

// Reads the server's replies to the command `tag` up to its tagged one
// (relayed when `relayTagged`; a continuation request is answered "*" when
// `cancelContinuation`, else it ends the reading): for the group that ends
// a relayed command.
struct QELProxyNewIMAP4MatchResponseCallback {
    QELProxyRegMatchHandlerProc handler;
    QELProxyNewIMAP4Context* context;
    const u8* tag;
    u32 tagLength;
    u8 relayTagged;
    u8 cancelContinuation;
    QELProxy::EResponseType* type; // may be null
    QELProxyMailMatch* line;       // the final line; may be null
};

// Chooses one of two records by comparing `length` bytes of a and b.
struct QELProxyNewIMAP4BinaryPredicate {
    QELProxyRegMatchHandlerProc handler;
    const void* a;
    const void* b;
    u32 length;
    void* equal; // a handler record, or null
    void* other; // a handler record, or null
};

QELProxyNewIMAP4MatchResponseCallback* QELProxyNewIMAP4MatchResponseCallbackInit(
    QELProxyNewIMAP4MatchResponseCallback* record, QELProxyRegMatchHandlerProc handler,
    QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength, u8 relayTagged,
    u8 cancelContinuation, QELProxy::EResponseType* type, QELProxyMailMatch* line);
QELProxyNewIMAP4BinaryPredicate* QELProxyNewIMAP4BinaryPredicateInit(
    QELProxyNewIMAP4BinaryPredicate* record, QELProxyRegMatchHandlerProc handler, const void* a,
    const void* b, u32 length, void* equal, void* other);

// The handlers. Group N must end the whole match (-12000 otherwise); a group
// that took no part does nothing. No exception leaves them.
QELError QELProxyNewIMAP4ResponseRegMatchHandler(void* source, u32 nmatch, QELRegMatch* pairs,
                                                 u32 group, const char* spec, va_list args,
                                                 void* record);
// One SASL step after the line so far (group N ends the match), on a
// QELProxyNewIMAP4MatchCallback record: the server's challenge goes to the
// client, the client's answer ("*", Base64 or nothing; its CRLF stays) is
// read into the record's out match and, with relay, sent to the server. The
// match's end moves past the answer. -12594 when the server ended the
// exchange with its tagged reply (relayed to the client).
QELError QELProxyNewIMAP4ChallengeAndResponseRegMatchHandler(void* source, u32 nmatch,
                                                             QELRegMatch* pairs, u32 group,
                                                             const char* spec, va_list args,
                                                             void* record);
// Calls the chosen record's handler with the same arguments; nothing when
// the choice is null. Both pointers must be set for "equal".
QELError QELProxyNewIMAP4MemCmpPredicateRegMatchHandler(void* source, u32 nmatch,
                                                        QELRegMatch* pairs, u32 group,
                                                        const char* spec, va_list args,
                                                        void* record);
