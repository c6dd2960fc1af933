// Option strings: entries and numbers; see option_string.h.
#include "core/text/option_string.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool sIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

void QELProxyVisitOptionEntries(char* options, void (*visit)(const char* key, const char* value, void* user),
                                void* user)
{
    if (options == nullptr || visit == nullptr)
        return;
    char* entry = options;
    for (;;) {
        char* semicolon = std::strchr(entry, ';');
        if (semicolon != nullptr)
            *semicolon = '\0';
        if (char* equals = std::strchr(entry, '=')) {
            *equals = '\0';
            const char* key = entry;
            while (sIsSpace(*key))
                ++key;
            visit(key, equals + 1, user);
        }
        if (semicolon == nullptr || semicolon[1] == '\0')
            break;
        entry = semicolon + 1;
    }
}

i32 QELProxyOptionNumber(const char* value)
{
    const long number = std::strtol(value, nullptr, 10);
    if (number > std::numeric_limits<i32>::max())
        return std::numeric_limits<i32>::max();
    if (number < std::numeric_limits<i32>::min())
        return std::numeric_limits<i32>::min();
    return static_cast<i32>(number);
}
