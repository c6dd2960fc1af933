// A test certificate authority made with the openssl command: an EC P-256
// CA, valid for two days, that issues certificates with their keys (mode
// 0600) into a folder of the test. Make two for the wrong-CA cases: they
// share nothing.
#pragma once

#include <string>
#include <vector>

namespace qelkit {

// A certificate and its private key, both PEM files.
struct CertFiles {
    std::string cert;
    std::string key;
};

class TestCA {
public:
    // Makes the CA `name` in `folder`: NAME-ca.pem and NAME-ca.key.
    TestCA(std::string folder, std::string name);

    // False once a step failed; error() says which and why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // The CA's certificate: the file a peer trusts.
    const std::string& certificate() const { return ca_.cert; }

    // A server certificate NAME-STEM.pem with its key NAME-STEM.key, for
    // `names` (the first is the subject's CN; each also goes into
    // subjectAltName, as IP: when it is an IPv4 address, else as DNS:).
    // Good for both server and client authentication.
    CertFiles issue(const std::string& stem,
                    const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

private:
    // Runs openssl to make `key` and its certificate.
    bool run(const std::vector<std::string>& argv, const std::string& key,
             const std::string& step);

    std::string folder_;
    std::string name_;
    CertFiles ca_;
    std::string error_;
};

} // namespace qelkit
