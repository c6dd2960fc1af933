// Allocation failures inside the proxy library's exported entry points come
// back as -11999 (or the call's failure value), never as an exception that
// would end a C host with std::terminate; the library stays usable.
#include <gtest/gtest.h>

#include <string>

#include "QELproxy.h"
#include "QELsdk.h"
#include "core/fake_services.h"
#include "support/failing_allocator.h"

namespace {

QELError sHandler(QELProxyEvent*, void*)
{
    return kQELError_NoErr;
}

class ProxyEntryGuard : public FakeServicesTest {};

// Each allocation of the calls fails in turn, until a run needs none.
TEST_F(ProxyEntryGuard, AllocationFailuresBecomeFailureValues)
{
    QELContext* sdk = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), kQELError_NoErr);
    const std::string options = "uid-clump=7; header-query=" + std::string(200, 'h');
    const std::string journal = "/" + std::string(200, 'j') + "/libQELdyndebug.so";
    const std::string pattern = "(ab|cd)+[0-9]{2,}" + std::string(100, 'x');
    bool failed = true;
    long n = 1;
    for (; failed && n < 100000; ++n) {
        QELError codes[5] = {};
        QELProxyContextRef context = nullptr;
        QELRegEx regex{};
        {
            ScopedAllocationFailure failure(n);
            codes[0] = QELProxyLibSetDebugJournalPath(journal.c_str());
            codes[1] = QELProxyLibInit();
            codes[2] = QELProxyLibSetEsotericOptions(options.c_str());
            codes[3] = QELProxyNewContext(sdk, kQELProxyService_POP3, &sHandler, nullptr, &context);
            codes[4] = QELRegComp(&regex, pattern.c_str(), kQELReg_Extended);
            failed = AllocationFailed();
        }
        SCOPED_TRACE(n);
        for (const QELError code : codes)
            EXPECT_TRUE(code == kQELError_NoErr || code == kQELError_OutOfMemory) << code;
        if (codes[4] == kQELError_NoErr)
            QELRegFree(&regex);
        if (codes[3] == kQELError_NoErr) {
            EXPECT_EQ(QELProxyFreeContext(context), kQELError_NoErr);
        }
        if (codes[1] == kQELError_NoErr) {
            EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
        }
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    EXPECT_FALSE(failed);
    EXPECT_GT(n, 5); // the calls did allocate
    // Still whole.
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    QELProxyContextRef context = nullptr;
    ASSERT_EQ(QELProxyNewContext(sdk, kQELProxyService_POP3, &sHandler, nullptr, &context), kQELError_NoErr);
    EXPECT_EQ(QELProxyFreeContext(context), kQELError_NoErr);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    QELFreeContext(sdk);
}

} // namespace
