// The proxy's own SEARCH commands that tell which messages of the selected
// mailbox are encrypted or signed, without downloading them: a header pass
// for the product's headers and a body pass for the markers of OpenPGP and
// S/MIME content. Only the connection's thread runs a pass.
#pragma once

#include <string>

#include "mailproxy/imap4/imap4_context.h"

struct QELProxyTree;

enum QELProxyIMAP4SearchStrategy : u8 {
    kQELProxyIMAP4Search_Header = 0,
    kQELProxyIMAP4Search_Body = 1,
};

// The neighbour search of a header pass.
struct SpeculativeSearchInfo {
    QELProxyIMAP4Context* context;
    QELProxyTree** speculative;
    u32 wanted;
    u32 lowest;
    u32 highest;
    QELProxyIMAP4SearchStrategy strategy;
};

// Marking the records of a searched set.
struct QELProxyIMAP4SetIDMapToCheckedInfo {
    QELProxyIMAP4Context* context;
    u8 headerPass;
    u8 bodyPass;
    u8 failed;
};

// The criteria of a pass by the tuning options `header-query` and
// `search-encoded`. May throw std::bad_alloc.
std::string QELProxyIMAP4SearchCriteria(QELProxyIMAP4SearchStrategy strategy);

// One pass over the `count` numbers of `set`: the numbers of `set` the
// server found are added to `hits`, and each searched record is marked
// checked by the pass's kind (found ones encoded). With `speculative`
// unchecked neighbours are searched with them. A search the server refused
// or that failed makes every number of `set` a hit, `type` OK and `failed`
// 1, and is no failure of the pass. `type` and `line` get the tagged reply.
QELError QELProxyIMAP4SearchForEncodedMessages(QELProxyIMAP4Context* imap, QELProxyTree** set,
                                               u32 count, QELProxyTree** hits, u8* type,
                                               QELProxyMailMatch* line, u8 speculative,
                                               u8* failed, QELProxyIMAP4SearchStrategy strategy);

// Adds `index` to the neighbours when its record is not yet checked by the
// pass's kind and its size (or the guess) still fits in the byte budget.
u8 QELProxyIMAP4ConsiderMessageForSpeculativeFetch(QELProxyIMAP4Context* imap,
                                                   QELProxyTree** speculative, u32 index,
                                                   u32* bytes, QELProxyIMAP4SearchStrategy strategy);

// Visitors: the lowest and highest number of a set (`arg` a
// SpeculativeSearchInfo), and the marking of a searched record (`arg` a
// QELProxyIMAP4SetIDMapToCheckedInfo).
bool QELProxyIMAP4SpeculativeSearchProc(void* data, void* arg);
bool QELProxyIMAP4SetIDMapToCheckedTraverse(void* data, void* arg);

// Stores a copy of extra criteria that every pass adds with OR; -12000
// without a context or for criteria holding CR or LF (the old ones stay),
// -11999 and none when no criteria are given or the copy fails.
QELError QELProxyIMAP4SetAdditionalSEARCHCriteriaForProcessing(QELProxyContext* context,
                                                              const char* criteria);
