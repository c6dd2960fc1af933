// The options' references with the real crypto layer: copies of a record
// that holds a key set, keys of two databases and option lists, freed in
// every order and on several threads, leave the host's own objects alive
// and release everything at the end (AddressSanitizer and LeakSanitizer
// hold the library to that).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"
#include "mailproxy/handoff/handoff_keys.h"
#include "mailproxy/handoff/process_options.h"

namespace {

using Options = QELProxyMailProcessMessageOptions;

class RealReferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk_), 0);
        alice_ = std::make_unique<handofftest::FixtureKeys>(sdk_);
        bob_ = std::make_unique<handofftest::FixtureKeys>(sdk_, "bob.pub.asc");
        ASSERT_NE(alice_->set(), nullptr);
        ASSERT_NE(bob_->key(), nullptr);
    }
    void TearDown() override
    {
        alice_.reset();
        bob_.reset();
        QELFreeContext(sdk_);
    }

    // A record as a host fills it: one reference of its own on each object.
    Options HostRecord()
    {
        Options options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.encryptKeySet = alice_->setRef();
        options.signingKey = bob_->keyRef();
        options.smimeSigner = alice_->keyRef();
        options.decryptKeyDB = alice_->dbRef();
        options.spoofVerificationKey = bob_->keyRef();
        EXPECT_EQ(QELBuildOptionList(&options.encodeOptions, QELOArmorOutput(1), QELOLastOption), 0);
        EXPECT_EQ(QELBuildOptionList(&options.decodeOptions, QELODataIsASCII(1), QELOLastOption), 0);
        options.footer = reinterpret_cast<u8*>(strdup("footer"));
        options.footerSize = 6;
        options.senderAddress = strdup("bob@example.com");
        return options;
    }

    // The host's own objects still work.
    void ExpectAlive()
    {
        u32 count = 0;
        EXPECT_EQ(QELCountKeys(alice_->set(), &count), 0);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(QELPeekKeyDBObjKeyDB(alice_->key()), alice_->db());
        EXPECT_EQ(QELPeekKeyDBObjKeyDB(bob_->key()), bob_->db());
    }

    QELContext* sdk_ = nullptr;
    std::unique_ptr<handofftest::FixtureKeys> alice_;
    std::unique_ptr<handofftest::FixtureKeys> bob_;
};

TEST_F(RealReferences, CopiesFreedInEitherOrderKeepTheHostsObjects)
{
    for (const bool sourceFirst : {true, false}) {
        Options source = HostRecord();
        Options copy;
        QELProxyMailInitProcessMessageOptions(&copy);
        ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &copy), 0);
        QELProxyMailFreeProcessMessageOptions(sourceFirst ? &source : &copy);
        ExpectAlive();
        QELProxyMailFreeProcessMessageOptions(sourceFirst ? &copy : &source);
        ExpectAlive();
    }
}

TEST_F(RealReferences, CopiesFreedOnOtherThreads)
{
    Options source = HostRecord();
    std::vector<Options> copies(8);
    for (Options& copy : copies) {
        QELProxyMailInitProcessMessageOptions(&copy);
        ASSERT_EQ(QELProxyMailCopyProcessMessageOptions(nullptr, &source, &copy), 0);
    }
    std::vector<std::thread> threads;
    for (Options& copy : copies)
        threads.emplace_back([&copy] { QELProxyMailFreeProcessMessageOptions(&copy); });
    QELProxyMailFreeProcessMessageOptions(&source);
    for (std::thread& thread : threads)
        thread.join();
    ExpectAlive();
}

} // namespace
