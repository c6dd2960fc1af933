#include "core/buffers/tree.h"

#include <cstdlib>

// Insertion and deletion recurse along one path and report to the caller
// whether the subtree's height changed, which decides the rebalancing.

namespace {

struct Insertion {
    QELProxyTreeCompareProc cmp;
    void* data;
    QELProxyTreeDeleteProc del;
    bool failed;
};

struct Removal {
    QELProxyTreeCompareProc cmp;
    void* key;
    QELProxyTreeDeleteProc del;
    bool removed;
};

void sRotateRight(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    QELProxyTree* b = a->left;
    a->left = b->right;
    b->right = a;
    *link = b;
}

void sRotateLeft(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    QELProxyTree* b = a->right;
    a->right = b->left;
    b->left = a;
    *link = b;
}

// Double rotation through the left child's right child; the grandchild
// becomes the subtree root with balance 0.
void sRotateLeftRight(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    QELProxyTree* b = a->left;
    QELProxyTree* c = b->right;
    b->right = c->left;
    a->left = c->right;
    c->left = b;
    c->right = a;
    a->balance = c->balance == -1 ? 1 : 0;
    b->balance = c->balance == 1 ? -1 : 0;
    c->balance = 0;
    *link = c;
}

void sRotateRightLeft(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    QELProxyTree* b = a->right;
    QELProxyTree* c = b->left;
    b->left = c->right;
    a->right = c->left;
    c->right = b;
    c->left = a;
    a->balance = c->balance == 1 ? -1 : 0;
    b->balance = c->balance == -1 ? 1 : 0;
    c->balance = 0;
    *link = c;
}

// The left subtree of *link grew by one level; true when *link grew too.
bool sLeftGrew(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    if (a->balance == 1) {
        a->balance = 0;
        return false;
    }
    if (a->balance == 0) {
        a->balance = -1;
        return true;
    }
    if (a->left->balance == -1) {
        sRotateRight(link);
        a->balance = 0;
        (*link)->balance = 0;
    } else {
        sRotateLeftRight(link);
    }
    return false;
}

bool sRightGrew(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    if (a->balance == -1) {
        a->balance = 0;
        return false;
    }
    if (a->balance == 0) {
        a->balance = 1;
        return true;
    }
    if (a->right->balance == 1) {
        sRotateLeft(link);
        a->balance = 0;
        (*link)->balance = 0;
    } else {
        sRotateRightLeft(link);
    }
    return false;
}

// True when the subtree at *link grew in height.
bool sInsert(QELProxyTree** link, Insertion& op)
{
    QELProxyTree* node = *link;
    if (!node) {
        node = static_cast<QELProxyTree*>(std::malloc(sizeof *node));
        if (!node) {
            op.failed = true;
            return false;
        }
        *node = {op.data, nullptr, nullptr, 0};
        *link = node;
        return true;
    }
    const int order = op.cmp(op.data, node->data);
    if (order == 0) {
        // Re-adding the very same pointer must not release what we keep.
        if (op.del && node->data != op.data)
            op.del(node->data);
        node->data = op.data;
        return false;
    }
    if (order < 0)
        return sInsert(&node->left, op) && sLeftGrew(link);
    return sInsert(&node->right, op) && sRightGrew(link);
}

// The left subtree of *link lost one level; true when *link shrank too.
bool sLeftShrank(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    if (a->balance == -1) {
        a->balance = 0;
        return true;
    }
    if (a->balance == 0) {
        a->balance = 1;
        return false;
    }
    QELProxyTree* b = a->right;
    if (b->balance == 0) {
        sRotateLeft(link);
        a->balance = 1;
        b->balance = -1;
        return false;
    }
    if (b->balance == 1) {
        sRotateLeft(link);
        a->balance = 0;
        b->balance = 0;
        return true;
    }
    sRotateRightLeft(link);
    return true;
}

bool sRightShrank(QELProxyTree** link)
{
    QELProxyTree* a = *link;
    if (a->balance == 1) {
        a->balance = 0;
        return true;
    }
    if (a->balance == 0) {
        a->balance = -1;
        return false;
    }
    QELProxyTree* b = a->left;
    if (b->balance == 0) {
        sRotateRight(link);
        a->balance = -1;
        b->balance = 1;
        return false;
    }
    if (b->balance == -1) {
        sRotateRight(link);
        a->balance = 0;
        b->balance = 0;
        return true;
    }
    sRotateLeftRight(link);
    return true;
}

// Unlinks the rightmost node of the subtree at *link, handing out its data;
// true when the subtree shrank.
bool sTakeRightmost(QELProxyTree** link, void** data)
{
    QELProxyTree* node = *link;
    if (node->right)
        return sTakeRightmost(&node->right, data) && sRightShrank(link);
    *data = node->data;
    *link = node->left;
    std::free(node);
    return true;
}

bool sRemove(QELProxyTree** link, Removal& op)
{
    QELProxyTree* node = *link;
    if (!node)
        return false;
    const int order = op.cmp(node->data, op.key);
    if (order > 0)
        return sRemove(&node->left, op) && sLeftShrank(link);
    if (order < 0)
        return sRemove(&node->right, op) && sRightShrank(link);

    op.removed = true;
    if (op.del)
        op.del(node->data);
    if (!node->right || !node->left) {
        *link = node->right ? node->right : node->left;
        std::free(node);
        return true;
    }
    return sTakeRightmost(&node->left, &node->data) && sLeftShrank(link);
}

bool sTraverse(QELProxyTree* node, QELProxyTreeVisitProc visit, void* arg)
{
    if (!node)
        return true;
    return sTraverse(node->left, visit, arg) && visit(node->data, arg) &&
           sTraverse(node->right, visit, arg);
}

void sCleanup(QELProxyTree* node, QELProxyTreeDeleteProc del)
{
    if (!node)
        return;
    sCleanup(node->left, del);
    sCleanup(node->right, del);
    if (del)
        del(node->data);
    std::free(node);
}

bool sCountOne(void*, void* arg)
{
    ++*static_cast<u32*>(arg);
    return true;
}

} // namespace

void QELProxyTreeInit(QELProxyTree** root)
{
    if (root)
        *root = nullptr;
}

void* QELProxyTreeAdd(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* data,
                      QELProxyTreeDeleteProc del)
{
    if (!root || !cmp)
        return nullptr;
    Insertion op{cmp, data, del, false};
    sInsert(root, op);
    return op.failed ? nullptr : data;
}

void* QELProxyTreeSearch(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* key)
{
    if (!root || !cmp)
        return nullptr;
    for (QELProxyTree* node = *root; node;) {
        const int order = cmp(key, node->data);
        if (order == 0)
            return node->data;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

bool QELProxyTreeDelete(QELProxyTree** root, QELProxyTreeCompareProc cmp, void* key,
                        QELProxyTreeDeleteProc del)
{
    if (!root || !cmp)
        return false;
    Removal op{cmp, key, del, false};
    sRemove(root, op);
    return op.removed;
}

void* QELProxyTreeGetFirst(QELProxyTree* root)
{
    if (!root)
        return nullptr;
    while (root->left)
        root = root->left;
    return root->data;
}

bool QELProxyTreeTraverse(QELProxyTree** root, QELProxyTreeVisitProc visit, void* arg)
{
    if (!root || !visit)
        return true;
    return sTraverse(*root, visit, arg);
}

u32 QELProxyTreeCountNodes(QELProxyTree** root)
{
    u32 count = 0;
    QELProxyTreeTraverse(root, sCountOne, &count);
    return count;
}

void QELProxyTreeCleanup(QELProxyTree** root, QELProxyTreeDeleteProc del)
{
    if (!root)
        return;
    sCleanup(*root, del);
    *root = nullptr;
}
