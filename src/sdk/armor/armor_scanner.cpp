#include "sdk/armor/armor_scanner.h"

#include <array>

namespace qel::sdk {
namespace {

struct Label {
    ArmorKind kind;
    std::string_view begin;
    std::string_view end;  // for a signed message: the signature's END line
};

constexpr std::array<Label, 4> kLabels{{
    {ArmorKind::Message, "-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----"},
    {ArmorKind::SignedMessage, "-----BEGIN PGP SIGNED MESSAGE-----", "-----END PGP SIGNATURE-----"},
    {ArmorKind::Signature, "-----BEGIN PGP SIGNATURE-----", "-----END PGP SIGNATURE-----"},
    {ArmorKind::PublicKey, "-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----END PGP PUBLIC KEY BLOCK-----"},
}};

// The line [at, returned end-of-line) and the offset after its break.
size_t LineEnd(std::string_view text, size_t at, size_t& next)
{
    size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    if (end == text.size()) {
        next = text.size();
        return text.size();
    }
    next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
        ++next;
    return end;
}

// The line equals the marker, apart from trailing blanks.
bool IsMarker(std::string_view line, std::string_view marker)
{
    if (line.substr(0, marker.size()) != marker)
        return false;
    for (char c : line.substr(marker.size()))
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

bool AtLineStart(std::string_view text, size_t at)
{
    return at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
}

// The next line start at or after `from` that begins with "-----" (every
// marker does), or npos. Found with a substring search: the body lines
// between markers are not looked at one by one.
size_t NextDashLine(std::string_view text, size_t from)
{
    for (size_t at = text.find("-----", from); at != std::string_view::npos; at = text.find("-----", at + 1))
        if (AtLineStart(text, at))
            return at;
    return std::string_view::npos;
}

// Offset after the block's END line (with its break), or npos.
size_t FindBlockEnd(std::string_view text, size_t from, const Label& label)
{
    for (size_t at = NextDashLine(text, from); at != std::string_view::npos; at = NextDashLine(text, at + 1)) {
        size_t next = 0;
        const size_t end = LineEnd(text, at, next);
        const std::string_view line = text.substr(at, end - at);
        if (IsMarker(line, label.end))
            return next;
        // A new BEGIN of the same kind means this one never ended.
        if (IsMarker(line, label.begin))
            return std::string_view::npos;
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<TextRun> ScanArmor(std::string_view text)
{
    std::vector<TextRun> runs;
    size_t plainStart = 0;
    for (size_t at = NextDashLine(text, 0); at != std::string_view::npos; at = NextDashLine(text, at)) {
        size_t next = 0;
        const size_t end = LineEnd(text, at, next);
        const std::string_view line = text.substr(at, end - at);
        size_t blockEnd = std::string_view::npos;
        const Label* found = nullptr;
        for (const Label& label : kLabels) {
            if (IsMarker(line, label.begin)) {
                blockEnd = FindBlockEnd(text, next, label);
                found = &label;
                break;
            }
        }
        if (found == nullptr || blockEnd == std::string_view::npos) {
            at = next;
            continue;
        }
        if (at > plainStart)
            runs.push_back({plainStart, at - plainStart, ArmorKind::None});
        runs.push_back({at, blockEnd - at, found->kind});
        at = plainStart = blockEnd;
    }
    if (plainStart < text.size())
        runs.push_back({plainStart, text.size() - plainStart, ArmorKind::None});
    return runs;
}

}  // namespace qel::sdk
