// One line per listener (service, listen and server addresses, TLS
// settings, an OSCAR door's server ports), the message cache's size when
// set, the key counts, the rule count, the stored-message policy and the IM
// settings.
#include "qelhost/check_summary.h"

#include <cstdio>

#include "qelhost/config_values.h"
#include "qelhost/stored_answers.h"

namespace qelhost {
namespace {

std::string sListenerLine(const ListenerConfig& listener)
{
    std::string line = "listener " + listener.name + ": " + ServiceName(listener.service) +
                       " on " + FormatEndpoint(listener.listen.address, listener.listen.port);
    if (listener.service == Service::OSCAR) {
        line += " (SOCKS5), oscar-server-ports";
        for (size_t i = 0; i < listener.oscarServerPorts.size(); ++i)
            line += (i == 0 ? " " : ",") + std::to_string(listener.oscarServerPorts[i]);
    }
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

std::string IMAPCacheSummary(const IMAPCacheStore& store)
{
    if (!store.enabled())
        return "imap-cache: not persisted (no state-dir)\n";
    return "imap-cache: " + store.folder() + ", " + std::to_string(store.recordCount()) +
           " records\n";
}

std::string CheckSummary(const HostConfig& config, const KeyCounts& keys)
{
    std::string text = config.file + ": valid\n";
    for (const ListenerConfig& listener : config.listeners)
        text += sListenerLine(listener);
    text += "keys: " + std::to_string(keys.openpgp) + " OpenPGP (" +
            std::to_string(keys.openpgpSecret) + " with secret key), " +
            std::to_string(keys.certificates) + " S/MIME certificates (" +
            std::to_string(keys.certificatesWithKey) + " with private key)\n";
    if (config.global.messageCacheSize)
        text += "message-cache-size: " + std::to_string(*config.global.messageCacheSize) +
                " bytes\n";
    text += "outgoing rules: " + std::to_string(config.outgoing.size()) + "\n";
    if (config.stored) {
        text += "stored: sent-folder";
        for (const std::string& folder : config.stored->sentFolders)
            text += " \"" + folder + "\"";
        text += "; " + DescribeStoredPolicy(*config.stored) + "\n";
    }
    char flags[16];
    snprintf(flags, sizeof flags, "0x%X", config.im.flags);
    text += "im: flags " + std::string(flags) + ", " + std::to_string(config.im.users.size()) +
            " screen names with a key, " + std::to_string(config.im.icons.size()) +
            " peer icons\n";
    return text;
}

} // namespace qelhost
