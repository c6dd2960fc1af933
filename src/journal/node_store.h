// The tree of one journal session: nodes with their values, bounded in node
// count and in bytes per value. Not locked: the session guards it.
#pragma once

#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "QELdyndebug.h"

namespace journal {

// Longest text or byte value kept; longer ones keep their start and length.
constexpr u32 kMaxValueBytes = 4096;
// Values kept per node; later ones are counted, not kept.
constexpr size_t kMaxValuesPerNode = 256;
constexpr u32 kDefaultMaxNodes = 20000;

struct Value {
    u32 tag = 0;
    std::string label;
    i64 number = 0;
    std::string data;   // at most kMaxValueBytes
    u32 length = 0;     // the length given, which may exceed data.size()
};

struct Node {
    QELDBG_NodeID id = 0;
    QELDBG_NodeID parent = 0;
    std::string name;
    std::vector<Value> values;
    u32 droppedValues = 0;
    std::deque<QELDBG_NodeID> children;
    bool ended = false;
    std::list<QELDBG_NodeID>::iterator age; // position in the creation order
};

class NodeStore {
public:
    explicit NodeStore(QELDBG_NodeID root);

    QELDBG_NodeID Root() const { return mRoot; }
    size_t Count() const { return mNodes.size(); }
    u64 Evicted() const { return mEvicted; }
    u64 Refused() const { return mRefused; }
    void SetMaxNodes(u32 maxNodes) { mMaxNodes = maxNodes; }
    u32 MaxNodes() const { return mMaxNodes; }

    // Adds a node under `parent` (the root when it is 0 or unknown). When the
    // store is full the oldest finished subtree goes first; when nothing is
    // finished the node is not kept. False when it was not kept.
    bool Add(QELDBG_NodeID id, QELDBG_NodeID parent, std::string_view name);
    // Adds a value to a kept node; false for an unknown node.
    bool AddValue(QELDBG_NodeID id, const QELDBG_Op& op);
    // Marks a node finished; false for an unknown node.
    bool End(QELDBG_NodeID id);

    const Node* Find(QELDBG_NodeID id) const;
    // Copies the subtree at `id` of `from` into this store, under `parent`.
    void CopySubtree(const NodeStore& from, QELDBG_NodeID id, QELDBG_NodeID parent);
    // Removes every node but the root.
    void Clear();

private:
    Node* FindMutable(QELDBG_NodeID id);
    bool MakeRoom();
    void RemoveSubtree(QELDBG_NodeID id);

    QELDBG_NodeID mRoot;
    u32 mMaxNodes = kDefaultMaxNodes;
    u64 mEvicted = 0;
    u64 mRefused = 0;
    std::unordered_map<QELDBG_NodeID, Node> mNodes;
    std::list<QELDBG_NodeID> mOrder; // creation order, oldest first (root excluded)
};

// The value an operation describes, cut to kMaxValueBytes.
Value MakeValue(const QELDBG_Op& op);

} // namespace journal
