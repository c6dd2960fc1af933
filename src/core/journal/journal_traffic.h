// Traffic bytes in the debug journal, without secrets or decrypted content.
//
// The read and write dumps hand every buffer to QELDBG_AddTraffic, which
// withholds, as "<N bytes withheld>":
// - everything written to the client (it may be decrypted mail: only its
//   size is kept);
// - spans that the code raising the event marked as secret with
//   QELProxyJournalMarkSecret (the same spans it gives the logging's
//   redaction);
// - in traffic from the client and to the server, what the line classifier
//   of core/text/traffic_guard.h flags (credential arguments, SASL
//   exchanges, credential literals, an unfinished line that may still turn
//   out to be one, the rest of a line whose first words cannot be read),
//   with one classifier state per thread.
#pragma once

#include <string>

#include "QELproxy.h"

struct QELProxyContext;

// Marks [begin, begin + length) as a secret for the journal dumps of the
// calling thread until QELProxyJournalClearSecrets (which the dispatcher
// calls after each event).
void QELProxyJournalMarkSecret(const void* begin, u32 length);
void QELProxyJournalClearSecrets();

// Forgets what the calling thread saw of earlier traffic (a new connection
// starts: the event dumper calls it at stream-begin).
void QELProxyJournalResetTraffic();

// The bytes as the journal may keep them; `direction` is the event's
// (1 from client, 2 to client, 3 from server, 4 to server).
std::string QELProxyJournalRedactTraffic(const QELProxyContext* context, u8 direction,
                                         const u8* bytes, u32 length);

// A "buff" node under `parent` with the integer "len" (the real length) and
// the redacted bytes; returns it (0 without journal or parent).
u64 QELDBG_AddTraffic(u64 parent, const QELProxyContext* context, u8 direction, const u8* bytes,
                      u32 length);
