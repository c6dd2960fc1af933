// The POP3 peers' shared pieces: Dovecot's POP3 service on a maildir in the
// test's folder, and qelhost with one POP3 listener toward it.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/kit/kit.h"

namespace pop3peers {

using namespace qelkit;

inline const std::string kUser = "bob";
inline const std::string kPassword = "s3cret-Pa55";

inline std::string Own(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

inline std::string OwnGroup(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Dovecot's POP3 service alone, from a one-file configuration in the test's
// folder, in the foreground so that the kit owns the process. Dovecot
// refuses mail access for uid 0: as root the mail belongs to nobody.
class Dovecot {
public:
    Dovecot(const qeltest::TempDir& dir, const CertFiles& cert)
    {
        const bool root = getuid() == 0;
        const std::string user = root ? "nobody" : Own(getuid());
        const std::string group = root ? "nogroup" : OwnGroup(getgid());
        const std::string mail = dir.File("mail");
        mail_ = mail;
        mkdir(mail.c_str(), 0700);
        chmod(dir.Path().c_str(), 0755);
        if (root) {
            const passwd* nobody = getpwnam("nobody");
            const ::group* nogroup = getgrnam("nogroup");
            if (nobody != nullptr && nogroup != nullptr) {
                EXPECT_EQ(chown(mail.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
            }
        }
        WriteFile(dir.File("passwd"), kUser + ":{PLAIN}" + kPassword + "::::::\n", 0644);
        port_ = FreePort();
        const std::string config =
            "base_dir = " + dir.File("run") + "\n"
            "state_dir = " + dir.File("state") + "\n"
            "log_path = " + dir.File("dovecot.log") + "\n"
            "protocols = pop3\n"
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
            "mail_location = maildir:" + mail + "/%u\n"
            "passdb {\n  driver = passwd-file\n  args = " + dir.File("passwd") + "\n}\n"
            "userdb {\n  driver = static\n  args = uid=" + user + " gid=" + group +
            " home=" + mail + "/%u\n}\n"
            "service pop3-login {\n  chroot =\n"
            "  inet_listener pop3 {\n    port = " + std::to_string(port_) + "\n  }\n"
            "  inet_listener pop3s {\n    port = 0\n  }\n}\n"
            "service imap-login {\n  chroot =\n}\n"
            "service anvil {\n  chroot =\n}\n";
        WriteFile(dir.File("dovecot.conf"), config, 0644);
        process_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{"dovecot", "-F", "-c", dir.File("dovecot.conf")},
            dir.File("dovecot.out"));
    }
    int port() const { return port_; }
    PeerProcess& process() { return *process_; }

    // Stores `bytes` as a message of bob's maildir, named `name`, owned by
    // the user the mail belongs to.
    void Deliver(const std::string& name, const std::string& bytes) const
    {
        const std::string box = mail_ + "/" + kUser;
        for (const std::string& folder : {box, box + "/cur", box + "/new", box + "/tmp"}) {
            mkdir(folder.c_str(), 0700);
            GiveToMailUser(folder);
        }
        const std::string file = box + "/cur/" + name + ":2,S";
        WriteFile(file, bytes, 0600);
        GiveToMailUser(file);
    }

private:
    static void GiveToMailUser(const std::string& path)
    {
        const passwd* nobody = getpwnam("nobody");
        const ::group* nogroup = getgrnam("nogroup");
        if (getuid() == 0 && nobody != nullptr && nogroup != nullptr) {
            EXPECT_EQ(chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
        }
    }

    std::string mail_;
    int port_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

// qelhost with one POP3 listener toward 127.0.0.1:serverPort.
struct ProxyRun {
    ProxyRun(const qeltest::TempDir& dir, const TestCA& ca, const CertFiles& cert, int serverPort,
             const std::string& tlsServer, const std::string& tlsClient,
             const std::string& logLevel = "4", const Settings& more = {},
             const std::string& sections = "")
        : config(dir.Path())
    {
        // At "debug and data" every byte moved is logged: what must not show
        // is checked there.
        config.global("log-level", logLevel);
        config.global("io-timeout", "20");
        Settings settings = {{"service", "pop3"},
                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                             {"tls-server", tlsServer},
                             {"tls-client", tlsClient}};
        if (tlsServer != "never") {
            settings.push_back({"tls-server-ca", ca.certificate()});
            settings.push_back({"tls-server-name", "localhost"});
        }
        if (tlsClient != "never") {
            settings.push_back({"tls-cert", cert.cert});
            settings.push_back({"tls-key", cert.key});
        }
        settings.insert(settings.end(), more.begin(), more.end());
        if (!sections.empty())
            config.section(sections);
        port = config.listener("pop3", settings);
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    QelhostConfig config;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

} // namespace pop3peers
