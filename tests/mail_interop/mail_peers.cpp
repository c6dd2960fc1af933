// Shared helpers of the mail peer tests; see mail_peers.h.
#include "mail_interop/mail_peers.h"

#include "support/external_tool.h"

#include <fstream>
#include <iterator>

namespace mailpeers {

namespace {
constexpr const char* kTimeout = "timeout 60 ";
}

int PeerHome::Shell(const std::string& command, std::string& output, const std::string& input,
                    bool withErrors) const
{
    output.clear();
    const std::string line = "cd '" + Home() + "' && GNUPGHOME='" + Home() + "' " + kTimeout + command +
                             (withErrors ? " 2>&1" : " 2>/dev/null");
    return qeltest::RunTool(line, input, output);
}

void PeerHome::Write(const std::string& name, const std::string& data) const
{
    std::ofstream(Home() + "/" + name, std::ios::binary) << data;
}

std::string PeerHome::Read(const std::string& name) const
{
    std::ifstream file(Home() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PeerHome::CopyFixture(const std::string& path) const
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/" + path, std::ios::binary);
    Write(path.substr(path.rfind('/') + 1),
          std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

bool PeerHome::SetUpGpgsm() const
{
    for (const char* name : {"smime/ca.pem", "smime/alice_rsa.pem", "smime/alice_rsa.key"})
        CopyFixture(name);
    std::string out;
    if (Shell("openssl pkcs12 -export -legacy -in alice_rsa.pem -inkey alice_rsa.key -certfile ca.pem "
              "-passout pass:pw -out alice.p12",
              out) != 0)
        return false;
    if (Shell("gpgsm --batch --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks --import alice.p12", out,
              "pw\n") != 0)
        return false;
    if (Shell("openssl x509 -in ca.pem -noout -fingerprint -sha1", out) != 0)
        return false;
    const size_t equals = out.find('=');
    if (equals == std::string::npos || out.size() < equals + 60)
        return false;
    Write("trustlist.txt", out.substr(equals + 1, 59) + " S relax\n");
    return true;
}

std::vector<std::string> SplitTopMultipart(const std::string& message)
{
    std::vector<std::string> children;
    const size_t headerEnd = message.find("\r\n\r\n");
    const size_t at = message.find("boundary=");
    if (headerEnd == std::string::npos || at == std::string::npos || at > headerEnd)
        return children;
    size_t start = at + 9;
    const bool quoted = message[start] == '"';
    if (quoted)
        ++start;
    const size_t end = message.find_first_of(quoted ? "\"" : ";\r\n", start);
    const std::string delimiter = "--" + message.substr(start, end - start);
    size_t line = message.find("\r\n" + delimiter, headerEnd);
    while (line != std::string::npos) {
        const size_t after = line + 2 + delimiter.size();
        if (message.compare(after, 2, "--") == 0)
            break;
        const size_t childStart = message.find("\r\n", after) + 2;
        const size_t next = message.find("\r\n" + delimiter, childStart);
        if (next == std::string::npos)
            break;
        children.push_back(message.substr(childStart, next - childStart));
        line = next;
    }
    return children;
}

std::string HeaderBlock(const std::string& entity)
{
    const size_t end = entity.find("\r\n\r\n");
    return end == std::string::npos ? entity : entity.substr(0, end + 2);
}

std::string Body(const std::string& entity)
{
    const size_t end = entity.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : entity.substr(end + 4);
}

} // namespace mailpeers
