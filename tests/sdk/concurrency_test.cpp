// Many threads, each with its own context, and a context shared by all;
// meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "QELsdk.h"

namespace {

constexpr int kThreads = 10;
constexpr int kRounds = 2000;

// One round of every service on the given context; false on any failure.
bool OneRound(QELContext* context, int round)
{
    u8 data[64];
    if (QELContextGetRandomBytes(context, data, sizeof data) != kQELError_NoErr)
        return false;
    data[0] = static_cast<u8>(round);

    QELHashContext* hash = nullptr;
    u8 digest[64];
    bool ok = QELNewHashContext(context, kQELHashAlgorithm_SHA512, &hash) == kQELError_NoErr &&
              QELContinueHash(hash, data, sizeof data) == kQELError_NoErr &&
              QELFinalizeHash(hash, digest) == kQELError_NoErr;
    QELFreeHashContext(hash);

    QELHMACContext* hmac = nullptr;
    u8 mac[32];
    ok = ok && QELNewHMACContext(context, kQELHashAlgorithm_SHA256, digest, 32, &hmac) == kQELError_NoErr &&
         QELContinueHMAC(hmac, data, sizeof data) == kQELError_NoErr &&
         QELFinalizeHMAC(hmac, mac) == kQELError_NoErr && QELResetHMAC(hmac) == kQELError_NoErr;
    QELFreeHMACContext(hmac);

    QELSymmetricCipherContext* cipher = nullptr;
    QELCFBContext* cfb = nullptr;
    u8 sealed[64];
    u8 opened[64];
    ok = ok && QELNewSymmetricCipherContext(context, kQELCipherAlgorithm_AES256, &cipher) == kQELError_NoErr &&
         QELNewCFBContext(cipher, 1, &cfb) == kQELError_NoErr &&
         QELInitCFB(cfb, digest, mac) == kQELError_NoErr &&
         QELCFBEncrypt(cfb, data, sizeof data, sealed) == kQELError_NoErr &&
         QELInitCFB(cfb, digest, mac) == kQELError_NoErr &&
         QELCFBDecrypt(cfb, sealed, sizeof sealed, opened) == kQELError_NoErr &&
         std::memcmp(opened, data, sizeof data) == 0;
    if (cfb != nullptr)
        QELFreeCFBContext(cfb);
    else
        QELFreeSymmetricCipherContext(cipher);

    void* block = QELNewSecureData(QELPeekContextMemoryMgr(context), 48, 0);
    ok = ok && block != nullptr && QELReallocData(&block, 96) == kQELError_NoErr;
    return QELFreeData(block) == kQELError_NoErr && ok;
}

}  // namespace

TEST(Concurrency, TenThreadsWithTheirOwnContexts)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            QELContext* context = nullptr;
            if (QELNewContext(kQELAPIVersion, &context) != kQELError_NoErr) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round)
                if (!OneRound(context, round))
                    ++failures;
            QELFreeContext(context);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, ThreadsShareOneContextAndItsOwnerLeavesFirst)
{
    QELContext* shared = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &shared), kQELError_NoErr);
    // Every thread's objects hold the context; the owner lets go at once.
    std::vector<QELHashContext*> hashes(kThreads);
    for (auto& hash : hashes)
        ASSERT_EQ(QELNewHashContext(shared, kQELHashAlgorithm_SHA256, &hash), kQELError_NoErr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds / 4; ++round)
                if (!OneRound(shared, round))
                    ++failures;
            u8 digest[32];
            if (QELFinalizeHash(hashes[t], digest) != kQELError_NoErr)
                ++failures;
            QELFreeHashContext(hashes[t]);
        });
    EXPECT_EQ(QELFreeContext(shared), kQELError_NoErr);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
