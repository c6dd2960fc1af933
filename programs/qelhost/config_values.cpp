// Value readers of the policy file.
#include "qelhost/config_values.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <netdb.h>
#include <sys/socket.h>

namespace qelhost {
namespace {

std::optional<u32> sParsePort(const Setting& setting, std::string_view text, ConfigDiagnostics& diag)
{
    u32 port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port == 0 ||
        port > 65535) {
        diag.error(setting.line, setting.key + ": '" + std::string(text) +
                                     "' is not a port from 1 to 65535");
        return std::nullopt;
    }
    return port;
}

// An IPv4 literal in host order.
std::optional<u32> sIPv4Literal(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<u32> sResolveIPv4(const Setting& setting, const std::string& host,
                                ConfigDiagnostics& diag)
{
    if (auto literal = sIPv4Literal(host))
        return literal;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int err = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (err != 0 || found == nullptr) {
        diag.error(setting.line, setting.key + ": cannot resolve '" + host +
                                     "' to an IPv4 address (" + gai_strerror(err) + ")");
        return std::nullopt;
    }
    const u32 address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

} // namespace

void ConfigDiagnostics::error(int line, const std::string& text)
{
    out_.push_back(line > 0 ? file_ + ":" + std::to_string(line) + ": " + text
                            : file_ + ": " + text);
}

std::optional<u32> ParseNumber(const Setting& setting, u32 min, u32 max, ConfigDiagnostics& diag)
{
    const std::string& text = setting.value;
    u64 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && text[0] != '-' && text[0] != '+' && ec == std::errc() &&
        end == text.data() + text.size() && value >= min && value <= max)
        return static_cast<u32>(value);
    diag.error(setting.line, setting.key + ": '" + text + "' is not a whole number from " +
                                 std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
}

std::optional<bool> ParseYesNo(const Setting& setting, ConfigDiagnostics& diag)
{
    return ParseWord<bool>(setting, {{"yes", true}, {"no", false}}, diag);
}

TlsMode ParseTlsMode(const Setting& setting, TlsMode fallback, ConfigDiagnostics& diag)
{
    return ParseWord<TlsMode>(setting,
                              {{"never", TlsMode::Never},
                               {"allow", TlsMode::Allow},
                               {"require", TlsMode::Require}},
                              diag)
        .value_or(fallback);
}

PathSetting ResolvePath(const Setting& setting, const std::string& folder)
{
    if (!setting.value.empty() && setting.value[0] == '/')
        return {setting.value, setting.line};
    return {folder + "/" + setting.value, setting.line};
}

std::optional<Endpoint> ParseListenAddress(const Setting& setting, ConfigDiagnostics& diag)
{
    const std::string& text = setting.value;
    const size_t colon = text.rfind(':');
    Endpoint endpoint;
    endpoint.host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const auto address = sIPv4Literal(endpoint.host);
    if (!address) {
        diag.error(setting.line, setting.key + ": '" + endpoint.host +
                                     "' is not an IPv4 address (listeners are IPv4 only)");
        return std::nullopt;
    }
    const std::string_view port =
        colon == std::string::npos ? std::string_view(text) : std::string_view(text).substr(colon + 1);
    const auto number = sParsePort(setting, port, diag);
    if (!number)
        return std::nullopt;
    endpoint.address = *address;
    endpoint.port = static_cast<u16>(*number);
    return endpoint;
}

std::optional<std::vector<u16>> ParsePortList(const Setting& setting, ConfigDiagnostics& diag)
{
    std::vector<u16> ports;
    std::string_view rest = setting.value;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(", \t");
        if (start == std::string_view::npos)
            break;
        rest = rest.substr(start);
        const size_t end = std::min(rest.find_first_of(", \t"), rest.size());
        const auto port = sParsePort(setting, rest.substr(0, end), diag);
        if (!port)
            return std::nullopt;
        ports.push_back(static_cast<u16>(*port));
        rest = rest.substr(end);
    }
    if (ports.empty()) {
        diag.error(setting.line, setting.key + ": no port is given");
        return std::nullopt;
    }
    return ports;
}

std::optional<Endpoint> ParseServerAddress(const Setting& setting, ConfigDiagnostics& diag)
{
    const std::string& text = setting.value;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        diag.error(setting.line, setting.key + ": '" + text + "' is not HOST:PORT");
        return std::nullopt;
    }
    const auto port = sParsePort(setting, std::string_view(text).substr(colon + 1), diag);
    if (!port)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.host = text.substr(0, colon);
    const auto address = sResolveIPv4(setting, endpoint.host, diag);
    if (!address)
        return std::nullopt;
    endpoint.address = *address;
    endpoint.port = static_cast<u16>(*port);
    return endpoint;
}

bool IsIPv4Literal(const std::string& text)
{
    return sIPv4Literal(text).has_value();
}

std::string FormatEndpoint(u32 address, u16 port)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + ":" +
           std::to_string(port);
}

} // namespace qelhost
