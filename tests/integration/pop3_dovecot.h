// The POP3 peers' shared piece: qelhost with one POP3 listener toward a
// server (the kit's Dovecot, or a scripted one).
#pragma once

#include <memory>
#include <string>

#include "integration/kit/kit.h"

namespace pop3peers {

using namespace qelkit;

// qelhost with one POP3 listener toward 127.0.0.1:serverPort.
struct ProxyRun {
    ProxyRun(const qeltest::TempDir& dir, const TestCA& ca, const CertFiles& cert, int serverPort,
             const std::string& tlsServer, const std::string& tlsClient,
             const std::string& logLevel = "4", const Settings& more = {},
             const std::string& sections = "")
        : config(dir.Path())
    {
        // At "debug and data" every byte moved is logged: what must not show
        // is checked there.
        config.global("log-level", logLevel);
        config.global("io-timeout", "20");
        Settings settings = {{"service", "pop3"},
                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                             {"tls-server", tlsServer},
                             {"tls-client", tlsClient}};
        if (tlsServer != "never") {
            settings.push_back({"tls-server-ca", ca.certificate()});
            settings.push_back({"tls-server-name", "localhost"});
        }
        if (tlsClient != "never") {
            settings.push_back({"tls-cert", cert.cert});
            settings.push_back({"tls-key", cert.key});
        }
        settings.insert(settings.end(), more.begin(), more.end());
        if (!sections.empty())
            config.section(sections);
        port = config.listener("pop3", settings);
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    QelhostConfig config;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

} // namespace pop3peers
