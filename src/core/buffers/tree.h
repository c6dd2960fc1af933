// QELProxyTree: an AVL tree of opaque data pointers. Order and equality come
// from a comparison callback given with each call; entries are released only
// through the caller's delete callback. The tree takes no lock: its owner
// guards it.
#pragma once

#include "QELtypes.h"

struct QELProxyTree {
    void* data;
    QELProxyTree* left;
    QELProxyTree* right;
    i16 balance; // -1 left subtree higher, 0 equal, +1 right subtree higher
};

using QELProxyTreeCompareProc = int (*)(void* a, void* b);
using QELProxyTreeDeleteProc = void (*)(void* data);
using QELProxyTreeVisitProc = bool (*)(void* data, void* arg);

void QELProxyTreeInit(QELProxyTree** root);

// Inserts data, calling cmp(new data, node data). An equal entry is replaced
// after del (when given) was called on the old data. Returns data, or null
// when no node could be allocated (the tree is then unchanged).
void* QELProxyTreeAdd(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* data,
                      QELProxyTreeDeleteProc del);

// The data of the node for which cmp(key, node data) is 0, or null.
void* QELProxyTreeSearch(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* key);

// Removes the node for which cmp(node data, key) is 0 (note the argument
// order), calling del (when given) once on its data. True when one was removed.
bool QELProxyTreeDelete(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* key,
                        QELProxyTreeDeleteProc del);

// The smallest entry's data, or null for an empty tree. Takes the root itself.
void* QELProxyTreeGetFirst(QELProxyTree* root);

// In-order walk; false as soon as a visit returns false, else true.
bool QELProxyTreeTraverse(QELProxyTree** root, QELProxyTreeVisitProc visit, void* arg);

u32 QELProxyTreeCountNodes(QELProxyTree** root);

// Frees every node in post-order, calling del (when given) on each entry
// first, and empties the tree.
void QELProxyTreeCleanup(QELProxyTree** root, QELProxyTreeDeleteProc del);
