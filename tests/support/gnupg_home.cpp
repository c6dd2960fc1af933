#include "support/gnupg_home.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace interop {

namespace {

std::string Slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

GnuPGHome::GnuPGHome()
{
    // Short: the agent's socket lives in the home.
    std::string pattern = (std::filesystem::temp_directory_path() / "qgXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    Write("gpg-agent.conf", "allow-loopback-pinentry\n");
}

GnuPGHome::~GnuPGHome()
{
    if (path_.empty())
        return;
    Shell("gpgconf --homedir '" + path_ + "' --kill all");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result GnuPGHome::Shell(const std::string& command, const std::string& input) const
{
    Write(".stdin", input);
    const std::string out = path_ + "/.stdout";
    const std::string err = path_ + "/.stderr";
    const std::string line = "cd '" + path_ + "' && GNUPGHOME='" + path_ + "' " + command + " < '" + path_ +
                             "/.stdin' > '" + out + "' 2> '" + err + "'";
    Result result;
    const int raw = std::system(line.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = Slurp(out);
    result.err = Slurp(err);
    return result;
}

Result GnuPGHome::Gpg(const std::string& arguments, const std::string& input) const
{
    return Shell("gpg --homedir '" + path_ + "' --batch --no-tty --yes " + arguments, input);
}

void GnuPGHome::Write(const std::string& name, const std::string& data) const
{
    std::ofstream file(path_ + "/" + name, std::ios::binary);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string GnuPGHome::Read(const std::string& name) const
{
    return Slurp(path_ + "/" + name);
}

std::string GnuPGHome::MakeKey(const std::string& uid, const std::string& algorithm, const std::string& passphrase,
                               const std::string& extra) const
{
    const Result made = Gpg(extra + " --pinentry-mode loopback --passphrase '" + passphrase + "' --quick-gen-key '" +
                            uid + "' " + algorithm + " default never");
    EXPECT_EQ(made.status, 0) << made.err;
    return Fingerprint(uid);
}

std::string GnuPGHome::ImportFixture(const std::string& name, const std::string& uid,
                                     const std::string& passphrase) const
{
    Write(name, Slurp(std::string(QEL_TEST_DATA_DIR) + "/openpgp/" + name));
    const Result imported = Gpg("--pinentry-mode loopback --passphrase '" + passphrase + "' --import " + name);
    EXPECT_EQ(imported.status, 0) << imported.err;
    // Trusted as a key made in the home would be.
    const std::string fingerprint = Fingerprint(uid);
    EXPECT_EQ(Gpg("--import-ownertrust", fingerprint + ":6:\n").status, 0);
    return fingerprint;
}

std::string GnuPGHome::Fingerprint(const std::string& uid) const
{
    const Result listed = Gpg("--with-colons --list-keys '" + uid + "'");
    const size_t fpr = listed.out.find("\nfpr:");
    EXPECT_NE(fpr, std::string::npos) << listed.out;
    if (fpr == std::string::npos)
        return "";
    const size_t start = listed.out.find_first_not_of(':', fpr + 5);
    return listed.out.substr(start, 40);
}

std::string GnuPGHome::Export(const std::string& fingerprint, bool secret, const std::string& passphrase) const
{
    const Result exported = Gpg(std::string("--pinentry-mode loopback --passphrase '") + passphrase + "' " +
                                (secret ? "--export-secret-keys " : "--export ") + fingerprint);
    EXPECT_EQ(exported.status, 0) << exported.err;
    return exported.out;
}

QELKeyDB* ImportKeys(QELContext* context, const std::string& data)
{
    QELKeyDB* db = nullptr;
    EXPECT_EQ(QELImport(context, &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
                        QELOImportSecretKeys(1), QELOLastOption),
              kQELError_NoErr);
    return db;
}

QELKeyDBObj* FirstKey(QELKeyDB* db)
{
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELNewKeyIterFromKeyDB(db, &iter);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
    QELFreeKeyIter(iter);
    return key;
}

std::string ToString(const void* data, u32 length)
{
    return data ? std::string(static_cast<const char*>(data), length) : std::string();
}

}  // namespace interop
