// Reading the values of the policy file: whole numbers in a range, yes/no,
// words of a fixed list, paths, listen and server addresses. Every failure
// is reported as "FILE:LINE: key: reason" and yields no value.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelhost/host_config.h"

namespace qelhost {

// Collects the errors of one file.
class ConfigDiagnostics {
public:
    ConfigDiagnostics(std::string file, std::vector<std::string>& out)
        : file_(std::move(file)), out_(out)
    {
    }
    void error(int line, const std::string& text);
    const std::string& file() const { return file_; }
    size_t count() const { return out_.size(); }

private:
    std::string file_;
    std::vector<std::string>& out_;
};

// One `key = value` line.
struct Setting {
    std::string key;
    std::string value;
    int line = 0;
};

std::optional<u32> ParseNumber(const Setting& setting, u32 min, u32 max, ConfigDiagnostics& diag);
std::optional<bool> ParseYesNo(const Setting& setting, ConfigDiagnostics& diag);

// One of the listed words, written exactly.
template <typename T>
std::optional<T> ParseWord(const Setting& setting,
                           std::initializer_list<std::pair<std::string_view, T>> words,
                           ConfigDiagnostics& diag)
{
    std::string allowed;
    for (const auto& [word, value] : words) {
        if (setting.value == word)
            return value;
        allowed += (allowed.empty() ? "" : ", ") + std::string(word);
    }
    diag.error(setting.line, setting.key + ": '" + setting.value + "' is not one of " + allowed);
    return std::nullopt;
}

TlsMode ParseTlsMode(const Setting& setting, TlsMode fallback, ConfigDiagnostics& diag);

// Relative paths are taken from `folder`.
PathSetting ResolvePath(const Setting& setting, const std::string& folder);

// "PORT" or "A.B.C.D:PORT"; the address is 127.0.0.1 when none is written.
std::optional<Endpoint> ParseListenAddress(const Setting& setting, ConfigDiagnostics& diag);
// "HOST:PORT": an IPv4 literal, or a name resolved now to its first IPv4
// address.
std::optional<Endpoint> ParseServerAddress(const Setting& setting, ConfigDiagnostics& diag);

// Ports separated by commas or blanks; at least one.
std::optional<std::vector<u16>> ParsePortList(const Setting& setting, ConfigDiagnostics& diag);

// Whether `text` is an IPv4 address literal (not a name).
bool IsIPv4Literal(const std::string& text);

// "a.b.c.d:port" of an endpoint's address.
std::string FormatEndpoint(u32 address, u16 port);

} // namespace qelhost
