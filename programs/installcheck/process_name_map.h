// ZKIProcessNameMap: rows of a root (display) name and the process names
// that belong to it, in the order they were added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view keyQELNameMapDisplayName = "keyQELNameMapDisplayName";
inline constexpr std::string_view keyQELNameMapProcessNames = "keyQELNameMapProcessNames";
// Defined for the row's format; no row carries them.
inline constexpr std::string_view keyQELNameMapNamesToCollapse = "keyQELNameMapNamesToCollapse";
inline constexpr std::string_view keyQELNameMapPublicName = "keyQELNameMapPublicName";

class ZKIProcessNameMap {
public:
    struct Row {
        std::string displayName;               // keyQELNameMapDisplayName
        std::vector<std::string> processNames; // keyQELNameMapProcessNames
    };

    // A new, empty map.
    static std::shared_ptr<ZKIProcessNameMap> nameMap();

    void addRootName(std::string rootName, std::vector<std::string> forProcessNames);
    size_t count() const { return mNameMapList.size(); }
    // None beyond count().
    std::optional<std::string> rootNameAtIndex(size_t index) const;
    const std::vector<std::string>* mappedNamesAtIndex(size_t index) const;

private:
    std::vector<Row> mNameMapList;
};
