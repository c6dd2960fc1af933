// A started journal library for each test, and a processor that records
// every operation of the default session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QELdyndebug.h"

struct RecordedOp {
    u32 kind;
    QELDBG_NodeID node;
    QELDBG_NodeID parent;
    std::string name;
    u32 tag;
    std::string label;
    i64 number;
    std::string data;
};

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bQELDBG_Init("test"), kQELError_NoErr);
        session = bQELDBG_GetMulchSession();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(bQELDBG_InsertProcessor(session, bQELDBG_InitProcessor(&Record, this)), 0);
    }

    void TearDown() override
    {
        bQELDBG_ConfigureDebugging(20000, "");
        bQELDBG_Cleanup();
    }

    static void Record(const QELDBG_Op* op, void* user)
    {
        RecordedOp copy{op->kind, op->node, op->parent, op->name ? op->name : "", op->tag,
                        op->label ? op->label : "", op->number, ""};
        if (op->data != nullptr)
            copy.data.assign(static_cast<const char*>(op->data), op->length);
        static_cast<JournalTest*>(user)->ops.push_back(copy);
    }

    // The values recorded for one node, in order.
    std::vector<RecordedOp> ValuesOf(QELDBG_NodeID node) const
    {
        std::vector<RecordedOp> values;
        for (const RecordedOp& op : ops)
            if (op.node == node && op.kind == kQELDBG_Op_Value)
                values.push_back(op);
        return values;
    }

    bool Ended(QELDBG_NodeID node) const
    {
        for (const RecordedOp& op : ops)
            if (op.node == node && op.kind == kQELDBG_Op_EndNode)
                return true;
        return false;
    }

    QELDBG_Session* session = nullptr;
    std::vector<RecordedOp> ops;
};
