// The fake engine's settings, from its options or the file beside it.
#include "programs/engine/fake_engine_settings.h"

#include "programs/engine/text_file.h"

#include <filesystem>
#include <sstream>

namespace qeltest {
namespace {

// Sets one setting; false for an unknown key or a bad value.
bool applySetting(FakeEngineSettings& settings, std::string_view key, const std::string& value)
{
    if (key == "script")
        settings.script = value;
    else if (key == "record")
        settings.record = value;
    else if (key == "pid-file")
        settings.pidFile = value;
    else if (key == "wipe" && (value == "yes" || value == "no"))
        settings.wipe = value == "yes";
    else
        return false;
    return true;
}

} // namespace

std::optional<FakeEngineSettings> parseFakeEngineSettings(std::string_view text, std::string& error)
{
    FakeEngineSettings settings;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto blank = line.find(' ');
        if (blank == std::string::npos ||
            !applySetting(settings, std::string_view(line).substr(0, blank), line.substr(blank + 1))) {
            error = "settings line not understood: " + line;
            return std::nullopt;
        }
    }
    return settings;
}

std::optional<FakeEngineSettings> fakeEngineSettings(int argc, char** argv, std::string& error)
{
    if (argc <= 1) {
        std::error_code failed;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
        const std::string path = (self.parent_path() / kFakeEngineSettingsName).string();
        const auto text = failed ? std::nullopt : readTextFile(path);
        if (!text) {
            error = "cannot read the settings beside the executable: " + path;
            return std::nullopt;
        }
        return parseFakeEngineSettings(*text, error);
    }
    FakeEngineSettings settings;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (!option.starts_with("--") || i + 1 >= argc ||
            !applySetting(settings, std::string_view(option).substr(2), argv[i + 1])) {
            error = "usage: qel-fake-engine [--script FILE] [--record FILE] [--pid-file FILE] [--wipe yes|no]";
            return std::nullopt;
        }
    }
    return settings;
}

} // namespace qeltest
