// The keys of every section of the policy file, in one table.
#include "qelhost/config_keys.h"

#include <algorithm>
#include <array>

namespace qelhost {
namespace {

using namespace std::string_view_literals;

constexpr std::array kGlobal = {"log-level"sv, "tuning"sv, "debug-journal"sv,
                                "max-connections"sv, "io-timeout"sv, "stress-io-timeout"sv,
                                "min-data-rate"sv, "shutdown-grace"sv, "message-cache-size"sv,
                                "state-dir"sv, "store-and-proxy"sv, "passphrase-file"sv,
                                "cookie-file"sv};
constexpr std::array kListener = {
    "service"sv, "listen"sv, "server"sv, "oscar-server-ports"sv, "host-name"sv,
    "max-message-size"sv, "tls-server"sv, "tls-server-ca"sv, "tls-server-name"sv,
    "tls-client"sv, "tls-cert"sv, "tls-key"sv, "auth"sv, "keep-alive"sv, "max-transfers"sv,
    "proxy-direction"sv, "gateway"sv, "proxy"sv, "cache-account"sv};
constexpr std::array kKeys = {"openpgp"sv, "smime-cert"sv, "smime-key"sv};
constexpr std::array kOutgoing = {"rule"sv};
constexpr std::array kIncoming = {"decrypt"sv, "annotation-level"sv, "dont-cache"sv};
constexpr std::array kStored = {"sent-folder"sv,  "action"sv,        "format"sv,
                                "key"sv,          "refusal-text"sv,  "refusal-reply"sv,
                                "passthru-on-failure"sv};
constexpr std::array kIm = {"flags"sv, "pin-file"sv, "allow-key-change"sv, "rendezvous-port"sv};
constexpr std::array kImUser = {"key"sv, "email"sv};
constexpr std::array kImIcon = {"file"sv};
constexpr std::array kImPeer = {"key"sv};

constexpr std::array kSections = {
    SectionKeys{"global", kGlobal},     SectionKeys{"listener", kListener},
    SectionKeys{"keys", kKeys},         SectionKeys{"outgoing", kOutgoing},
    SectionKeys{"incoming", kIncoming}, SectionKeys{"stored", kStored},
    SectionKeys{"im", kIm},
    SectionKeys{"im-user", kImUser},    SectionKeys{"im-icon", kImIcon},
    SectionKeys{"im-peer", kImPeer}};

} // namespace

std::span<const SectionKeys> PolicyFileKeys()
{
    return kSections;
}

bool SectionTakesKey(std::string_view section, std::string_view key)
{
    const auto found = std::find_if(kSections.begin(), kSections.end(),
                                    [&](const SectionKeys& s) { return s.section == section; });
    return found != kSections.end() &&
           std::find(found->keys.begin(), found->keys.end(), key) != found->keys.end();
}

} // namespace qelhost
