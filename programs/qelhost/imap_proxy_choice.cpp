// The IMAP proxy a listener asks for, and the tuning string's "new-imap".
#include "qelhost/imap_proxy_choice.h"

#include <cstdlib>
#include <string>
#include <strings.h>

#include "QELproxy.h"

namespace qelhost {
namespace {

constexpr std::string_view kNewIMAP = "new-imap";

// One "key=value" entry; the key loses its leading blanks only, as the
// library's reader leaves it.
std::optional<long> sEntryNewIMAP(std::string_view entry)
{
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::string_view key = entry.substr(0, equals);
    while (!key.empty() && std::string_view(" \t\r\n\v\f").find(key.front()) != key.npos)
        key.remove_prefix(1);
    if (key.size() != kNewIMAP.size() ||
        strncasecmp(key.data(), kNewIMAP.data(), kNewIMAP.size()) != 0)
        return std::nullopt;
    const std::string value(entry.substr(equals + 1));
    return std::strtol(value.c_str(), nullptr, 10);
}

} // namespace

u16 ListenerServiceRow(const ListenerConfig& listener)
{
    if (listener.service == Service::IMAP && listener.imapProxy == IMAPProxyKind::Object)
        return kQELProxyService_IMAP4b;
    return static_cast<u16>(listener.service);
}

const ListenerConfig* FirstClassicIMAPListener(const HostConfig& config)
{
    for (const ListenerConfig& listener : config.listeners)
        if (listener.service == Service::IMAP && listener.imapProxy == IMAPProxyKind::Classic)
            return &listener;
    return nullptr;
}

std::optional<long> TuningNewIMAP(std::string_view tuning)
{
    tuning = tuning.substr(0, tuning.find('\0')); // the library gets it as a C string
    std::optional<long> value;
    while (!tuning.empty()) {
        const size_t semicolon = tuning.find(';');
        if (auto found = sEntryNewIMAP(tuning.substr(0, semicolon)))
            value = found;
        if (semicolon == std::string_view::npos)
            break;
        tuning.remove_prefix(semicolon + 1);
    }
    return value;
}

void CheckClassicIMAPTuning(const HostConfig& config, ConfigDiagnostics& diag)
{
    const ListenerConfig* classic = FirstClassicIMAPListener(config);
    if (classic == nullptr || !config.global.tuning)
        return;
    const std::optional<long> newIMAP = TuningNewIMAP(*config.global.tuning);
    if (!newIMAP || *newIMAP == 0)
        return;
    diag.error(config.global.tuningLine,
               "tuning: new-imap=" + std::to_string(*newIMAP) +
                   " would give the object-based IMAP proxy to listener " + classic->name +
                   ", whose proxy = classic (line " + std::to_string(classic->imapProxyLine) +
                   ") needs new-imap=0, which qelhost sets itself; remove new-imap from the "
                   "tuning string");
}

} // namespace qelhost
