// Unicode classification by the generated tables.
#include "core/text/unicode.h"
#include "core/text/unicode_tables.h"

#include <algorithm>
#include <optional>

namespace {

// Bisection over a sorted table; code points above U+FFFF are never found.
std::optional<u32> sFind(const u16* table, u32 count, u32 cp)
{
    if (cp > 0xFFFF)
        return std::nullopt;
    const u16* end = table + count;
    const u16* at = std::lower_bound(table, end, static_cast<u16>(cp));
    if (at == end || *at != cp)
        return std::nullopt;
    return static_cast<u32>(at - table);
}

} // namespace

u32 qelUnicodePointToUpper(u32 cp)
{
    const auto index = sFind(ucs2lowerCodes, kUCS2CaseCount, cp);
    return index ? ucs2upperCodes[*index] : cp;
}

void qelUCS2StringToUpper(u16* s, u32 len)
{
    if (!s)
        return;
    for (u32 i = 0; i < len; ++i)
        s[i] = static_cast<u16>(qelUnicodePointToUpper(s[i]));
}

bool qelUnicodePointIsWhitespace(u32 cp)
{
    return sFind(sWhitespaceChars, kWhitespaceCount, cp).has_value();
}

bool qelUnicodePointIsPunctuation(u32 cp)
{
    return sFind(sPunctuationChars, kPunctuationCount, cp).has_value();
}
