#include "journal/node_store.h"

#include <algorithm>

namespace journal {

namespace {

bool HasData(u32 tag)
{
    switch (tag) {
    case kQELDBG_Tag_Text:
    case kQELDBG_Tag_CountedText:
    case kQELDBG_Tag_Note:
    case kQELDBG_Tag_Message:
    case kQELDBG_Tag_Bytes:
    case kQELDBG_Tag_Flag:
        return true;
    default:
        return false;
    }
}

} // namespace

Value MakeValue(const QELDBG_Op& op)
{
    Value value;
    value.tag = op.tag;
    if (op.label != nullptr)
        value.label = op.label;
    value.number = op.number;
    if (HasData(op.tag) && op.data != nullptr) {
        value.length = op.length;
        const u32 kept = std::min(op.length, kMaxValueBytes);
        value.data.assign(static_cast<const char*>(op.data), kept);
    }
    return value;
}

NodeStore::NodeStore(QELDBG_NodeID root) : mRoot(root)
{
    Node node;
    node.id = root;
    node.name = "root";
    mNodes.emplace(root, std::move(node));
}

Node* NodeStore::FindMutable(QELDBG_NodeID id)
{
    auto found = mNodes.find(id);
    return found == mNodes.end() ? nullptr : &found->second;
}

const Node* NodeStore::Find(QELDBG_NodeID id) const
{
    auto found = mNodes.find(id);
    return found == mNodes.end() ? nullptr : &found->second;
}

void NodeStore::RemoveSubtree(QELDBG_NodeID id)
{
    Node* node = FindMutable(id);
    if (node == nullptr || id == mRoot)
        return;
    // Children first, without recursion: a deep tree must not exhaust the stack.
    std::vector<QELDBG_NodeID> doomed{id};
    for (size_t i = 0; i < doomed.size(); ++i)
        if (const Node* n = Find(doomed[i]))
            doomed.insert(doomed.end(), n->children.begin(), n->children.end());
    if (Node* parent = FindMutable(node->parent)) {
        auto& siblings = parent->children;
        auto at = std::find(siblings.begin(), siblings.end(), id);
        if (at != siblings.end())
            siblings.erase(at);
    }
    for (QELDBG_NodeID gone : doomed) {
        auto found = mNodes.find(gone);
        if (found == mNodes.end())
            continue;
        mOrder.erase(found->second.age);
        mNodes.erase(found);
        ++mEvicted;
    }
}

bool NodeStore::MakeRoom()
{
    // The root counts as one node of the bound.
    while (mNodes.size() >= std::max<u32>(mMaxNodes, 2)) {
        auto oldest = std::find_if(mOrder.begin(), mOrder.end(), [this](QELDBG_NodeID id) {
            return mNodes.at(id).ended;
        });
        if (oldest == mOrder.end())
            return false;
        RemoveSubtree(*oldest);
    }
    return true;
}

bool NodeStore::Add(QELDBG_NodeID id, QELDBG_NodeID parent, std::string_view name)
{
    if (id == 0 || mNodes.count(id) != 0)
        return false;
    if (!MakeRoom()) {
        ++mRefused;
        return false;
    }
    Node* parentNode = FindMutable(parent);
    if (parentNode == nullptr)
        parentNode = FindMutable(mRoot);
    parentNode->children.push_back(id);
    Node node;
    node.id = id;
    node.parent = parentNode->id;
    node.name = name;
    node.age = mOrder.insert(mOrder.end(), id);
    mNodes.emplace(id, std::move(node));
    return true;
}

bool NodeStore::AddValue(QELDBG_NodeID id, const QELDBG_Op& op)
{
    Node* node = FindMutable(id);
    if (node == nullptr)
        return false;
    if (node->values.size() >= kMaxValuesPerNode)
        ++node->droppedValues;
    else
        node->values.push_back(MakeValue(op));
    return true;
}

bool NodeStore::End(QELDBG_NodeID id)
{
    Node* node = FindMutable(id);
    if (node == nullptr || id == mRoot)
        return false;
    node->ended = true;
    return true;
}

void NodeStore::CopySubtree(const NodeStore& from, QELDBG_NodeID id, QELDBG_NodeID parent)
{
    std::vector<std::pair<QELDBG_NodeID, QELDBG_NodeID>> pending{{id, parent}};
    while (!pending.empty()) {
        auto [next, under] = pending.back();
        pending.pop_back();
        const Node* source = from.Find(next);
        if (source == nullptr || !Add(next, under, source->name))
            continue;
        Node* copy = FindMutable(next);
        copy->values = source->values;
        copy->droppedValues = source->droppedValues;
        copy->ended = source->ended;
        for (auto child = source->children.rbegin(); child != source->children.rend(); ++child)
            pending.emplace_back(*child, next);
    }
}

void NodeStore::Clear()
{
    Node& root = mNodes.at(mRoot);
    const auto children = root.children;
    for (QELDBG_NodeID child : children)
        RemoveSubtree(child);
}

} // namespace journal
