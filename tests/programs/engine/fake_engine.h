// FakeEngine: stands in for the product's engine in the tests. It registers
// the control and disk services under this user's names, records every call
// it reads, answers the front ends' calls from its script, and can delay a
// reply or drop the connection in the middle of one, and (for the shredder's
// tests) wipe the paths it is asked to. The same class runs in
// the qel-fake-engine program and inside a test process.
#pragma once

#include "platform/engine/engine_protocol.h"
#include "platform/engine/engine_server.h"
#include "programs/engine/fake_engine_script.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

// The engine's answer to one call, from the script alone: refused for a call
// the front ends do not make or with arguments of the wrong types.
platform::EngineReply fakeEngineAnswer(const FakeEngineScript& script,
                                       platform::EngineService service,
                                       const platform::EngineRequest& request);

class FakeEngine {
public:
    // `recordPath` empty: nothing recorded. With `wipe`, wipeFiles: also
    // wipes each path (file_wipe.h) before it answers.
    FakeEngine(FakeEngineScript script, std::string recordPath, bool wipe = false);
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // Registers both services; false with `error` set when either is refused.
    bool registerServices(std::string& error);
    // Serves until `stopFd` becomes readable, then ends every connection
    // (nothing without registered services).
    void serve(int stopFd);

    // In a test process: registers and serves on a thread of its own.
    bool start(std::string& error);
    void stop();

private:
    void accept(platform::EngineServer& server, platform::EngineService service, int stopFd);
    void serveConnection(platform::EngineService service, platform::UniqueFd connection, int stopFd);
    // Records the call and counts it; the number of this call of its selector.
    unsigned record(platform::EngineService service, const platform::EngineRequest& request);

    FakeEngineScript script_;
    std::string recordPath_;
    bool wipe_;
    std::optional<platform::EngineServer> control_;
    std::optional<platform::EngineServer> disk_;

    std::mutex mutex_; // guards the record, the call counts and the threads
    std::map<std::string, unsigned> callCounts_;
    std::vector<std::thread> connections_;

    platform::UniqueFd stopEvent_;
    std::thread serving_;
};

} // namespace qeltest
