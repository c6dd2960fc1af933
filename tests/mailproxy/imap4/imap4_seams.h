// Control of the classic IMAP4 proxy's test seams
// (mailproxy/imap4/imap4_test_seams.h) and of the message cache's observer
// of mailbox changes (mailproxy/cache/cache_test_seams.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QELtypes.h"

struct QELProxyIMAP4Context;
struct QELProxyIMAP4FetchSpans;

namespace imap4test {

// Pattern `number` (1 to 54) is compiled from `text` instead of its own; 0
// or a null text puts every pattern back.
void ReplacePatternText(u32 number, const char* text);

// Handles each untagged "* n FETCH (" response instead of the proxy; null
// puts the proxy's own handling back.
using FETCHResponse = std::function<QELError(QELProxyIMAP4Context*, u32 number, bool* relay)>;
void ReplaceFETCHResponse(FETCHResponse handler);

// Answers a message from its decrypted form instead of the proxy (which
// cannot yet); null puts the proxy's own back.
using AnswerDecoded =
    std::function<QELError(QELProxyIMAP4Context*, u32 number, const QELProxyIMAP4FetchSpans*)>;
void ReplaceAnswerDecoded(AnswerDecoded handler);

// The message cache's mailbox changes seen since the last call: each its
// failure label's last word ("delete2", "validity1") and the mailbox name.
struct CacheChange {
    std::string operation;
    std::string mailbox;
};
std::vector<CacheChange> TakeCacheChanges();

// Puts every seam back.
void ResetSeams();

} // namespace imap4test
