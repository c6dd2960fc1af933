// Allocation failures inside the crypto layer's entry points come back as
// -11999 (or the call's failure value), never as an exception that would end
// a C host with std::terminate; nothing is left half made. (librnp itself
// is kept out of the failing stretch: under a failing operator new it ends
// the process from inside Botan.)
#include <gtest/gtest.h>

#include <string>

#include "QELsdk.h"
#include "sdk/base/live_counts.h"
#include "sdk/openpgp_fixtures.h"
#include "support/failing_allocator.h"

using namespace sdktest;

namespace {

// Each allocation of the calls fails in turn, until a run needs none.
TEST(SDKEntryGuard, AllocationFailuresBecomeFailureValues)
{
    ScopedContext owner;
    QELKeyDB* db = ImportFixture(owner, "alice.pub.asc", false);
    ASSERT_NE(db, nullptr);
    const std::string name(300, 'n'); // a file name long enough to be cut and copied
    bool failed = true;
    long n = 1;
    for (; failed && n < 100000; ++n) {
        QELError codes[5] = {};
        QELContext* context = nullptr;
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        QELKeySet* set = nullptr;
        QELOptionList* list = nullptr;
        char text[128] = {};
        u32 length = 0;
        {
            ScopedAllocationFailure failure(n);
            codes[0] = QELNewContext(kQELAPIVersion, &context);
            codes[1] = QELNewKeyIterFromKeyDB(db, &iter);
            codes[2] = iter == nullptr ? kQELError_OutOfMemory : QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
            codes[3] = key == nullptr ? kQELError_OutOfMemory : QELNewOneKeySet(key, &set);
            if (key != nullptr)
                QELGetKeyDBObjDataProperty(key, kQELKeyProperty_Name, text, sizeof text, &length);
            codes[4] = QELBuildOptionList(&list, QELOFileNameString(name.c_str()), QELOKeyDBRef(db),
                                          QELOCharsetString("ISO-8859-1"), QELOLastOption);
            failed = AllocationFailed();
        }
        SCOPED_TRACE(n);
        for (const QELError code : codes)
            EXPECT_TRUE(code == kQELError_NoErr || code == kQELError_OutOfMemory) << code;
        QELFreeOptionList(list);
        QELFreeKeySet(set);
        QELFreeKeyIter(iter);
        QELFreeContext(context);
    }
    EXPECT_FALSE(failed);
    EXPECT_GT(n, 5);
    QELFreeKeyDB(db);
    EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
    EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
    EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
}

}  // namespace
