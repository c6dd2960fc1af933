// Notes-style address comparison.
#include "mail/address/notes_address.h"

#include "core/text/string_utils.h"
#include "mail/tree/mail_tree_support.h"

#include <cctype>
#include <string>
#include <string_view>

using namespace qelmail;

namespace {

bool sIsAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

struct NotesName {
    bool prefixed = false;      // began with "CN="
    bool hasDomain = false;
    bool badDomain = false;     // an '@' with no letter or digit after it
    std::string_view domain;
    std::string_view local;
};

NotesName sSplit(std::string_view text)
{
    NotesName name;
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        size_t start = at + 1;
        while (start < text.size() && !sIsAlnum(text[start]))
            ++start;
        if (start == text.size())
            name.badDomain = true;
        else {
            name.hasDomain = true;
            name.domain = text.substr(start);
        }
    }
    size_t begin = 0;
    if (CaseStartsWith(text, "CN=")) {
        name.prefixed = true;
        begin = 3;
    }
    size_t end = at == std::string_view::npos ? text.size() : at;
    if (at != std::string_view::npos) {
        while (end > begin && !sIsAlnum(text[end - 1]))
            --end;
    }
    name.local = begin < end ? text.substr(begin, end - begin) : std::string_view();
    return name;
}

// "Name/OU=Unit/O=Org" -> "Name/Unit/Org": after each '/' the text up to
// and including the next '=' is dropped. False for a '/' with no '=' after
// it.
bool sAbbreviate(std::string_view local, std::string& out)
{
    out.reserve(local.size() + 1);
    size_t i = 0;
    while (i < local.size()) {
        const char c = local[i++];
        out += c;
        if (c != '/')
            continue;
        const size_t equals = local.find('=', i);
        if (equals == std::string_view::npos)
            return false;
        i = equals + 1;
    }
    return true;
}

bool sSameNotesAddressInt(std::string_view a, std::string_view b, u8 domainOptional)
{
    if (CaseEqual(a, b))
        return true;
    const NotesName x = sSplit(a), y = sSplit(b);
    if (x.badDomain || y.badDomain)
        return false;
    if (x.hasDomain && y.hasDomain && !CaseEqual(x.domain, y.domain))
        return false;
    if (!domainOptional && x.hasDomain != y.hasDomain)
        return false;
    if (x.prefixed != y.prefixed) {
        const NotesName& full = x.prefixed ? x : y;
        const NotesName& plain = x.prefixed ? y : x;
        std::string abbreviated;
        return sAbbreviate(full.local, abbreviated) && CaseEqual(abbreviated, plain.local);
    }
    if (!x.hasDomain && !y.hasDomain)
        return false;
    return CaseEqual(x.local, y.local);
}

} // namespace

u8 sSameNotesAddress(const char* a, const char* b, u8 domainOptional)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return Guard([&]() -> QELError { return sSameNotesAddressInt(a, b, domainOptional) ? 1 : 0; }) == 1;
}

bool QELMailIsHierarchicalNameInt(const char* address)
{
    if (address == nullptr)
        return false;
    const std::string_view text(address);
    const std::string_view local = text.substr(0, text.find('@'));
    return CaseStartsWith(text, "CN=") || local.find('/') != std::string_view::npos;
}

u32 QELMailCompareEmails(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (StrCaseEqual(a, b))
        return 1;
    return (QELMailIsHierarchicalNameInt(a) || QELMailIsHierarchicalNameInt(b)) &&
           sSameNotesAddress(a, b, 0);
}
