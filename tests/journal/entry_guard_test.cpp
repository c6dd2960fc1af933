// Allocation failures inside the journal's entry points: each returns its
// failure value and nothing reaches the C caller as an exception (which
// would end the host with std::terminate); the library stays usable.
#include <gtest/gtest.h>

#include "QELdyndebug.h"
#include "support/failing_allocator.h"

namespace {

QELError sCommand(QELDBG_Console*, void*, const char*, u32, const QELDBG_Argument*)
{
    return kQELError_NoErr;
}

void sIgnore(const QELDBG_Op*, void*) {}

struct Results {
    QELDBG_Session* session = nullptr;
    QELDBG_NodeID node = 0;
    QELError installed = 0;
    QELError configured = 0;
    QELDBG_Processor* processor = nullptr;
    QELError inserted = 0;
};

// Each allocation of the calls fails in turn, until a run needs none.
TEST(JournalEntryGuard, AllocationFailuresBecomeFailureValues)
{
    ASSERT_EQ(bQELDBG_Init("guarded"), kQELError_NoErr);
    const std::string longText(200, 't'); // beyond any small-string buffer
    const std::string path = "/" + longText;
    bool failed = true;
    for (long n = 1; failed && n < 10000; ++n) {
        Results r;
        {
            ScopedAllocationFailure failure(n);
            r.session = bQELDBG_NewSession(longText.c_str());
            r.node = bQELDBG_NewNode(longText.c_str(), 0);
            bQELDBG_SetNode(r.node, kQELDBG_Tag_Text, "label", longText.c_str(), kQELDBG_Tag_EndNode, 0);
            r.installed = bQELDBG_InstallCommand(longText.c_str(), "", longText.c_str(), nullptr, &sCommand, 0);
            r.configured = bQELDBG_ConfigureDebugging(0, path.c_str());
            r.processor = bQELDBG_InitProcessor(&sIgnore, nullptr);
            r.inserted = bQELDBG_InsertProcessor(r.session, r.processor);
            failed = AllocationFailed();
        }
        SCOPED_TRACE(n);
        for (const QELError code : {r.installed, r.configured})
            EXPECT_TRUE(code == kQELError_NoErr || code == kQELError_OutOfMemory) << code;
        if (r.session != nullptr && r.processor != nullptr) {
            EXPECT_TRUE(r.inserted == kQELError_NoErr || r.inserted == kQELError_OutOfMemory) << r.inserted;
        }
        if (r.inserted != kQELError_NoErr && r.processor != nullptr) {
            EXPECT_EQ(bQELDBG_FreeProcessor(r.processor), kQELError_NoErr);
        }
        if (r.session != nullptr) {
            EXPECT_EQ(bQELDBG_EndSession(r.session), kQELError_NoErr);
        }
    }
    EXPECT_FALSE(failed);
    // Still whole: a session, a node and a command after all of that.
    QELDBG_Session* session = bQELDBG_NewSession("after");
    ASSERT_NE(session, nullptr);
    EXPECT_NE(bQELDBG_SNewNode(session, "node", 0), 0u);
    EXPECT_EQ(bQELDBG_EndSession(session), kQELError_NoErr);
    EXPECT_EQ(bQELDBG_ConfigureDebugging(0, ""), kQELError_NoErr);
    bQELDBG_Cleanup();
}

} // namespace
