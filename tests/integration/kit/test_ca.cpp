// Test CAs and their certificates, made with the openssl command.
#include "integration/kit/test_ca.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include "platform/support/run_command.h"

namespace qelkit {
namespace {

constexpr int kOpensslSeconds = 30;

// The options every key and certificate shares: EC P-256, no passphrase,
// two days.
std::vector<std::string> sNewKeyAndCertificate(const std::string& cn, const std::string& key,
                                               const std::string& cert)
{
    return {"openssl", "req",  "-x509", "-newkey", "ec",    "-pkeyopt",
            "ec_paramgen_curve:P-256",  "-nodes",  "-keyout", key,  "-out",
            cert,      "-days", "2",    "-subj",   "/CN=" + cn};
}

std::string sAltNames(const std::vector<std::string>& names)
{
    std::string text = "subjectAltName=";
    for (const std::string& name : names) {
        in_addr address{};
        const bool ip = inet_pton(AF_INET, name.c_str(), &address) == 1;
        text += (&name == &names.front() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
    }
    return text;
}

} // namespace

TestCA::TestCA(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name))
{
    ca_ = {folder_ + "/" + name_ + "-ca.pem", folder_ + "/" + name_ + "-ca.key"};
    std::vector<std::string> argv = sNewKeyAndCertificate("QEL test CA " + name_, ca_.key, ca_.cert);
    for (const char* extension : {"basicConstraints=critical,CA:TRUE",
                                  "keyUsage=critical,keyCertSign,cRLSign"})
        argv.insert(argv.end(), {"-addext", extension});
    run(argv, ca_.key, "the CA " + name_);
}

CertFiles TestCA::issue(const std::string& stem, const std::vector<std::string>& names)
{
    const std::string base = folder_ + "/" + name_ + "-" + stem;
    CertFiles files{base + ".pem", base + ".key"};
    if (!ok() || names.empty())
        return files;
    std::vector<std::string> argv = sNewKeyAndCertificate(names.front(), files.key, files.cert);
    argv.insert(argv.end(), {"-CA", ca_.cert, "-CAkey", ca_.key, "-addext", sAltNames(names),
                             "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                             "keyUsage=critical,digitalSignature", "-addext",
                             "extendedKeyUsage=serverAuth,clientAuth"});
    run(argv, files.key, "the certificate " + stem);
    return files;
}

bool TestCA::run(const std::vector<std::string>& argv, const std::string& key,
                 const std::string& step)
{
    if (!ok())
        return false;
    const qeltest::CommandResult result = qeltest::runCommand(argv, {}, kOpensslSeconds);
    if (result.status != 0) {
        error_ = "openssl could not make " + step + ": " + result.output;
        return false;
    }
    ::chmod(key.c_str(), 0600); // qelhost's permission rules for a secret file
    return true;
}

} // namespace qelkit
