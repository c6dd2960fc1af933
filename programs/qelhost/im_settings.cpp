// Reading the [im] and [im-user NAME] sections. Whether a user's key is in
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

} // namespace

std::string NormalizeScreenName(std::string_view name)
{
    std::string normal;
    for (char c : name)
        if (c != ' ')
            normal += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return normal;
}

bool ApplyImSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag)
{
    if (setting.key != "flags")
        return false;
    im.flags = sParseFlags(setting, diag).value_or(im.flags);
    return true;
}

bool OpenImUser(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag)
{
    const std::string normal = NormalizeScreenName(name);
    if (normal.empty() || normal.size() > 63) {
        diag.error(line, "[im-user NAME]: a screen name of 1 to 63 characters is needed");
        return false;
    }
    for (const ImUserConfig& other : im.users) {
        if (other.normal == normal) {
            diag.error(line, "duplicate [im-user " + std::string(name) + "] (first at line " +
                                 std::to_string(other.line) + ")");
            return false;
        }
    }
    im.users.push_back({line, std::string(name), normal, {}, 0, {}});
    return true;
}

bool ApplyImUserSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag)
{
    ImUserConfig& user = im.users.back();
    if (setting.key == "key") {
        // Blanks are allowed as gpg prints fingerprints in groups.
        std::string fingerprint;
        for (char c : setting.value)
            if (c != ' ')
                fingerprint += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (!sIsFingerprint(fingerprint))
            diag.error(setting.line, "key: '" + setting.value +
                                         "' is not an OpenPGP fingerprint (40 hex digits)");
        user.key = fingerprint;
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
    const ImUserConfig& user = im.users.back();
    if (user.keyLine == 0)
        diag.error(user.line, "[im-user " + user.name + "]: the required key 'key' is missing");
}

} // namespace qelhost
