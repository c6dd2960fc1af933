// Fixture of the persistence tests: the cache tree fixture with a crypto
// context whose events reach an in-memory host for the account "alice".
#pragma once

#include <string>

#include "QELsdk.h"
#include "cache_fixture.h"
#include "fake_cache_host.h"
#include "imap/cache/imap_cache_io.h"

namespace cachepersisttest {

using namespace QELProxy;
using namespace cachehosttest;
using cachetreetest::Bytes;

// The code a call throws; 0 when it returns.
template <class F> int CodeOf(F&& f)
{
    try {
        f();
    } catch (const QELException& e) {
        return e.code();
    }
    return 0;
}

class IMAPCachePersistTest : public cachetreetest::IMAPCacheTreeTest {
protected:
    void SetUp() override
    {
        IMAPCacheTreeTest::SetUp();
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), 0);
        context.sdkContext = sdk;
        host.Attach(context, "alice");
    }
    void TearDown() override
    {
        IMAPCacheTreeTest::TearDown();
        QELFreeContext(sdk);
    }

    // A fresh tree over the same host, as after a restart.
    void Restart()
    {
        IMAPCacheSite::DeleteSite(site);
        site = nullptr;
        IMAPCacheSite::MakeSite(1 << 20, 0, &site);
    }
    std::string NameOf(IMAPCacheMailbox* mailbox)
    {
        std::string name;
        IMAPCacheIO(&context, mailbox).GetRecordName(name);
        return name;
    }

    QELContext* sdk = nullptr;
    FakeCacheHost host;
};

} // namespace cachepersisttest
