// Where the fake engine reads its script and writes its call record and pid.
// Started without arguments (as the shredder starts the engine) it reads
// them from "fake-engine.settings" beside its executable, one "key value"
// a line (keys "script", "record", "pid-file"; the value is the rest of the
// line; and "wipe yes|no": wipeFiles: also wipes the paths for real, see
// file_wipe.h); tests that start it themselves may give them as options
// "--script FILE", "--record FILE", "--pid-file FILE", "--wipe yes|no".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qeltest {

inline constexpr std::string_view kFakeEngineSettingsName = "fake-engine.settings";

struct FakeEngineSettings {
    std::string script;  // empty: every answer no, nothing delayed or dropped
    std::string record;  // empty: nothing recorded
    std::string pidFile; // empty: no pid file
    bool wipe = false;   // wipeFiles: wipes the paths it is given
};

std::optional<FakeEngineSettings> parseFakeEngineSettings(std::string_view text, std::string& error);
// From the options, or with none from the file beside the executable.
std::optional<FakeEngineSettings> fakeEngineSettings(int argc, char** argv, std::string& error);

} // namespace qeltest
