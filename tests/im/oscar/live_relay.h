// Two main connections of two users of the product, each running the real
// command loop on a thread of its own over a live test host, joined by a
// relay that plays the OSCAR server on a thread of its own: a 0x0004/0x0006
// to the other user reaches it as the server's 0x0004/0x0007 from the
// sender, and TLV 3 is answered with the server's acknowledgement. A rule
// of the test passes, drops, holds or alters each message; held ones are
// released in any order, and any frame may be replayed or injected.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "im/oscar/messages_fixture.h"

namespace livetest {

using namespace messagetest;

// One message the relay took from a side.
struct Carried {
    int from = 0;
    int to = -1;           // -1: to a user neither side is
    Icbm icbm;             // as the sender's proxy wrote it
    std::string delivery;  // as the server delivers it; a rule may alter it
    // The IMSP kind ('0'..'5'), or 'c' for a message in clear.
    char Kind() const;
};

enum class Verdict { Pass, Drop, Hold };

struct LiveSide {
    std::string name;
    std::unique_ptr<OSCARConnection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
    QELError result = 0; // the loop's result, once done
    std::atomic<u32> verdict{1};

    mutable std::mutex mutex; // what the context's thread records
    std::vector<LogLine> logs;
    std::vector<u32> notices;

    qeltest::TestHost& host() const { return connection->host; }
    QELProxyContext* context() const { return connection->context(); }
    QELProxyOSCARContext* oscar() const { return connection->oscar(); }
    std::vector<Icbm> ClientIcbms() const;
    // Texts of the channel-1 messages the client received.
    std::vector<std::string> Texts() const;
    size_t Acks(u32 requestID) const;
    size_t Notices(u32 code) const;
    size_t Logged(u32 code) const;
};

class LiveMessages : public OSCARTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the two sides, each listing the other, and runs them.
    void Start(const std::string& first, const std::string& second);
    // An icon-service connection of side `side`'s login, attached to its
    // buddy list, running on a thread of its own over a live host of its own.
    OSCARConnection& StartIconService(int side);
    // The icon hash side `side`'s client is shown for the other user (empty
    // while there is none).
    std::string ShownIconHash(int side);
    // Ends every loop (and the relay); each side's result is then set.
    void Stop();

    // The client of `from` writes to the other user.
    void Write(int from, const std::string& fragment, bool ack = false, u32 requestID = 0x1234);
    // A frame as the server sends it to side `to` (through the relay's thread).
    void Inject(int to, const std::string& frame);
    // Hands the held messages on in the order given (indexes into Held()).
    void Release(const std::vector<size_t>& order);
    std::vector<Carried> Held();
    std::vector<Carried> CarriedFrom(int side);
    // The kinds `side` wrote to the other user, in order (Carried::Kind).
    std::string KindsSent(int side);
    QELProxyIMState State(int side);

    // True once `done` holds, checked every few ms for at most `bound`.
    static bool Eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Decides on each message, under the relay's mutex (none: pass all).
    std::function<Verdict(Carried&)> rule;
    LiveSide sides[2];
    std::unique_ptr<OSCARConnection> icons[2];

private:
    std::thread iconThreads[2];
    std::string Carry(int from, const std::string& written);
    void RelayLoop();

    std::mutex relayMutex;
    std::condition_variable relayWake;
    std::deque<std::pair<int, std::string>> outbox;
    std::vector<Carried> carried;
    std::vector<Carried> held;
    bool relayStop = false;
    std::thread relayThread;
};

} // namespace livetest
