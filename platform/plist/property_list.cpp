// Property lists over libplist.
#include "platform/plist/property_list.h"

#include <cstdlib>
#include <limits>
#include <plist/plist.h>

namespace platform {

void PropertyList::Free::operator()(void* node) const
{
    plist_free(static_cast<plist_t>(node));
}

std::optional<PropertyList> PropertyList::fromXml(std::string_view text)
{
    if (text.empty() || text.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    if (!root)
        return std::nullopt;
    PropertyList list(root); // owns it from here
    if (plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    return list;
}

std::optional<std::string> PropertyList::stringForKey(const std::string& key) const
{
    plist_t item = plist_dict_get_item(static_cast<plist_t>(root_.get()), key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(item, &value);
    if (!value)
        return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

} // namespace platform
