// Retrieval through qelhost's POP3 proxy against Dovecot: Python's poplib
// and curl receive every plain message exactly as Dovecot serves it directly
// (RETR, TOP, STAT, LIST, UIDL), and a message gpg encrypted to Alice decrypted and
// annotated, with the size LIST reports, once downloaded for two
// connections.
#include <gtest/gtest.h>

#include <string>

#include "integration/kit/kit.h"
#include "integration/pop3_dovecot.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;
using pop3peers::Dovecot;
using pop3peers::ProxyRun;

const std::string kPhrase = "the eagle lands at noon";

std::string Fixture(const std::string& name)
{
    return ReadFile(std::string(QEL_INTEGRATION_SCRIPTS) + "/../data/openpgp/" + name);
}

// A 5 MiB attachment in Base64 lines.
std::string BigMessage()
{
    std::string message = "Subject: big\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=b\n\n"
                          "--b\nContent-Type: text/plain\n\nsee attached\n--b\n"
                          "Content-Type: application/octet-stream\n"
                          "Content-Transfer-Encoding: base64\n\n";
    const std::string line(76, 'Q');
    for (size_t size = 0; size < 5u * 1024 * 1024; size += line.size())
        message += line + "\n";
    return message + "--b--\n";
}

// poplib against Dovecot directly and through the proxy; one line per check.
std::string Compare(int direct, int proxy)
{
    const std::string program = R"PY(
import poplib
DIRECT, PROXY = )PY" + std::to_string(direct) + ", " + std::to_string(proxy) + R"PY(
def fetch(port):
    pop = poplib.POP3('127.0.0.1', port, timeout=60)
    pop.user('bob')
    pop.pass_('s3cret-Pa55')
    out = {'stat': pop.stat(), 'list': pop.list()[1], 'uidl': pop.uidl()[1], 'retr': [], 'top': []}
    for n in range(1, out['stat'][0] + 1):
        _, lines, octets = pop.retr(n)
        out['retr'].append((lines, octets))
        out['top'].append((pop.top(n, 0)[1], pop.top(n, 2)[1], pop.top(n, 1000)[1]))
    # Once retrieved, a message's size is that of what RETR delivered.
    out['after'] = (pop.stat(), pop.list()[1])
    pop.quit()
    return out
d, p = fetch(DIRECT), fetch(PROXY)
print('count', d['stat'][0])
print('uidl', 'same' if d['uidl'] == p['uidl'] else 'differs')
sizes = {}
for n in range(1, d['stat'][0] + 1):
    lines, octets = d['retr'][n - 1]
    if any(b'BEGIN PGP MESSAGE' in line for line in lines):
        plines, poctets = p['retr'][n - 1]
        text = b'\n'.join(plines).decode('utf-8', 'replace')
        print('encrypted', 'phrase' if 'the eagle lands at noon' in text else 'no phrase',
              'armor' if 'BEGIN PGP' in text else 'no armor',
              'annotated' if '* QEL ' in text else 'not annotated')
        continue
    same = p['retr'][n - 1] == (lines, octets) and p['top'][n - 1] == d['top'][n - 1]
    print('message', n, 'same' if same else 'differs')
print('stat and list before retrieval', 'same' if (d['stat'], d['list']) == (p['stat'], p['list']) else 'differs')
stat, listing = p['after']
delivered = [b'%d %d' % (n, r[1]) for n, r in enumerate(p['retr'], 1)]
print('sizes after retrieval', 'delivered' if listing == delivered and stat == (len(delivered), sum(r[1] for r in p['retr'])) else 'differ %r %r' % (stat, listing))
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    return output;
}

// The proxied RETR of message `n` once more, as text.
std::string RetrieveAgain(int proxy, int n)
{
    const std::string program = R"PY(
import poplib
pop = poplib.POP3('127.0.0.1', )PY" + std::to_string(proxy) + R"PY(, timeout=60)
pop.user('bob')
pop.pass_('s3cret-Pa55')
print(b'\n'.join(pop.retr()PY" + std::to_string(n) + R"PY()[1]).decode('utf-8', 'replace'))
pop.quit()
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    return output;
}

class POP3RetrievalInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", "gpg", "curl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
    }

    // Inline armor gpg made for Alice, with mail headers of its own.
    std::string EncryptedMessage()
    {
        const std::string home = dir.File("gnupg");
        mkdir(home.c_str(), 0700);
        WriteFile(dir.File("alice.pub.asc"), Fixture("alice.pub.asc"), 0644);
        WriteFile(dir.File("plain.txt"), kPhrase + "\n", 0644);
        const std::vector<std::string> gpg = {"gpg", "--homedir", home, "--batch", "--yes"};
        auto run = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = gpg;
            argv.insert(argv.end(), args.begin(), args.end());
            const qeltest::CommandResult result = qeltest::runCommand(argv, {}, 60);
            EXPECT_EQ(result.status, 0) << result.output;
        };
        run({"--import", dir.File("alice.pub.asc")});
        run({"--trust-model", "always", "--armor", "--encrypt", "-r", "alice@example.com",
             "--output", dir.File("plain.asc"), dir.File("plain.txt")});
        return "From: bob@example.com\nTo: alice@example.com\nSubject: plans\n\n" +
               ReadFile(dir.File("plain.asc"));
    }

    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
};

TEST_F(POP3RetrievalInterop, PoplibGetsDovecotsBytesAndDecryptedMail)
{
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: dots\n\n.leading\n..double\n.\nend\n");
    dovecot.Deliver("1000000002.b", "");
    dovecot.Deliver("1000000003.c", "Subject: open\n\nno final newline");
    dovecot.Deliver("1000000004.d", "Subject: caf\xe9 \xc3\xa9\nFrom: b@x\n\nbody\n");
    dovecot.Deliver("1000000005.e", BigMessage());
    dovecot.Deliver("1000000006.f", EncryptedMessage());
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    WriteFile(dir.File("alice.sec.asc"), Fixture("alice.sec.asc"), 0600);
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "never", "never", "4", {},
                   "[keys]\nopenpgp = " + dir.File("alice.sec.asc") +
                       "\n[incoming]\ndecrypt = yes\nannotation-level = 1\n");
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string report = Compare(dovecot.port(), proxy.port);
    EXPECT_EQ(report, "count 6\n"
                      "uidl same\n"
                      "message 1 same\n"
                      "message 2 same\n"
                      "message 3 same\n"
                      "message 4 same\n"
                      "message 5 same\n"
                      "encrypted phrase no armor annotated\n"
                      "stat and list before retrieval same\n"
                      "sizes after retrieval delivered\n")
        << proxy.host->output();

    // curl stores each plain message as Dovecot serves it.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        auto fetch = [n](int port) {
            return qeltest::runCommand({"curl", "-s", "--user", "bob:" + pop3peers::kPassword,
                                        "pop3://127.0.0.1:" + std::to_string(port) + "/" +
                                            std::to_string(n)},
                                       {}, 60);
        };
        const qeltest::CommandResult direct = fetch(dovecot.port());
        const qeltest::CommandResult proxied = fetch(proxy.port);
        EXPECT_EQ(direct.status, 0) << direct.output;
        EXPECT_EQ(proxied.status, 0) << proxied.output;
        EXPECT_EQ(proxied.output, direct.output);
    }

    // The next connection is served from the cache: the proxy asks the
    // server for message 6 once in all.
    const std::string again = RetrieveAgain(proxy.port, 6);
    EXPECT_NE(again.find(kPhrase), std::string::npos) << again;
    const std::string log = proxy.host->output();
    size_t asked = 0;
    const std::string sent = "send data: RETR 6";
    for (size_t at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << log;
    // The decrypted text reaches the log by its length only.
    EXPECT_EQ(log.find(kPhrase), std::string::npos);
}

} // namespace
