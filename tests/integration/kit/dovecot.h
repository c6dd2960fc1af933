// Dovecot as a test's peer: its IMAP and POP3 services on free 127.0.0.1
// ports, from a one-file configuration in the test's folder, started in the
// foreground (`dovecot -F -c FILE`) so that the kit owns the process and
// ends it by its id. One user, Dovecot::kUser with Dovecot::kPassword
// ({PLAIN} in a passwd-file), whose maildir lies in the test's folder; TLS
// (STARTTLS and STLS) with a certificate of the kit's TestCA. Dovecot refuses
// mail access for uid 0: as root the mail belongs to nobody.
//
//     qelkit::Dovecot dovecot(dir, cert);
//     dovecot.Deliver("1000000001.a", "Subject: hi\n\nbody\n");
//     ASSERT_TRUE(dovecot.waitReady());
//     ... 127.0.0.1:dovecot.imapPort() and 127.0.0.1:dovecot.port() (POP3)
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "integration/kit/peer_process.h"
#include "integration/kit/test_ca.h"
#include "support/external_tool.h"

namespace qelkit {

class Dovecot {
public:
    static inline const std::string kUser = "bob";
    static inline const std::string kPassword = "s3cret-Pa55";

    // Writes the configuration into `dir` and starts Dovecot. `extraConfig`
    // is appended to the file (a later setting overrides an earlier one).
    Dovecot(const qeltest::TempDir& dir, const CertFiles& cert, const std::string& extraConfig = "");
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    int port() const { return port_; } // POP3
    int imapPort() const { return imapPort_; }
    PeerProcess& process() { return *process_; }
    // Dovecot's own log file (its standard output holds little).
    std::string log() const;

    // Until both services accept connections; a failure shows Dovecot's
    // output and log.
    ::testing::AssertionResult waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Stores `bytes` as a message of the user's maildir INBOX, named `name`
    // (seen), owned by the user the mail belongs to. Both services serve it.
    void Deliver(const std::string& name, const std::string& bytes) const;

private:
    std::string mail_;
    std::string logFile_;
    int port_ = 0;
    int imapPort_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

} // namespace qelkit
