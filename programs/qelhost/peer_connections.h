// The direct connections qelhost joins for a chat client: a listener per
// proposal of the client (its first connection joined to the client), and
// the local rendezvous port (each connection joined to the peer address
// reported last). Each joined connection runs a row-4443 context on a
// thread of its own and holds a max-connections slot while it runs.
#pragma once

#include <array>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qelhost/connection.h"
#include "qelhost/connection_run.h"
#include "qelhost/connection_slots.h"
#include "qelhost/side_wait.h"

namespace qelhost {

using ProposalCookie = std::array<u8, 8>;

class PeerConnections {
public:
    // `settings` are what the joined connections run with; its io-timeout
    // also bounds a proposal listener's wait for its connection.
    PeerConnections(ConnectionSlots& slots, RunEnvironment environment,
                    ConnectionSettings settings);
    ~PeerConnections();
    PeerConnections(const PeerConnections&) = delete;
    PeerConnections& operator=(const PeerConnections&) = delete;

    // A listener on `address` (host order) at an ephemeral port for the
    // client's proposal `cookie`; its first connection is joined to the
    // client at address:clientPort. The port, or 0 with the reason in
    // `error`. An unused listener of the same cookie is closed first.
    u16 listenForProposal(const ProposalCookie& cookie, u32 address, u16 clientPort,
                          std::string& error);
    // Closes the listener of `cookie` while it waits for its connection;
    // whether there was one.
    bool cancelProposal(const ProposalCookie& cookie);

    // Listens on 127.0.0.1:port; false with the reason in `error`.
    bool listenRendezvous(u16 port, std::string& error);
    // Where the rendezvous port's connections go from now on (host order);
    // address or port 0: nowhere, they are closed.
    void noteRendezvousPeer(u32 address, u16 port);

    // Joined connections that run.
    size_t liveCount() const { return joined_.load(); }
    // Joins the threads that have ended.
    void reap();
    // Every listener closes; joined connections go on.
    void stopAccepting();
    // Then the joined connections are stopped and every thread joined.
    void stopAndJoin();

    enum class WaitEnd { Accepted, Cancelled, Stopped, TimedOut, Failed };

private:
    struct Worker {
        UniqueFd wake; // an eventfd: a listener's cancel or stop
        std::atomic<bool> cancelled{false};
        Connection* connection = nullptr; // while joined; under mutex_
        std::atomic<bool> done{false};
        std::thread thread;
    };
    struct Target {
        u32 address = 0;
        u16 port = 0;
        Side side = Side::Client; // the side that connection becomes
    };

    // A thread for `body`; a proposal's listener is registered under
    // `cookie`. False when qelhost stops or no thread could be made.
    template <typename Body> bool startWorker(Body body, const ProposalCookie* cookie = nullptr);
    // The first connection on `listener`, or none with the reason.
    UniqueFd waitForConnection(Worker& worker, int listener,
                               std::optional<SteadyClock::time_point> deadline, WaitEnd& end);
    void serveProposal(Worker& worker, UniqueFd listener, const ProposalCookie& cookie,
                       u32 address, u16 clientPort);
    void serveRendezvous(Worker& worker, UniqueFd listener);
    void runJoined(Worker& worker, UniqueFd accepted, const Target& target);
    bool publish(Worker& worker, Connection* connection);

    ConnectionSlots& slots_;
    const RunEnvironment environment_;
    const ConnectionSettings settings_;
    mutable std::mutex mutex_;
    std::list<Worker> workers_;                   // under mutex_
    std::map<ProposalCookie, Worker*> waiting_;   // proposal listeners; under mutex_
    std::optional<Target> rendezvousPeer_;        // under mutex_
    bool stopping_ = false;                       // under mutex_
    std::atomic<size_t> joined_{0};
    std::atomic<u64> nextNumber_{1};
};

} // namespace qelhost
