// The TLS refusals of qelhost --check, each naming the policy file, the line
// and the reason: a client-side mode without certificate and key, a key
// that does not match its certificate, a CA file that cannot be read or
// holds no certificate, and a server given as an address without the name
// its certificate must carry.
#include <gtest/gtest.h>

#include "integration/kit/kit.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;

struct RefusalCase {
    const char* name;
    std::string settings; // the listener's lines after service and listen
    int line;             // the line the refusal names
    std::string says;
};

class TLSConfigInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("openssl");
        ASSERT_TRUE(ca.ok()) << ca.error();
        WriteFile(dir.File("not-a-ca.pem"), "not a certificate\n", 0644);
    }

    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles server = ca.issue("server");
    CertFiles other = ca.issue("other");
};

TEST_F(TLSConfigInterop, CheckNamesFileLineAndReason)
{
    const std::string missing = dir.File("missing-ca.pem");
    const std::string garbage = dir.File("not-a-ca.pem");
    const std::vector<RefusalCase> cases{
        {"ClientTlsWithoutCertificate", "tls-client = require\n", 5,
         "listener mail: tls-client require needs tls-cert and tls-key"},
        {"KeyOfAnotherCertificate",
         "tls-client = allow\ntls-cert = " + server.cert + "\ntls-key = " + other.key + "\n", 7,
         "tls-key: " + other.key + ": does not match the certificate in " + server.cert},
        {"CAFileMissing", "tls-server-ca = " + missing + "\n", 5,
         "tls-server-ca: " + missing + ": cannot open: No such file or directory"},
        {"CAFileWithoutCertificate", "tls-server-ca = " + garbage + "\n", 5,
         "tls-server-ca: " + garbage + ": holds no PEM certificate"},
        {"ServerAddressWithoutName", "server = 127.0.0.1:25\n", 4,
         "listener mail: tls-server require toward a server given as an address (127.0.0.1) "
         "needs tls-server-name"},
    };
    for (const RefusalCase& c : cases) {
        const std::string config = dir.File(std::string(c.name) + ".conf");
        const bool ownServer = c.settings.starts_with("server");
        WriteFile(config,
                  "[listener mail]\nservice = smtp\nlisten = " + std::to_string(FreePort()) +
                      "\n" + (ownServer ? "" : "server = localhost:25\n") + c.settings,
                  0644);
        const auto checked = qeltest::runCommand({QelhostBinary(), "--check", config}, {}, 60);
        EXPECT_EQ(checked.status, 1) << c.name;
        EXPECT_NE(checked.output.find(config + ":" + std::to_string(c.line) + ": " + c.says),
                  std::string::npos)
            << c.name << ":\n"
            << checked.output;
    }
}

} // namespace
