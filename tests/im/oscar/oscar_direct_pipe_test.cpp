// Two users of the product in a direct-IM session: the direct-IM contexts of
// both proxies, each on a thread of its own over a live host, wired back to
// back through a pipe that records every byte between the proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "im/oscar/oscar_chains.h"
#include "im/oscar/peer_fixture.h"

namespace {

using namespace peertest;

constexpr char kCookie[] = "pipecoo1";

// Carries what one proxy writes towards its peer to the other proxy's host,
// on a thread of its own (a responder runs under its host's mutex).
class Pipe {
public:
    Pipe() : fThread([this] { Loop(); }) {}
    ~Pipe()
    {
        {
            std::lock_guard lock(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    void Push(qeltest::TestHost* to, std::string_view bytes)
    {
        {
            std::lock_guard lock(fMutex);
            fCarried += bytes;
            fQueue.emplace_back(to, std::string(bytes));
        }
        fWake.notify_all();
    }
    std::string Carried()
    {
        std::lock_guard lock(fMutex);
        return fCarried;
    }

private:
    void Loop()
    {
        std::unique_lock lock(fMutex);
        for (;;) {
            fWake.wait(lock, [this] { return fStop || !fQueue.empty(); });
            if (fQueue.empty())
                return;
            auto [to, bytes] = std::move(fQueue.front());
            fQueue.pop_front();
            lock.unlock();
            to->ServerSends(bytes);
            lock.lock();
        }
    }
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::pair<qeltest::TestHost*, std::string>> fQueue;
    std::string fCarried;
    bool fStop = false;
    std::thread fThread;
};

bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class OSCARDirectPipe : public OSCARTest {};

TEST_F(OSCARDirectPipe, TenMessagesEachWayCrossOnlyAsDataMessages)
{
    QELProxyIMBuddyList* aliceList = nullptr;
    QELProxyIMBuddyList* bobList = nullptr;
    ASSERT_EQ(qelNewBuddyList(&aliceList), 0);
    ASSERT_EQ(qelNewBuddyList(&bobList), 0);
    Established(aliceList, "bob", true);
    Established(bobList, "alice", false);
    // Both proxies recorded the proposal; Alice's client opens first, so her
    // proxy takes the first record and Bob's the other.
    InsertDirectIM(kCookie, "Bob", "alice", aliceList);
    InsertDirectIM(kCookie, "Alice", "bob", bobList);
    qelReleaseBuddyList(aliceList);
    qelReleaseBuddyList(bobList);

    OSCARConnection alice(kQELProxyService_OSCARDC);
    OSCARConnection bob(kQELProxyService_OSCARDC);
    {
        Pipe pipe;
        alice.host.OnServerWrite([&](std::string_view bytes) {
            pipe.Push(&bob.host, bytes);
            return std::string();
        });
        bob.host.OnServerWrite([&](std::string_view bytes) {
            pipe.Push(&alice.host, bytes);
            return std::string();
        });
        alice.host.GoLive();
        bob.host.GoLive();
        QELError aliceResult = -1, bobResult = -1;
        std::thread aliceThread([&] { aliceResult = alice.hosted->Run(); });
        std::thread bobThread([&] { bobResult = bob.hosted->Run(); });

        std::vector<std::string> fromAlice, fromBob;
        std::string atBob, atAlice;
        for (int i = 0; i < 10; ++i) {
            fromAlice.push_back("alice says " + std::to_string(i) + ": meet at the north gate");
            fromBob.push_back("bob answers " + std::to_string(i) + ": bring the blue folder");
            atBob += ODC2(kCookie, fromAlice.back());
            atAlice += ODC2(kCookie, fromBob.back());
            alice.host.ClientSends(ODC2(kCookie, fromAlice.back()));
        }
        EXPECT_TRUE(Eventually([&] { return bob.host.ClientReceived().size() >= atBob.size(); }));
        for (const std::string& text : fromBob)
            bob.host.ClientSends(ODC2(kCookie, text));
        EXPECT_TRUE(Eventually([&] { return alice.host.ClientReceived().size() >= atAlice.size(); }));
        alice.host.Close();
        bob.host.Close();
        aliceThread.join();
        bobThread.join();
        EXPECT_EQ(aliceResult, 0);
        EXPECT_EQ(bobResult, 0);
        EXPECT_EQ(bob.host.ClientReceived(), atBob);
        EXPECT_EQ(alice.host.ClientReceived(), atAlice);

        const std::string carried = pipe.Carried();
        EXPECT_EQ(carried.size(), atBob.size() + atAlice.size() + 20 * 25) << "a Data message per payload";
        for (const auto* texts : {&fromAlice, &fromBob}) {
            for (const std::string& text : *texts) {
                EXPECT_EQ(carried.find(text.substr(0, 8)), std::string::npos) << text;
                EXPECT_EQ(carried.find(text.substr(text.size() - 10)), std::string::npos) << text;
            }
        }
    }
    EXPECT_STREQ(alice.oscar()->im.ownScreenName, "alice");
    EXPECT_STREQ(bob.oscar()->im.ownScreenName, "bob");
}

} // namespace
