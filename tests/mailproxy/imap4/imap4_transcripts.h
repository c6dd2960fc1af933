// The recorded Dovecot transcripts (tests/data/imap): for each command the
// bytes the server sent up to its tagged completion, and the tag awaited
// ("*" for a greeting).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imap4test {

struct Transcript {
    std::string name;
    std::string tag;
    std::string server;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<Transcript> Transcripts()
{
    const std::filesystem::path folder = std::filesystem::path(QEL_TEST_DATA_DIR) / "imap";
    std::vector<Transcript> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path path = entry.path();
        if (path.extension() != ".server")
            continue;
        std::filesystem::path client = path;
        client.replace_extension(".client");
        std::string tag = "*";
        if (std::filesystem::exists(client)) {
            const std::string command = ReadFile(client);
            tag = command.substr(0, command.find(' '));
        }
        found.push_back({path.stem().string(), tag, ReadFile(path)});
    }
    std::sort(found.begin(), found.end(),
              [](const Transcript& a, const Transcript& b) { return a.name < b.name; });
    return found;
}

} // namespace imap4test
