// For the TLS tests of qelhost's handler: a test CA and a second, unrelated
// one in the test's folder, the certificates the cases need, and a
// listener's TLS contexts made from files exactly as qelhost makes them at
// start.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/kit/kit.h"
#include "qelhost/tls_contexts.h"

namespace qelhosttest {

struct TlsFiles {
    TlsFiles();
    bool ok() const { return ca.ok() && other.ok(); }
    std::string error() const { return ca.error() + other.error(); }

    qeltest::TempDir dir;
    qelkit::TestCA ca;
    qelkit::TestCA other;                 // shares nothing with `ca`
    qelkit::CertFiles server;             // from `ca`, for localhost and 127.0.0.1
    qelkit::CertFiles qelhost;            // from `ca`: what qelhost shows its clients
    qelkit::CertFiles wrongName;          // from `ca`, for mail.example.org only
    qelkit::CertFiles otherServer;        // from `other`, for localhost and 127.0.0.1
};

struct TlsListener {
    std::string serverCA;                   // empty: the system's trust store
    std::string serverName = "localhost";   // tls-server-name
    const qelkit::CertFiles* certificate = nullptr; // tls-cert and tls-key
};

// The contexts of a listener with these settings (tls-server require, and
// tls-client require when a certificate is given); errors as --check shows
// them, the policy file named "test.conf".
qelhost::ListenerTls MakeTls(const TlsListener& settings, std::vector<std::string>& errors);

// A test against real TLS peers (its suite's name ends in "Interop"): the
// openssl command and Python are required, the files made, and `tls` holds
// the contexts of a listener that trusts the test CA for "localhost" and
// shows clients the qelhost certificate.
class TlsPeersTest : public ::testing::Test {
protected:
    void SetUp() override;
    TlsFiles files;
    qelhost::ListenerTls tls;
};

} // namespace qelhosttest
