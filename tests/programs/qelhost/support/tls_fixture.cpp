// Test CAs, certificates and a listener's TLS contexts for the handler's
// TLS tests.
#include "support/tls_fixture.h"

namespace qelhosttest {

TlsFiles::TlsFiles()
    : ca(dir.Path(), "test"), other(dir.Path(), "other"), server(ca.issue("server")),
      qelhost(ca.issue("qelhost")), wrongName(ca.issue("wrong-name", {"mail.example.org"})),
      otherServer(other.issue("server"))
{
}

qelhost::ListenerTls MakeTls(const TlsListener& settings, std::vector<std::string>& errors)
{
    qelhost::HostConfig config;
    config.file = "test.conf";
    qelhost::ListenerConfig listener;
    listener.name = "mail";
    listener.service = qelhost::Service::SMTP;
    listener.server = qelhost::Endpoint{0x7F000001, 25, "127.0.0.1"};
    listener.tlsServer = qelhost::TlsMode::Require;
    listener.tlsServerCA = {settings.serverCA, 3};
    listener.tlsServerName = settings.serverName;
    if (settings.certificate != nullptr) {
        listener.tlsClient = qelhost::TlsMode::Require;
        listener.tlsCert = {settings.certificate->cert, 4};
        listener.tlsKey = {settings.certificate->key, 5};
    }
    return qelhost::MakeListenerTls(config, listener, errors);
}

} // namespace qelhosttest

namespace qelhosttest {

void TlsPeersTest::SetUp()
{
    QEL_REQUIRE_PROGRAMS("openssl", qeltest::kPython);
    ASSERT_TRUE(files.ok()) << files.error();
    std::vector<std::string> errors;
    tls = MakeTls({files.ca.certificate(), "localhost", &files.qelhost}, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
}

} // namespace qelhosttest
