#include "imap/session/tag_generator.h"

#include <cstdio>
#include <string>

namespace QELProxy {

namespace {

constexpr char kTagPrefix[] = "QEL_";
constexpr size_t kTagPrefixLength = sizeof kTagPrefix - 1;
constexpr uint64_t kTagIdLimit = 2147483647;

} // namespace

std::string IMAPTagGenerator::Generate()
{
    ++counter;
    char tag[48];
    const int length = std::snprintf(tag, sizeof tag, "%s%u_%05u", kTagPrefix,
                                     static_cast<unsigned>(id), static_cast<unsigned>(counter));
    return std::string(tag, static_cast<size_t>(length));
}

bool IMAPTagGenerator::IsOwn(const std::string& tag) const
{
    const std::string prefix = kTagPrefix + std::to_string(id) + "_";
    return tag.size() > prefix.size() && tag.compare(0, prefix.size(), prefix) == 0;
}

bool IMAPTagGenerator::ParseTag(const std::string& tag, unsigned int& id)
{
    id = 0;
    if (tag.compare(0, kTagPrefixLength, kTagPrefix) != 0)
        return false;
    // Digits up to the first other byte; stop as soon as the limit is passed,
    // so that a long run of digits cannot overflow.
    uint64_t value = 0;
    for (size_t i = kTagPrefixLength; i < tag.size(); ++i) {
        const char c = tag[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value >= kTagIdLimit)
            return false;
    }
    id = static_cast<unsigned int>(value);
    return true;
}

} // namespace QELProxy
