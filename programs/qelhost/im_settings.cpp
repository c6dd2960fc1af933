// Reading the [im], [im-user NAME], [im-peer NAME] and [im-icon NAME] sections. Whether a user's key is in
// [keys] with its secret parts is checked when the keys are loaded.
#include "qelhost/im_settings.h"

#include <cctype>
#include <charconv>

namespace qelhost {
namespace {

// Decimal or 0x-prefixed hexadecimal.
std::optional<u32> sParseFlags(const Setting& setting, ConfigDiagnostics& diag)
{
    std::string_view text = setting.value;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    u32 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        diag.error(setting.line, setting.key + ": '" + setting.value +
                                     "' is not a number (decimal or 0x hexadecimal)");
        return std::nullopt;
    }
    return value;
}

bool sIsFingerprint(std::string_view text)
{
    if (text.size() != 40)
        return false;
    for (char c : text)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Upper case; blanks are allowed as gpg prints fingerprints in groups.
std::string sParseFingerprint(const Setting& setting, ConfigDiagnostics& diag)
{
    std::string fingerprint;
    for (char c : setting.value)
        if (c != ' ')
            fingerprint += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (!sIsFingerprint(fingerprint))
        diag.error(setting.line, setting.key + ": '" + setting.value +
                                     "' is not an OpenPGP fingerprint (40 hex digits)");
    return fingerprint;
}

// Screen names separated by commas, each normalized; none may be empty.
std::vector<std::string> sParseNameList(const Setting& setting, ConfigDiagnostics& diag)
{
    std::vector<std::string> names;
    std::string_view rest = setting.value;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string normal = NormalizeScreenName(rest.substr(0, comma));
        if (normal.empty() || normal.size() > 63) {
            diag.error(setting.line, setting.key + ": screen names of 1 to 63 characters, "
                                                   "separated by commas, are needed");
            return {};
        }
        names.push_back(normal);
        if (comma == std::string_view::npos)
            return names;
        rest.remove_prefix(comma + 1);
    }
}

// A section's screen name: 1 to 63 characters once normalized, and not
// given to another section of the same kind.
template <typename Section>
bool sNameUsable(int line, const char* kind, std::string_view name, const std::string& normal,
                 const std::vector<Section>& others, ConfigDiagnostics& diag)
{
    if (normal.empty() || normal.size() > 63) {
        diag.error(line, "[" + std::string(kind) + " NAME]: a screen name of 1 to 63 characters is needed");
        return false;
    }
    for (const Section& other : others) {
        if (other.normal == normal) {
            diag.error(line, "duplicate [" + std::string(kind) + " " + std::string(name) +
                                 "] (first at line " + std::to_string(other.line) + ")");
            return false;
        }
    }
    return true;
}

// The sections whose `key` is required ([im-user], [im-peer]).
template <typename Section>
void sRequireKey(const Section& section, const char* kind, ConfigDiagnostics& diag)
{
    if (section.keyLine == 0)
        diag.error(section.line, "[" + std::string(kind) + " " + section.name +
                                     "]: the required key 'key' is missing");
}

} // namespace

std::string NormalizeScreenName(std::string_view name)
{
    std::string normal;
    for (char c : name)
        if (c != ' ')
            normal += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return normal;
}

bool ApplyImSetting(const Setting& setting, const std::string& folder, ImConfig& im,
                    ConfigDiagnostics& diag)
{
    if (setting.key == "flags")
        im.flags = sParseFlags(setting, diag).value_or(im.flags);
    else if (setting.key == "pin-file")
        im.pinFile = ResolvePath(setting, folder);
    else if (setting.key == "allow-key-change")
        im.allowKeyChange = sParseNameList(setting, diag);
    else if (setting.key == "rendezvous-port")
        im.rendezvousPort = static_cast<u16>(ParseNumber(setting, 1, 65535, diag).value_or(0));
    else
        return false;
    return true;
}

bool OpenImUser(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag)
{
    const std::string normal = NormalizeScreenName(name);
    if (!sNameUsable(line, "im-user", name, normal, im.users, diag))
        return false;
    im.users.push_back({line, std::string(name), normal, {}, 0, {}});
    return true;
}

bool ApplyImUserSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag)
{
    ImUserConfig& user = im.users.back();
    if (setting.key == "key") {
        user.key = sParseFingerprint(setting, diag);
        user.keyLine = setting.line;
    } else if (setting.key == "email") {
        user.email = setting.value;
    } else {
        return false;
    }
    return true;
}

void FinishImUser(ImConfig& im, ConfigDiagnostics& diag)
{
    sRequireKey(im.users.back(), "im-user", diag);
}

} // namespace qelhost

namespace qelhost {

bool OpenImIcon(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag)
{
    const std::string normal = NormalizeScreenName(name);
    if (!sNameUsable(line, "im-icon", name, normal, im.icons, diag))
        return false;
    im.icons.push_back({line, std::string(name), normal, {}});
    return true;
}

bool ApplyImIconSetting(const Setting& setting, const std::string& folder, ImConfig& im)
{
    if (setting.key != "file")
        return false;
    im.icons.back().file = ResolvePath(setting, folder);
    return true;
}

void FinishImIcon(ImConfig& im, ConfigDiagnostics& diag)
{
    const ImIconConfig& icon = im.icons.back();
    if (icon.file.empty())
        diag.error(icon.line, "[im-icon " + icon.name + "]: the required key 'file' is missing");
}

} // namespace qelhost

namespace qelhost {

bool OpenImPeer(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag)
{
    const std::string normal = NormalizeScreenName(name);
    if (!sNameUsable(line, "im-peer", name, normal, im.peers, diag))
        return false;
    im.peers.push_back({line, std::string(name), normal, {}, 0});
    return true;
}

bool ApplyImPeerSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag)
{
    if (setting.key != "key")
        return false;
    im.peers.back().key = sParseFingerprint(setting, diag);
    im.peers.back().keyLine = setting.line;
    return true;
}

void FinishImPeer(ImConfig& im, ConfigDiagnostics& diag)
{
    sRequireKey(im.peers.back(), "im-peer", diag);
}

} // namespace qelhost
