// The fake engine's settings, from its options or the file beside it.
#include "programs/engine/fake_engine_settings.h"

#include "programs/engine/text_file.h"

#include <filesystem>
#include <sstream>

namespace qeltest {
namespace {

std::string* settingFor(FakeEngineSettings& settings, std::string_view key)
{
    if (key == "script")
        return &settings.script;
    if (key == "record")
        return &settings.record;
    if (key == "pid-file")
        return &settings.pidFile;
    return nullptr;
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
        std::string* value =
            blank == std::string::npos ? nullptr : settingFor(settings, line.substr(0, blank));
        if (!value) {
            error = "settings line not understood: " + line;
            return std::nullopt;
        }
        *value = line.substr(blank + 1);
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
        std::string* value = option.starts_with("--") ? settingFor(settings, option.substr(2)) : nullptr;
        if (!value || i + 1 >= argc) {
            error = "usage: qel-fake-engine [--script FILE] [--record FILE] [--pid-file FILE]";
            return std::nullopt;
        }
        *value = argv[i + 1];
    }
    return settings;
}

} // namespace qeltest
