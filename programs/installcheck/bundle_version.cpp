// CVaroInstaller: reading the earlier edition's version from its property
// list.
#include "platform/plist/property_list.h"
#include "programs/installcheck/varo_installer.h"

#include <algorithm>
#include <climits>

namespace {

// The text from `at` up to `stop` (or the end); `at` moves to `stop`.
std::string scanUpTo(const std::string& text, size_t& at, const std::string& stop)
{
    const size_t end = text.find(stop, at);
    const size_t last = end == std::string::npos ? text.size() : end;
    std::string part = text.substr(at, last - at);
    at = last;
    return part;
}

void skip(const std::string& text, size_t& at, const std::string& what)
{
    if (text.compare(at, what.size(), what) == 0)
        at += what.size();
}

// The integer value of a text as the platform's strings give it: leading
// blanks, a sign, digits; 0 when there are none; clamped to int.
unsigned intValue(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n\r");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    return static_cast<unsigned>(static_cast<int>(value));
}

// Reads the parts into the out pointers and returns how many were read.
int readVersionParts(const std::string& text, unsigned* major, unsigned* minor, unsigned* subminor, unsigned* build)
{
    size_t at = 0;
    const struct {
        unsigned* out;
        const char* stop;
    } parts[] = {{major, "."}, {minor, "."}, {subminor, " (Build "}, {build, ")"}};
    int read = 0;
    for (const auto& part : parts) {
        if (!part.out)
            break;
        const std::string value = scanUpTo(text, at, part.stop);
        if (value.empty())
            break;
        *part.out = intValue(value);
        ++read;
        skip(text, at, part.stop);
    }
    return read;
}

} // namespace

void CVaroInstaller::parseBundleVersion(const std::optional<std::string>& version, unsigned* major, unsigned* minor,
                                        unsigned* subminor, unsigned* build)
{
    if (version)
        readVersionParts(*version, major, minor, subminor, build);
}

bool CVaroInstaller::plistText(const std::string& text, std::optional<unsigned> matchesMajorVersion,
                               std::optional<unsigned> minorVersion)
{
    const auto list = platform::PropertyList::fromXml(text);
    if (!list || !matchesMajorVersion)
        return false;
    const auto version = list->stringForKey("CFBundleVersion");
    if (!version)
        return false;
    // A part the version lacks matches nothing: without a major the edition
    // is not installed.
    unsigned major = 0, minor = 0;
    const int read = readVersionParts(*version, &major, minorVersion ? &minor : nullptr, nullptr, nullptr);
    if (read < 1 || major != *matchesMajorVersion)
        return false;
    return !minorVersion || (read >= 2 && minor == *minorVersion);
}
