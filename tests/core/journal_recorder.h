// Loads the journal library for a test and records every journal operation
// the proxy makes, as a tree the test can query.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/journal/journal.h"

struct JournalValue {
    u32 tag;
    std::string label;
    i64 number;
    std::string data;
};

struct JournalRecord {
    std::string name;
    u64 parent = 0;
    std::vector<JournalValue> values;
    std::vector<u64> children;
    bool ended = false;

    const JournalValue* Find(const std::string& label) const
    {
        for (const JournalValue& value : values)
            if (value.label == label)
                return &value;
        return nullptr;
    }
    i64 Integer(const std::string& label) const
    {
        const JournalValue* value = Find(label);
        return value != nullptr ? value->number : -999999;
    }
    std::string Text(const std::string& label) const
    {
        const JournalValue* value = Find(label);
        return value != nullptr ? value->data : "<none>";
    }
    // The data of the first value with `tag` (bytes, notes).
    std::string Data(u32 tag) const
    {
        for (const JournalValue& value : values)
            if (value.tag == tag)
                return value.data;
        return "<none>";
    }
};

class JournalRecorder {
public:
    // Sets the library path and starts the journal; false when it did not load.
    bool Start(const char* path = QEL_TEST_JOURNAL_LIBRARY)
    {
        if (QELProxyLibSetDebugJournalPath(path) != kQELError_NoErr ||
            QELDBG_Init("proxylib") != kQELError_NoErr)
            return false;
        const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
        procs->InsertProcessor(procs->GetMulchSession(), procs->InitProcessor(&Record, this));
        return true;
    }
    // Records from the journal the library loaded itself; false without one.
    bool Attach()
    {
        const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
        if (procs == nullptr)
            return false;
        procs->InsertProcessor(procs->GetMulchSession(), procs->InitProcessor(&Record, this));
        return true;
    }
    void Stop()
    {
        QELDBG_Cleanup();
        QELProxyLibSetDebugJournalPath(nullptr);
    }

    const std::map<u64, JournalRecord>& Nodes() const { return mNodes; }
    // True when any value of any node holds `text`.
    bool Holds(const std::string& text) const
    {
        for (const auto& [id, node] : mNodes)
            for (const JournalValue& value : node.values)
                if (value.data.find(text) != std::string::npos)
                    return true;
        return false;
    }
    const JournalRecord& Node(u64 id) const { return mNodes.at(id); }

    // Ids of the nodes named `name`, in creation order.
    std::vector<u64> Named(const std::string& name) const
    {
        std::vector<u64> ids;
        for (u64 id : mOrder)
            if (mNodes.at(id).name == name)
                ids.push_back(id);
        return ids;
    }
    // The children of `id` named `name`.
    std::vector<u64> Children(u64 id, const std::string& name) const
    {
        std::vector<u64> ids;
        for (u64 child : mNodes.at(id).children)
            if (mNodes.at(child).name == name)
                ids.push_back(child);
        return ids;
    }

private:
    static void Record(const QELDBG_Op* op, void* user)
    {
        auto* self = static_cast<JournalRecorder*>(user);
        if (op->kind == kQELDBG_Op_NewNode) {
            JournalRecord& node = self->mNodes[op->node];
            node.name = op->name;
            node.parent = op->parent;
            self->mOrder.push_back(op->node);
            auto parent = self->mNodes.find(op->parent);
            if (parent != self->mNodes.end())
                parent->second.children.push_back(op->node);
            return;
        }
        auto found = self->mNodes.find(op->node);
        if (found == self->mNodes.end())
            return;
        if (op->kind == kQELDBG_Op_EndNode) {
            found->second.ended = true;
            return;
        }
        JournalValue value{op->tag, op->label != nullptr ? op->label : "", op->number, ""};
        if (op->data != nullptr)
            value.data.assign(static_cast<const char*>(op->data), op->length);
        found->second.values.push_back(value);
    }

    std::map<u64, JournalRecord> mNodes;
    std::vector<u64> mOrder;
};
