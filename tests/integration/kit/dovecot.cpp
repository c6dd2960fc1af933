// Dovecot's configuration, start and maildir delivery for the tests.
#include "integration/kit/dovecot.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "integration/kit/loopback.h"
#include "integration/kit/test_files.h"

namespace qelkit {
namespace {

std::string sUserName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string sGroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// As root the mail belongs to nobody:nogroup (see the header). The names
// are looked up once: a test may deliver thousands of messages.
void sGiveToMailUser(const std::string& path)
{
    struct Owner {
        bool known = false;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    static const Owner owner = [] {
        const passwd* nobody = getpwnam("nobody");
        const group* nogroup = getgrnam("nogroup");
        if (nobody == nullptr || nogroup == nullptr)
            return Owner{};
        return Owner{true, nobody->pw_uid, nogroup->gr_gid};
    }();
    if (getuid() == 0 && owner.known) {
        EXPECT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0) << path;
    }
}

std::string sListener(const std::string& name, int port)
{
    return "  inet_listener " + name + " {\n    port = " + std::to_string(port) + "\n  }\n";
}

} // namespace

Dovecot::Dovecot(const qeltest::TempDir& dir, const CertFiles& cert, const std::string& extraConfig)
{
    const bool root = getuid() == 0;
    const std::string user = root ? "nobody" : sUserName(getuid());
    const std::string group = root ? "nogroup" : sGroupName(getgid());
    mail_ = dir.File("mail");
    logFile_ = dir.File("dovecot.log");
    mkdir(mail_.c_str(), 0700);
    // The mail user must traverse the test's folder to reach its maildir.
    chmod(dir.Path().c_str(), 0755);
    sGiveToMailUser(mail_);
    WriteFile(dir.File("passwd"), kUser + ":{PLAIN}" + kPassword + "::::::\n", 0644);
    port_ = FreePort();
    do
        imapPort_ = FreePort();
    while (imapPort_ == port_);
    const std::string config =
        "base_dir = " + dir.File("run") + "\n"
        "state_dir = " + dir.File("state") + "\n"
        "log_path = " + logFile_ + "\n"
        "protocols = imap pop3\n"
        "listen = 127.0.0.1\n"
        "ssl = yes\n"
        "ssl_cert = <" + cert.cert + "\n"
        "ssl_key = <" + cert.key + "\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain login cram-md5 apop\n"
        "default_internal_user = " + user + "\n"
        "default_internal_group = " + group + "\n"
        "default_login_user = " + user + "\n"
        "first_valid_uid = 0\n"
        "mail_location = maildir:" + mail_ + "/%u\n"
        "passdb {\n  driver = passwd-file\n  args = " + dir.File("passwd") + "\n}\n"
        "userdb {\n  driver = static\n  args = uid=" + user + " gid=" + group +
        " home=" + mail_ + "/%u\n}\n"
        "service pop3-login {\n  chroot =\n" + sListener("pop3", port_) +
        sListener("pop3s", 0) + "}\n"
        "service imap-login {\n  chroot =\n" + sListener("imap", imapPort_) +
        sListener("imaps", 0) + "}\n"
        "service anvil {\n  chroot =\n}\n" + extraConfig;
    WriteFile(dir.File("dovecot.conf"), config, 0644);
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"dovecot", "-F", "-c", dir.File("dovecot.conf")},
        dir.File("dovecot.out"));
}

std::string Dovecot::log() const
{
    return ReadFile(logFile_);
}

::testing::AssertionResult Dovecot::waitReady(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const int port : {port_, imapPort_}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ::testing::AssertionResult ready = process_->waitForPort(port, std::max(left, 1ms));
        if (!ready)
            return ready << "\nDovecot's log:\n" << log();
    }
    return ::testing::AssertionSuccess();
}

void Dovecot::Deliver(const std::string& name, const std::string& bytes) const
{
    const std::string box = mail_ + "/" + kUser;
    for (const std::string& folder : {box, box + "/cur", box + "/new", box + "/tmp"}) {
        mkdir(folder.c_str(), 0700);
        sGiveToMailUser(folder);
    }
    const std::string file = box + "/cur/" + name + ":2,S";
    WriteFile(file, bytes, 0600);
    sGiveToMailUser(file);
}

} // namespace qelkit
