// The mailbox commands through qelhost's object-based IMAP proxy in front of
// Dovecot, driven by Python's imaplib: selecting and examining, the
// commands of a selected mailbox, and creating, renaming and deleting
// mailboxes (imaplib aborts on a tagged reply it did not wait for, so each
// command's reply came once); curl's SELECT with SEARCH, and its EXAMINE,
// give the same lines as directly against Dovecot.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

constexpr const char* kScript = R"PY(
import imaplib, sys
M = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]), timeout=20)
def show(name, result):
    typ, data = result
    print(name, typ, b' '.join(d for d in data if isinstance(d, bytes)).decode())
show('LOGIN', M.login('bob', 's3cret-Pa55'))
show('SELECT', M.select('INBOX'))
show('STORE', M.store('1', '+FLAGS', '\\Flagged'))
show('CREATE', M.create('Archive'))
show('COPY', M.copy('1', 'Archive'))
show('SEARCH', M.search(None, 'FLAGGED'))
show('STATUS', M.status('Archive', '(MESSAGES)'))
show('CHECK', M.check())
show('STORE', M.store('2', '+FLAGS', '\\Deleted'))
show('EXPUNGE', M.expunge())
show('CLOSE', M.close())
show('EXAMINE', M.select('INBOX', readonly=True))
print('READ-ONLY', 'READ-ONLY' in M.untagged_responses)
show('RENAME', M.rename('Archive', '"Old &- Archive"'))
show('DELETE', M.delete('"Old &- Archive"'))
show('LOGOUT', M.logout())
)PY";

// qelhost with one object IMAP listener toward Dovecot over TLS.
struct ProxyRun {
    ProxyRun(const qeltest::TempDir& dir, const TestCA& ca, int serverPort) : config(dir.Path())
    {
        config.global("log-level", "4");
        config.global("io-timeout", "20");
        port = config.listener("imap", {{"service", "imap"},
                                        {"proxy", "object"},
                                        {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                        {"tls-server", "require"},
                                        {"tls-server-ca", ca.certificate()},
                                        {"tls-server-name", "localhost"},
                                        {"tls-client", "never"}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    QelhostConfig config;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

class IMAPMailboxInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
    }
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
};

TEST_F(IMAPMailboxInterop, MailboxCommandsThroughTheProxy)
{
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: one\n\nfirst\n");
    dovecot.Deliver("1000000002.b", "Subject: two\n\nsecond\n");
    ASSERT_TRUE(dovecot.waitReady());

    ProxyRun proxy(dir, ca, dovecot.imapPort());
    QelhostProcess& host = *proxy.host;
    ASSERT_TRUE(host.waitServing());

    const std::string script = dir.File("client.py");
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(kScript, file);
        std::fclose(file);
    }
    std::string output;
    const int status = qeltest::RunTool(std::string(qeltest::kPython) + " " + script + " " +
                                            std::to_string(proxy.port) + " 2>&1",
                                        "", output);
    host.stop();
    ASSERT_EQ(status, 0) << output << host.output();
    const char* const expected[] = {
        "LOGIN OK",
        "SELECT OK 2",
        "STORE OK 1 (FLAGS (\\Flagged",
        "CREATE OK",
        "COPY OK",
        "SEARCH OK 1",
        "STATUS OK Archive (MESSAGES 1)",
        "CHECK OK",
        "EXPUNGE OK 2",
        "CLOSE OK",
        "EXAMINE OK 1",
        "READ-ONLY True",
        "RENAME OK",
        "DELETE OK",
        "LOGOUT BYE",
    };
    for (const char* line : expected)
        EXPECT_NE(output.find(std::string(line)), std::string::npos) << line << "\n" << output;
    // The proxy sized its shadow of the selected mailbox and asked for the
    // UIDs of its messages.
    EXPECT_NE(host.output().find("new messages, increasing shadow mailbox size"),
              std::string::npos)
        << host.output();
    EXPECT_NE(host.output().find("UID SEARCH UID 1:*"), std::string::npos) << host.output();
}

TEST_F(IMAPMailboxInterop, CurlSeesWhatItSeesDirectly)
{
    QEL_REQUIRE_PROGRAMS("curl");
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: one\n\nfirst\n");
    dovecot.Deliver("1000000002.b", "Subject: two\n\nsecond\n");
    ASSERT_TRUE(dovecot.waitReady());
    ProxyRun proxy(dir, ca, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());

    // SELECT then SEARCH; EXAMINE as a command of its own.
    const std::string requests[] = {"'imap://127.0.0.1:%d/INBOX?ALL'",
                                    "-X 'EXAMINE INBOX' 'imap://127.0.0.1:%d/'"};
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        auto run = [&](int port) {
            std::string url = request;
            url.replace(url.find("%d"), 2, std::to_string(port));
            std::string output;
            const int status = qeltest::RunTool(
                "curl -s -S --max-time 20 -u " + Dovecot::kUser + ":" + Dovecot::kPassword + " " +
                    url + " 2>&1",
                "", output);
            EXPECT_EQ(status, 0) << output;
            return output;
        };
        const std::string direct = run(dovecot.imapPort());
        const std::string proxied = run(proxy.port);
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(proxied, direct);
    }
    proxy.host->stop();
}

} // namespace
