// Sets of message sequence numbers of the classic IMAP4 proxy: balanced trees
// of allocated numbers, the visitors that copy, subtract and split them, and
// their IMAP sequence-set text. Owned by the code that builds them; only the
// connection's thread touches them.
#pragma once

#include "QELproxy.h"
#include "core/buffers/tree.h"

// One node's data: a message sequence number, allocated with malloc.
struct QELProxyIMAP4IDMapNode {
    u32 number;
};

// Unsigned order of two nodes.
int QELProxyIMAP4IDMapCompare(void* a, void* b);
// Frees one node's data (the standard allocator).
void QELProxyIMAP4IDMapDelete(void* data);

// Adds `number` (a second add keeps one node); -11999 without memory, the
// set unchanged.
QELError QELProxyIMAP4IDMapAdd(QELProxyTree** set, u32 number);
bool QELProxyIMAP4IDMapContains(QELProxyTree** set, u32 number);
// True when the number was in the set.
bool QELProxyIMAP4IDMapRemove(QELProxyTree** set, u32 number);
// Frees every node; the set is then empty.
void QELProxyIMAP4IDMapFree(QELProxyTree** set);

// Visitors for QELProxyTreeTraverse. Add: `arg` is the destination set
// (QELProxyTree**); each number is copied into it, false when a copy cannot
// be allocated. Subtract: `arg` is the set each visited number is deleted
// from.
bool QELProxyIMAP4AddIDMapTraverse(void* data, void* arg);
bool QELProxyIMAP4SubtractIDMapTraverse(void* data, void* arg);

// The state of moving the `left` smallest numbers of `source` into the empty
// `destination`: the split visitor (over the source) copies numbers until
// none is left; the cleanup visitor (over the destination, `left` set
// again) deletes each copied number from the source.
struct QELProxyIMAP4SplitIDMapInfo {
    QELProxyTree** source;
    QELProxyTree** destination;
    u32 left;
    u8 moved;        // something was copied
    QELError result; // the first failure
};
bool QELProxyIMAP4SplitTraversalProc(void* data, void* arg);
bool QELProxyIMAP4SplitCleanupTraversalProc(void* data, void* arg);
// Both passes: the `n` smallest numbers of `source` move into `destination`
// (emptied first). -11999 without memory, with the source unchanged and the
// destination empty.
QELError QELProxyIMAP4SplitIDMap(QELProxyTree** source, QELProxyTree** destination, u32 n);

// The sequence-set text of a set: runs "first:last", single numbers alone,
// joined by ",". The text grows in a buffer that knows its length, so a set
// of scattered numbers is written in linear time.
struct QELProxyIMAP4IDMapToSequenceSetInfo {
    u32 runLength;
    u32 runStart; // 0: no run yet
    char* text;   // malloc'ed, NUL-terminated
    size_t length;
    size_t capacity;
    QELError result; // the first failure
};
// `text` gets the set's text (malloc'ed, NUL-terminated; the caller frees
// it), none for an empty set (0). A failed append frees the text, leaves
// none and returns the failure.
QELError QELProxyIMAP4IDMapToSequenceSet(QELProxyTree** set, char** text);

// With the debug journal loaded and a parent node: the set's sequence-set
// text as the parent's text value "set". Nothing otherwise.
void QELDBG_MessageSet(u64 parent, QELProxyTree** set);
// A node "QELProxyTree" under `parent` with the text "name" and a note
// listing every number in order, each followed by a blank; returns it. 0 and
// nothing for a 0 parent or a null map (an empty set's root).
u64 QELDBG_QELProxyIMAP4IDMap(u64 parent, const QELProxyTree* map, const char* name);
