// A listener's keys: its service and addresses, the mail connection options,
// the TLS keys (checked here; their files are read when the TLS contexts are
// made), the SMTP options and the OSCAR door's server ports.
#include "qelhost/listener_settings.h"

#include <set>

namespace qelhost {
namespace {

constexpr u32 kMinMessageSize = 65536;

// Keys that only mail listeners take, and those only SMTP takes.
const std::set<std::string> kMailKeys = {"server", "host-name", "max-message-size",
                                         "tls-server", "tls-server-ca", "tls-server-name",
                                         "tls-client", "tls-cert", "tls-key", "gateway"};
const std::set<std::string> kSMTPKeys = {"auth", "keep-alive", "max-transfers",
                                         "proxy-direction"};
const std::set<std::string> kOSCARKeys = {"oscar-server-ports"};
const std::set<std::string> kIMAPKeys = {"proxy", "cache-account"};

const char* sArticle(Service service)
{
    return service == Service::OSCAR ? "an" : "a";
}

bool sApplyAddresses(const Setting& setting, ListenerDraft& draft, ConfigDiagnostics& diag)
{
    ListenerConfig& config = draft.config;
    if (setting.key == "service") {
        const auto service = ParseWord<Service>(setting,
                                                {{"smtp", Service::SMTP},
                                                 {"pop3", Service::POP3},
                                                 {"imap", Service::IMAP},
                                                 {"oscar", Service::OSCAR},
                                                 {"debug", Service::Debug}},
                                                diag);
        config.service = service.value_or(config.service);
        draft.serviceKnown = service.has_value();
    } else if (setting.key == "listen") {
        config.listen = ParseListenAddress(setting, diag).value_or(config.listen);
    } else if (setting.key == "server") {
        config.server = ParseServerAddress(setting, diag);
    } else if (setting.key == "host-name") {
        config.hostName = setting.value;
    } else if (setting.key == "max-message-size") {
        config.maxMessageSize = ParseNumber(setting, kMinMessageSize, 0xFFFFFFFFu, diag);
    } else if (setting.key == "oscar-server-ports") {
        config.oscarServerPorts = ParsePortList(setting, diag).value_or(config.oscarServerPorts);
    } else {
        return false;
    }
    return true;
}

bool sApplyTls(const Setting& setting, const std::string& folder, ListenerDraft& draft,
               ConfigDiagnostics& diag)
{
    ListenerConfig& config = draft.config;
    if (setting.key == "tls-server")
        config.tlsServer = ParseTlsMode(setting, config.tlsServer, diag);
    else if (setting.key == "tls-client")
        config.tlsClient = ParseTlsMode(setting, config.tlsClient, diag);
    else if (setting.key == "tls-server-ca")
        config.tlsServerCA = ResolvePath(setting, folder);
    else if (setting.key == "tls-server-name")
        config.tlsServerName = setting.value;
    else if (setting.key == "tls-cert")
        config.tlsCert = ResolvePath(setting, folder);
    else if (setting.key == "tls-key")
        config.tlsKey = ResolvePath(setting, folder);
    else
        return false;
    return true;
}

bool sApplySMTPAndGateway(const Setting& setting, ListenerDraft& draft, ConfigDiagnostics& diag)
{
    ListenerConfig& config = draft.config;
    if (setting.key == "auth") {
        config.smtpAuth = ParseWord<u8>(setting,
                                        {{"never", u8{1}},
                                         {"allow", u8{2}},
                                         {"allow-with-tls", u8{3}},
                                         {"require", u8{4}}},
                                        diag);
    } else if (setting.key == "keep-alive") {
        config.keepAlive = ParseNumber(setting, 0, 86400, diag);
    } else if (setting.key == "max-transfers") {
        config.maxTransfers = ParseNumber(setting, 0, 0xFFFFFFFFu, diag);
    } else if (setting.key == "proxy-direction") {
        if (auto direction = ParseNumber(setting, 0, 2, diag))
            config.proxyDirection = static_cast<u8>(*direction);
    } else if (setting.key == "gateway") {
        config.gateway = ParseYesNo(setting, diag).value_or(false);
    } else if (setting.key == "proxy") {
        config.imapProxy = ParseWord<IMAPProxyKind>(setting,
                                                    {{"object", IMAPProxyKind::Object},
                                                     {"classic", IMAPProxyKind::Classic}},
                                                    diag)
                               .value_or(config.imapProxy);
        config.imapProxyLine = setting.line;
    } else if (setting.key == "cache-account") {
        config.cacheAccount = setting.value;
    } else {
        return false;
    }
    return true;
}

void sRequire(ListenerDraft& draft, const char* key, ConfigDiagnostics& diag)
{
    if (draft.keyLines.count(key) != 0)
        return;
    diag.error(draft.config.line,
               "listener " + draft.config.name + ": the required key '" + key + "' is missing");
    draft.valid = false;
}

// Keys given that the listener's service does not take.
void sRefuseForeignKeys(ListenerDraft& draft, ConfigDiagnostics& diag)
{
    const ListenerConfig& config = draft.config;
    for (const auto& [key, line] : draft.keyLines) {
        const bool mailOnly = kMailKeys.count(key) != 0 && !config.isMail();
        const bool smtpOnly = kSMTPKeys.count(key) != 0 && config.service != Service::SMTP;
        const bool oscarOnly = kOSCARKeys.count(key) != 0 && config.service != Service::OSCAR;
        const bool imapOnly = kIMAPKeys.count(key) != 0 && config.service != Service::IMAP;
        if (!mailOnly && !smtpOnly && !oscarOnly && !imapOnly)
            continue;
        diag.error(line, key + ": does not apply to " + sArticle(config.service) + " " +
                             ServiceName(config.service) + " listener");
        draft.valid = false;
    }
}

// The line of `key`, or of the section header when the key was not given.
int sLineOf(const ListenerDraft& draft, const char* key)
{
    const auto found = draft.keyLines.find(key);
    return found != draft.keyLines.end() ? found->second : draft.config.line;
}

// The TLS keys that the listener's TLS modes need.
void sRequireTlsKeys(ListenerDraft& draft, ConfigDiagnostics& diag)
{
    const ListenerConfig& config = draft.config;
    const std::string prefix = "listener " + config.name + ": ";
    if (config.tlsClient != TlsMode::Never && (config.tlsCert.empty() || config.tlsKey.empty())) {
        diag.error(sLineOf(draft, "tls-client"),
                   prefix + "tls-client " + TlsModeName(config.tlsClient) +
                       " needs tls-cert and tls-key (the certificate and key shown to clients)");
        draft.valid = false;
    }
    // A certificate is checked against a name; an address would leave the
    // check to the certificate's IP entries, which servers rarely carry.
    if (config.tlsServer != TlsMode::Never && config.server && config.tlsServerName.empty() &&
        IsIPv4Literal(config.server->host)) {
        diag.error(sLineOf(draft, "server"),
                   prefix + "tls-server " + TlsModeName(config.tlsServer) +
                       " toward a server given as an address (" + config.server->host +
                       ") needs tls-server-name, the name its certificate must carry");
        draft.valid = false;
    }
}

// The OSCAR door asks for no authentication and connects wherever the client
// names, so only programs of this machine may reach it.
void sRequireLoopback(ListenerDraft& draft, ConfigDiagnostics& diag)
{
    const Endpoint& listen = draft.config.listen;
    if (draft.keyLines.count("listen") == 0 || (listen.address >> 24) == 127)
        return;
    diag.error(sLineOf(draft, "listen"),
               "listen: listener " + draft.config.name + ": an OSCAR listener is a SOCKS5 door "
               "without authentication and listens on a loopback address (127.0.0.0/8) only, "
               "not on " + listen.host);
    draft.valid = false;
}

} // namespace

bool ApplyListenerSetting(const Setting& setting, const std::string& folder, ListenerDraft& draft,
                          ConfigDiagnostics& diag)
{
    const size_t before = diag.count();
    if (!sApplyAddresses(setting, draft, diag) && !sApplyTls(setting, folder, draft, diag) &&
        !sApplySMTPAndGateway(setting, draft, diag))
        return false;
    draft.valid = draft.valid && diag.count() == before; // a refused value
    draft.keyLines.emplace(setting.key, setting.line);
    return true;
}

bool FinishListener(ListenerDraft& draft, ConfigDiagnostics& diag)
{
    sRequire(draft, "service", diag);
    sRequire(draft, "listen", diag);
    if (draft.serviceKnown) {
        if (draft.config.isMail())
            sRequire(draft, "server", diag);
        sRefuseForeignKeys(draft, diag);
        if (draft.config.isMail())
            sRequireTlsKeys(draft, diag);
        if (draft.config.service == Service::OSCAR)
            sRequireLoopback(draft, diag);
    }
    return draft.valid;
}

} // namespace qelhost
