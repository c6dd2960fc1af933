// Eight threads acquire, add, peek, swap, delete and release at random across
// two servers, two users and three mailboxes, with the lock-rank check on.
// A reader must only ever see the bytes that belong to its message, and at
// the end every charge and every reference must be back to zero.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache_fixture.h"

namespace {

using namespace cachetreetest;

constexpr int kThreads = 8;
constexpr int kSteps = 4000;
constexpr unsigned kUIDs = 24;
const char* const kServers[] = {"imap.one", "imap.two"};
const char* const kUsers[] = {"alice", "bob"};
const char* const kMailboxes[] = {"INBOX", "Sent", "Archive"};

std::atomic<int> gRankReports{0};

// Bytes that name their message and their length, so a reader can tell a
// part of another message or a torn one.
std::string Stamp(char kind, unsigned uid, size_t length)
{
    std::string bytes = std::string(1, kind) + std::to_string(uid) + ":";
    while (bytes.size() < length)
        bytes += char('a' + (length % 26));
    bytes.resize(length);
    return bytes;
}

bool Stamped(char kind, unsigned uid, const unsigned char* data, unsigned long length)
{
    return std::string(reinterpret_cast<const char*>(data), length) == Stamp(kind, uid, length);
}

struct Place {
    IMAPCacheServer* server;
    IMAPCacheUser* user;
    IMAPCacheMailbox* mailbox;
};

class Worker {
public:
    Worker(IMAPCacheSite* site, int index) : site_(site), index_(index), random_(index + 1) {}

    void Run(std::atomic<bool>& failed)
    {
        for (int step = 0; step < kSteps && !failed; ++step) {
            if (!Step()) {
                failed = true;
                return;
            }
        }
        while (!held_.empty())
            ReleaseOne();
    }

private:
    struct Held {
        Place place;
        IMAPCacheMessage* message;
    };

    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    Place Acquire()
    {
        const char* server = kServers[Below(2)];
        const char* user = kUsers[Below(2)];
        const char* mailbox = kMailboxes[Below(3)];
        Place place;
        place.server = site_->AcquireServer(&context_, Bytes(server), std::strlen(server));
        place.user = place.server->AcquireUser(&context_, Bytes(user), std::strlen(user));
        place.mailbox = place.user->AcquireMailbox(&context_, Bytes(mailbox),
                                                   std::strlen(mailbox), 1, 1);
        return place;
    }
    void Release(const Place& place)
    {
        place.mailbox->Release(&context_);
        place.user->Release(&context_);
        place.server->Release(&context_);
    }
    void ReleaseOne()
    {
        const size_t at = Below(unsigned(held_.size()));
        held_[at].message->Release();
        Release(held_[at].place);
        held_.erase(held_.begin() + long(at));
    }
    // The bytes a peek returns stay valid while the message is held and no
    // holder swaps that part: so a thread swaps bodies and BODYSTRUCTUREs
    // only of the UIDs it owns, and only it peeks at those parts; every
    // holder peeks at envelopes, which nobody swaps while held.
    bool Owns(unsigned uid) const { return uid % kThreads == unsigned(index_); }

    bool Step()
    {
        switch (Below(8)) {
        case 0:
        case 1: { // add (or find) and hold
            if (held_.size() >= 6)
                return true;
            Place place = Acquire();
            const unsigned uid = Below(kUIDs);
            const size_t length = 8 + Below(200);
            const std::string body = Stamp('b', uid, length);
            const std::string envelope = Stamp('e', uid, length / 2);
            IMAPCacheMessage* message = place.mailbox->AddAndAcquireMessage(
                &context_, Owned(body), body.size(), Owned(envelope), envelope.size(), nullptr, 0,
                uid, Below(4) != 0);
            if (message == nullptr) {
                Release(place);
                return true;
            }
            held_.push_back({place, message});
            return true;
        }
        case 2: { // peek at a held message
            if (held_.empty())
                return true;
            IMAPCacheMessage* message = held_[Below(unsigned(held_.size()))].message;
            const unsigned char* data = nullptr;
            unsigned long length = 0;
            if (Owns(message->UID()) && message->PeekBody(&data, &length) &&
                !Stamped('b', message->UID(), data, length))
                return false;
            if (Owns(message->UID()) && message->PeekBodystructure(&context_, &data, &length) &&
                !Stamped('s', message->UID(), data, length))
                return false;
            if (message->PeekEnvelope(&context_, &data, &length) &&
                !Stamped('e', message->UID(), data, length))
                return false;
            return true;
        }
        case 3: { // swap parts of an owned, held message
            for (Held& held : held_) {
                if (!Owns(held.message->UID()))
                    continue;
                IMAPCachePart body = Below(2) != 0
                                         ? Part(Stamp('b', held.message->UID(), 5 + Below(50)))
                                         : IMAPCachePart::LengthOnly(Below(50));
                held.message->SwapRawBody(&context_, body);
                IMAPCachePart bodystructure = Part(Stamp('s', held.message->UID(), 9));
                held.message->SwapRawBodystructure(&context_, bodystructure, Below(2));
                held.message->SetDirty(0);
                held.message->SetEnvelopeCached(1);
                break;
            }
            return true;
        }
        case 4: { // delete a message or a plain UID somewhere
            Place place = Acquire();
            const unsigned uid = Below(kUIDs);
            if (Below(2) != 0)
                place.mailbox->DeleteMessage(uid);
            else
                place.mailbox->AddKnownNonQELUID(uid);
            place.mailbox->IsUIDKnownNonQEL(uid);
            place.mailbox->IsUIDKnownQEL(uid);
            Release(place);
            return true;
        }
        case 5: { // a mailbox deleted or its UIDVALIDITY seen again
            Place place = Acquire();
            if (Below(8) == 0) {
                const std::string& name = place.mailbox->Name();
                place.user->DeleteMailbox(&context_, Bytes(name), name.size(), 1, 1);
            } else {
                place.user->CheckMailboxUIDValidity(&context_, &place.mailbox, 1 + Below(2));
            }
            Release(place);
            return true;
        }
        default:
            if (!held_.empty())
                ReleaseOne();
            return true;
        }
    }

    IMAPCacheSite* site_;
    int index_;
    std::mt19937 random_;
    QELProxyContext context_{};
    std::vector<Held> held_;
};

TEST(IMAPCacheConcurrencyTest, SessionsShareTheTreeWithoutRacesOrLockInversions)
{
    gRankReports = 0;
    const CacheLockRankHandler previous =
        SetCacheLockRankHandler([](CacheLockRank, CacheLockRank) { ++gRankReports; });
    IMAPCacheSite* site = nullptr;
    IMAPCacheSite::MakeSite(1 << 20, 0, &site);
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.push_back(std::make_unique<Worker>(site, i));
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const QELError code = QELProxyGuardedCall([&] { workers[i]->Run(failed); });
            if (code != 0)
                failed = true;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(failed);
    EXPECT_EQ(gRankReports, 0);
    EXPECT_EQ(site->HeldReferences(), 0u);

    // Every entry deleted, nothing may stay charged or indexed.
    QELProxyContext context{};
    for (const char* serverName : kServers) {
        IMAPCacheServer* server = site->AcquireServer(&context, Bytes(serverName),
                                                      std::strlen(serverName));
        for (const char* userName : kUsers) {
            IMAPCacheUser* user = server->AcquireUser(&context, Bytes(userName),
                                                      std::strlen(userName));
            for (const char* name : kMailboxes) {
                IMAPCacheMailbox* mailbox =
                    user->AcquireMailbox(&context, Bytes(name), std::strlen(name), 1, 1);
                for (unsigned uid = 0; uid < kUIDs; ++uid)
                    mailbox->DeleteMessage(uid);
                EXPECT_EQ(mailbox->MessageCount(), 0u);
                mailbox->Release(&context);
            }
            user->Release(&context);
        }
        server->Release(&context);
    }
    EXPECT_EQ(site->MemoryUsed(), 0u);
    EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexCleanable), 0u);
    EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexUnpersisted), 0u);
    IMAPCacheSite::DeleteSite(site);
    SetCacheLockRankHandler(previous);
}

} // namespace
