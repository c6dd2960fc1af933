// The predicates of a FETCH request.
#include <strings.h>

#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_number.h"

namespace QELProxy {

namespace {

bool StartsNoCase(const std::string& s, const char* prefix, size_t n) noexcept
{
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool EqualsNoCase(const std::string& s, const char* word, size_t n) noexcept
{
    return s.size() == n && strncasecmp(s.c_str(), word, n) == 0;
}

} // namespace

bool QELProxyNewIMAP4FetchCommandInfo::SingleBodystructure() const noexcept
{
    return bodystructure && count == 1;
}

bool QELProxyNewIMAP4FetchCommandInfo::NeedWholeBody() const noexcept
{
    if (rfc822)
        return true;
    for (const auto& s : sections)
        if (s.sectionType == QELProxyNewIMAP4FetchBodySectionInfo::kNone && s.sectionPart.empty())
            return true;
    return false;
}

bool QELProxyNewIMAP4FetchCommandInfo::NeedMIMEHeaders() const noexcept
{
    for (const auto& s : sections)
        for (const auto& name : s.HeaderList)
            if (StartsNoCase(name, "Content-", 8))
                return true;
    return false;
}

bool QELProxyNewIMAP4FetchCommandInfo::Incremental() const noexcept
{
    if (envelope || flags || internalDate || rfc822 || rfc822Header || rfc822Text)
        return false;
    if (sections.empty())
        return false;
    for (const auto& s : sections)
        if (s.partialOffset == 0)
            return false;
    return true;
}

bool QELProxyNewIMAP4FetchCommandInfo::NeedBody() const noexcept
{
    if (rfc822 || rfc822Header || rfc822Text || body)
        return true;
    for (const auto& s : sections) {
        if (!s.sectionPart.empty() ||
            s.sectionType != QELProxyNewIMAP4FetchBodySectionInfo::kHeaderFields ||
            s.partialOffset != 0 || s.partialSize != 0)
            return true;
        for (const auto& name : s.HeaderList)
            if (EqualsNoCase(name, "Content-Disposition", 19))
                return true;
    }
    return false;
}

u32 QELProxyNewIMAP4FetchCommandInfo::sParseUInt32(const unsigned char* bytes, size_t length,
                                                   size_t* consumed) noexcept
{
    return ParseUInt32Prefix(bytes, length, consumed);
}

bool IsHeaderFieldName(std::string_view name) noexcept
{
    if (name.empty())
        return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == ':')
            return false;
    }
    return true;
}

} // namespace QELProxy
