// The OSCAR layer's small string routines.
#include <cstring>

#include "core/service/proxy_context.h"
#include "im/oscar/oscar_wire.h"

namespace {

char sLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

char* sStrDup(QELContext* sdk, const char* text)
{
    if (sdk == nullptr || text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(QELNewData(QELPeekContextMemoryMgr(sdk), length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

const char* sStriNStr(const char* haystack, const char* needle, u32 haystackLength)
{
    if (haystack == nullptr || needle == nullptr)
        return nullptr;
    const size_t length = std::strlen(needle);
    if (length == 0 || length > haystackLength)
        return nullptr;
    for (size_t at = 0; at + length <= haystackLength; ++at) {
        size_t i = 0;
        while (i < length && sLower(haystack[at + i]) == sLower(needle[i]))
            ++i;
        if (i == length)
            return haystack + at;
    }
    return nullptr;
}

const u8* sMemNMem(const u8* haystack, u32 haystackLength, const u8* needle, u32 needleLength)
{
    if (haystack == nullptr || needle == nullptr || needleLength == 0 ||
        needleLength > haystackLength)
        return nullptr;
    const u8* last = haystack + (haystackLength - needleLength);
    for (const u8* at = haystack; at <= last; ++at) {
        at = static_cast<const u8*>(std::memchr(at, needle[0], static_cast<size_t>(last - at) + 1));
        if (at == nullptr)
            return nullptr;
        if (std::memcmp(at, needle, needleLength) == 0)
            return at;
    }
    return nullptr;
}

char* sNormalizeAIMNick(QELProxyContext* context, const char* name, u32 length)
{
    if (context == nullptr || name == nullptr)
        return nullptr;
    const size_t used = strnlen(name, length);
    auto* nick = static_cast<char*>(QELNewData(QELPeekContextMemoryMgr(context->sdkContext), used + 1));
    if (nick == nullptr)
        return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < used; ++i) {
        if (name[i] != ' ')
            nick[out++] = sLower(name[i]);
    }
    return nick;
}
