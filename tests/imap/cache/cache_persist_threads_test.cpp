// Eight threads of four users (two threads per user) acquire, add, peek
// with full loads, save their user as LOGOUT does and release, against the
// in-memory host; one of them also saves other users' mailboxes through its
// own context, as a purge does. The lock-rank check is on; the host's
// handler must never be entered from inside itself, and a peek must only
// ever see its own message's bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QELsdk.h"
#include "cache_fixture.h"
#include "fake_cache_host.h"

namespace {

using namespace cachetreetest;
using namespace cachehosttest;

constexpr int kThreads = 8;
constexpr int kSteps = 60;
constexpr unsigned kUIDs = 12;
const char* const kUsers[] = {"alice", "bob", "carol", "dave"};
const char* const kMailboxes[] = {"INBOX", "Sent"};

std::atomic<int> gRankReports{0};

std::string Stamp(unsigned uid, size_t length)
{
    std::string bytes = "e" + std::to_string(uid) + ":";
    while (bytes.size() < length)
        bytes += char('a' + (length % 26));
    bytes.resize(length);
    return bytes;
}

class Worker {
public:
    Worker(IMAPCacheSite* site, QELContext* sdk, FakeCacheHost& host, int index)
        : site_(site), index_(index), random_(unsigned(index) + 7)
    {
        context_.sdkContext = sdk;
        host.Attach(context_, kUsers[index / 2]);
    }
    QELProxyContext& Context() { return context_; }

    bool Run()
    {
        IMAPCacheServer* server = site_->AcquireServer(&context_, Bytes("s"), 1);
        const char* name = kUsers[index_ / 2];
        IMAPCacheUser* user = server->AcquireUser(&context_, Bytes(name), std::strlen(name));
        bool ok = true;
        for (int step = 0; step < kSteps && ok; ++step)
            ok = Step(server, user);
        user->Release(&context_);
        server->Release(&context_);
        return ok;
    }

private:
    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    // Only the owner of a UID drops or peeks its envelope, so that no bytes
    // a peek returned go while it reads them.
    bool Owns(unsigned uid) const { return uid % 2 == unsigned(index_ % 2); }

    bool Step(IMAPCacheServer* server, IMAPCacheUser* user)
    {
        const char* box = kMailboxes[Below(2)];
        IMAPCacheMailbox* mailbox = user->AcquireMailbox(&context_, Bytes(box), std::strlen(box), 1, 1);
        bool ok = true;
        const unsigned uid = Below(kUIDs);
        switch (Below(5)) {
        case 0: { // add
            const std::string envelope = Stamp(uid, 6 + Below(40));
            IMAPCacheMessage* message = mailbox->AddAndAcquireMessage(
                &context_, Owned("body"), 4, Owned(envelope), envelope.size(), nullptr, 0, uid, true);
            if (message != nullptr)
                message->Release();
            break;
        }
        case 1: { // peek, loading the record when the envelope was dropped
            IMAPCacheMessage* message = mailbox->AddAndAcquireMessage(
                &context_, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
            if (message == nullptr || !Owns(uid)) {
                if (message != nullptr)
                    message->Release();
                break;
            }
            const unsigned char* data = nullptr;
            unsigned long length = 0;
            if (message->PeekEnvelope(&context_, &data, &length))
                ok = std::string(reinterpret_cast<const char*>(data), length) == Stamp(uid, length);
            message->Release();
            break;
        }
        case 2: { // drop a saved envelope as a purge would
            IMAPCacheMessage* message = mailbox->AddAndAcquireMessage(
                &context_, nullptr, 0, nullptr, 0, nullptr, 0, uid, false);
            if (message == nullptr)
                break;
            if (Owns(uid) && message->IsEnvelopePersisted() && !message->IsDirty()) {
                IMAPCachePart none;
                message->SwapRawEnvelope(&context_, none, 1);
            }
            message->Release();
            break;
        }
        case 3: // LOGOUT
            user->Serialize(&context_);
            break;
        default: // a purge saves any user's mailbox through this context
            if (index_ == 0) {
                const char* other = kUsers[1 + Below(3)];
                IMAPCacheUser* them = server->AcquireUser(&context_, Bytes(other), std::strlen(other));
                IMAPCacheMailbox* theirs =
                    them->AcquireMailbox(&context_, Bytes(box), std::strlen(box), 1, 1);
                try {
                    theirs->Serialize(&context_);
                } catch (...) {
                }
                theirs->Release(&context_);
                them->Release(&context_);
            }
            break;
        }
        mailbox->Release(&context_);
        return ok;
    }

    IMAPCacheSite* site_;
    int index_;
    std::mt19937 random_;
    QELProxyContext context_{};
};

TEST(IMAPCachePersistThreads, SessionsAndAPurgeSaveAndLoadThroughOneHost)
{
    gRankReports = 0;
    const CacheLockRankHandler previous =
        SetCacheLockRankHandler([](CacheLockRank, CacheLockRank) { ++gRankReports; });
    QELContext* sdk = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &sdk), 0);
    FakeCacheHost host;
    IMAPCacheSite* site = nullptr;
    IMAPCacheSite::MakeSite(1 << 22, 0, &site);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.push_back(std::make_unique<Worker>(site, sdk, host, i));
    // Every user exists, with its own session's secrets, before a purge
    // reaches it through another context.
    for (int i = 0; i < kThreads; i += 2) {
        IMAPCacheServer* server = site->AcquireServer(&workers[i]->Context(), Bytes("s"), 1);
        const char* name = kUsers[i / 2];
        server->AcquireUser(&workers[i]->Context(), Bytes(name), std::strlen(name))
            ->Release(&workers[i]->Context());
        server->Release(&workers[i]->Context());
    }
    EXPECT_EQ(host.Count(kOpStoreSecret), 4u);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (auto& worker : workers)
        threads.emplace_back([&failures, &worker] {
            if (!worker->Run())
                ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(gRankReports.load(), 0);
    EXPECT_FALSE(host.Reentered());
    EXPECT_GT(host.Count(kOpStoreRecord), 0u);
    // Peeks loaded records beyond the eight index loads of the mailboxes.
    EXPECT_GT(host.Count(kOpFetchRecord), 8u);
    EXPECT_EQ(host.Count(kOpStoreSecret), 4u);
    EXPECT_EQ(site->HeldReferences(), 0u);
    IMAPCacheSite::DeleteSite(site);
    QELFreeContext(sdk);
    SetCacheLockRankHandler(previous);
}

} // namespace
