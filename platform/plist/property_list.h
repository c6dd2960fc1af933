// Property lists in XML, read with libplist: the dictionary at the top of a
// list and the string values of its keys.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class PropertyList {
public:
    // The list of an XML text; none when it does not parse or its top is
    // not a dictionary.
    static std::optional<PropertyList> fromXml(std::string_view text);

    // The string under `key`; none when absent or of another type.
    std::optional<std::string> stringForKey(const std::string& key) const;

private:
    struct Free {
        void operator()(void* node) const;
    };
    explicit PropertyList(void* root) : root_(root, Free{}) {}
    std::shared_ptr<void> root_;
};

} // namespace platform
