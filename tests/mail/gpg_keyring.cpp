#include "mail/gpg_keyring.h"

#include "support/external_tool.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qeltest {

GpgKeyring::GpgKeyring()
{
    if (!HaveProgram("gpg"))
        return;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    // Short: the agent's socket path must fit a sockaddr_un.
    std::string pattern = (base / "qg.XXXXXX").string();
    if (mkdtemp(pattern.data()))
        home_ = pattern;
}

GpgKeyring::~GpgKeyring()
{
    if (home_.empty())
        return;
    const std::string kill = "GNUPGHOME='" + home_ + "' gpgconf --kill all >/dev/null 2>&1";
    (void)std::system(kill.c_str());
    std::error_code error;
    std::filesystem::remove_all(home_, error);
}

int GpgKeyring::Gpg(const std::string& arguments, const std::string& input, std::string& output)
{
    return RunTool("GNUPGHOME='" + home_ + "' gpg --batch --quiet --pinentry-mode loopback --passphrase '' " +
                       arguments + " 2>/dev/null",
                   input, output);
}

std::string GpgKeyring::MakeKey(const std::vector<std::string>& userIDs, bool signingSubkey)
{
    std::string output;
    if (home_.empty() || userIDs.empty() ||
        Gpg("--quick-gen-key '" + userIDs[0] + "' ed25519 sign never", "", output) != 0)
        return "";
    // The newest key is listed last.
    if (Gpg("--list-keys --with-colons", "", output) != 0)
        return "";
    std::string fingerprint;
    size_t at = 0;
    bool afterPub = false;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (line.rfind("pub:", 0) == 0)
            afterPub = true;
        else if (afterPub && line.rfind("fpr:", 0) == 0) {
            fingerprint = line.substr(12, 40);
            afterPub = false;
        }
    }
    for (size_t i = 1; i < userIDs.size(); ++i) {
        if (Gpg("--quick-add-uid " + fingerprint + " '" + userIDs[i] + "'", "", output) != 0)
            return "";
    }
    if (signingSubkey && Gpg("--quick-add-key " + fingerprint + " ed25519 sign never", "", output) != 0)
        return "";
    return fingerprint;
}

std::string GpgKeyring::ExportPublic()
{
    std::string output;
    return Gpg("--armor --export", "", output) == 0 ? output : "";
}

std::string GpgKeyring::ClearSign(const std::string& fingerprint, const std::string& text)
{
    std::string output;
    return Gpg("--local-user " + fingerprint + " --clearsign", text, output) == 0 ? output : "";
}

bool GpgKeyring::AddEncryptionSubkey(const std::string& fingerprint)
{
    std::string output;
    return !home_.empty() && Gpg("--quick-add-key " + fingerprint + " cv25519 encr never", "", output) == 0;
}

std::string GpgKeyring::DetachSign(const std::string& fingerprint, const std::string& data)
{
    std::string output;
    return Gpg("--local-user " + fingerprint + " --detach-sign --armor", data, output) == 0 ? output : "";
}

bool GpgKeyring::VerifyDetached(const std::string& signature, const std::string& data)
{
    const std::string path = home_ + "/detached.sig";
    {
        std::ofstream file(path, std::ios::binary);
        file << signature;
        if (!file)
            return false;
    }
    std::string output;
    return Gpg("--verify '" + path + "' -", data, output) == 0;
}

} // namespace qeltest
