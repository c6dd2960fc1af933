// One line per listener (service, listen and server addresses, TLS
// settings), the key counts and the rule count.
#include "qelhost/check_summary.h"

#include "qelhost/config_values.h"

namespace qelhost {
namespace {

std::string sListenerLine(const ListenerConfig& listener)
{
    std::string line = "listener " + listener.name + ": " + ServiceName(listener.service) +
                       " on " + FormatEndpoint(listener.listen.address, listener.listen.port);
    if (!listener.isMail())
        return line + "\n";
    const Endpoint& server = *listener.server;
    line += ", server " + server.host + ":" + std::to_string(server.port) + " (" +
            FormatEndpoint(server.address, server.port) + ")";
    line += ", tls-server " + std::string(TlsModeName(listener.tlsServer));
    line += ", tls-client " + std::string(TlsModeName(listener.tlsClient));
    return line + "\n";
}

} // namespace

std::string CheckSummary(const HostConfig& config, const KeyCounts& keys)
{
    std::string text = config.file + ": valid\n";
    for (const ListenerConfig& listener : config.listeners)
        text += sListenerLine(listener);
    text += "keys: " + std::to_string(keys.openpgp) + " OpenPGP (" +
            std::to_string(keys.openpgpSecret) + " with secret key), " +
            std::to_string(keys.certificates) + " S/MIME certificates (" +
            std::to_string(keys.certificatesWithKey) + " with private key)\n";
    text += "outgoing rules: " + std::to_string(config.outgoing.size()) + "\n";
    return text;
}

} // namespace qelhost
