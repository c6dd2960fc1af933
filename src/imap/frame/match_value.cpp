#include "imap/frame/match_value.h"

#include <algorithm>

#include "core/buffers/byte_window.h"
#include "imap/frame/exception.h"

namespace QELProxy {

std::string_view AsStringView(const QELProxyMailMatch& match) noexcept
{
    if (match.start < 0 || match.end < match.start || match.source == nullptr)
        return {};
    const auto* window = static_cast<const QELProxyData*>(match.source);
    const u64 end = std::min<u64>(static_cast<u64>(match.end), window->dataLength);
    const u64 start = std::min<u64>(static_cast<u64>(match.start), end);
    return {reinterpret_cast<const char*>(window->buffer + window->dataOffset + start),
            static_cast<size_t>(end - start)};
}

std::string AsString(const QELProxyMailMatch& match)
{
    return std::string(AsStringView(match));
}

bool ParseIMAPNumber(std::string_view text, uint32_t& value) noexcept
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    uint64_t n = 0;
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        if (n > UINT32_MAX)
            return false;
    }
    if (i == first)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

uint32_t AsUInt32(const QELProxyMailMatch& match)
{
    if (match.start < 0)
        return 0;
    const std::string_view text = AsStringView(match);
    uint32_t value = 0;
    if (!ParseIMAPNumber(text, value)) {
        // No digits reads as 0, as the core's converter gives; only a value
        // past 32 bits is refused.
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i < text.size() && text[i] >= '0' && text[i] <= '9')
            QEL_THROW("AsUInt32", -11974);
        return 0;
    }
    return value;
}

} // namespace QELProxy
