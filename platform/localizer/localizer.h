// Localized texts, looked up with the English text as the key in a
// Localizable.strings-style file ("key" = "value"; lines, C and C++
// comments, \" \\ \n escapes). A key that the file lacks, or every key
// when there is no file, stands for itself.
#pragma once

#include <map>
#include <string>

namespace platform {

class Localizer {
public:
    // No translations: every key stands for itself.
    Localizer() = default;
    // The texts of the file, when it exists and parses; else none.
    explicit Localizer(const std::string& stringsFile);
    // The file named "Localizable.strings" beside the running program.
    static Localizer besideProgram();

    std::string localizedString(const std::string& key) const;
    size_t size() const { return texts_.size(); }

private:
    std::map<std::string, std::string> texts_;
};

} // namespace platform
