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

// Offset after the block's END line (with its break), or npos.
size_t FindBlockEnd(std::string_view text, size_t from, const Label& label)
{
    size_t at = from;
    while (at < text.size()) {
        size_t next = 0;
        const size_t end = LineEnd(text, at, next);
        const std::string_view line = text.substr(at, end - at);
        if (IsMarker(line, label.end))
            return next;
        // A new BEGIN of the same kind means this one never ended.
        if (IsMarker(line, label.begin))
            return std::string_view::npos;
        at = next;
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<TextRun> ScanArmor(std::string_view text)
{
    std::vector<TextRun> runs;
    size_t plainStart = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = 0;
        const size_t end = LineEnd(text, at, next);
        const std::string_view line = text.substr(at, end - at);
        size_t blockEnd = std::string_view::npos;
        const Label* found = nullptr;
        if (line.substr(0, 5) == "-----") {
            for (const Label& label : kLabels) {
                if (IsMarker(line, label.begin)) {
                    blockEnd = FindBlockEnd(text, next, label);
                    found = &label;
                    break;
                }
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
