// The fake engine's script: the answers it gives and the calls it delays or
// drops. One directive a line; '#' starts a comment line:
//   feature N yes|no        isFeatureAvailable: N (unlisted features: no)
//   first-run yes|no        completedFirstRun (default no)
//   mounted yes|no          diskIsMounted: for any path (default no)
//   compactable yes|no      diskCanCompact: for any path (default no)
//   delay SELECTOR SECONDS [NTH]   wait before answering (the NTH call only)
//   drop SELECTOR [NTH]     close the connection in the middle of the reply
//   hang-up yes|no          close every connection as soon as it is accepted,
//                           before anything is read (default no)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qeltest {

struct ScriptedCall {
    std::string selector;
    unsigned nth = 0; // 0: every call of the selector; else the nth (from 1)
    double delaySeconds = 0;

    bool matches(std::string_view calledSelector, unsigned callNumber) const
    {
        return selector == calledSelector && (nth == 0 || nth == callNumber);
    }
};

struct FakeEngineScript {
    std::map<std::int32_t, bool> features;
    bool completedFirstRun = false;
    bool diskMounted = false;
    bool diskCompactable = false;
    bool hangUp = false;
    std::vector<ScriptedCall> delays;
    std::vector<ScriptedCall> drops;
};

// The script, or none with `error` naming the line that is wrong.
std::optional<FakeEngineScript> parseFakeEngineScript(std::string_view text, std::string& error);
std::optional<FakeEngineScript> loadFakeEngineScript(const std::string& path, std::string& error);

} // namespace qeltest
