// Retrieval through qelhost's POP3 proxy against Dovecot: poplib, curl, mpop
// and fetchmail receive every plain message exactly as Dovecot serves it
// directly (RETR, TOP, STAT, LIST, UIDL); messages gpg and openssl encrypted
// to Alice arrive decrypted and annotated, with the size LIST reports, once
// downloaded for every connection; a message above the listener's maximum
// ends the session and loses nothing; two connections fetch one encrypted
// message at once.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/kit/kit.h"
#include "integration/pop3_dovecot.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;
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

// The plain messages every client must receive exactly as Dovecot serves
// them: dot lines, a 0-byte file, no final newline, 8-bit headers, 5 MiB.
void DeliverPlain(const Dovecot& dovecot)
{
    dovecot.Deliver("1000000001.a", "Subject: dots\n\n.leading\n..double\n.\nend\n");
    dovecot.Deliver("1000000002.b", "");
    dovecot.Deliver("1000000003.c", "Subject: open\n\nno final newline");
    dovecot.Deliver("1000000004.d", "Subject: caf\xe9 \xc3\xa9\nFrom: b@x\n\nbody\n");
    dovecot.Deliver("1000000005.e", BigMessage());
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
    if any(b'BEGIN PGP MESSAGE' in line or b'pkcs7-mime' in line for line in lines):
        plines, poctets = p['retr'][n - 1]
        text = b'\n'.join(plines).decode('utf-8', 'replace')
        print('encrypted', n, 'phrase' if 'the eagle lands at noon' in text else 'no phrase',
              'sealed' if 'BEGIN PGP' in text or 'pkcs7-mime' in text else 'opened',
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

// How often qelhost asked the server for message `n` (a one-digit number).
size_t ServerRetrievals(const std::string& log, int n)
{
    size_t asked = 0;
    const std::string sent = "send data: RETR " + std::to_string(n);
    for (size_t at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1))
        ++asked;
    return asked;
}

// Every file of a maildir's new/ folder, in name order (the clients name
// them by time, so in order of retrieval).
std::vector<std::string> MaildirFiles(const std::string& maildir)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir((maildir + "/new").c_str())) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const std::string& name : names)
        files.push_back(ReadFile(maildir + "/new/" + name));
    return files;
}

class POP3RetrievalInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", "gpg", "curl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
    }

    void Gpg(std::vector<std::string> args)
    {
        const std::string home = dir.File("gnupg");
        mkdir(home.c_str(), 0700);
        std::vector<std::string> argv = {"gpg", "--homedir", home, "--batch", "--yes",
                                         "--trust-model", "always"};
        argv.insert(argv.end(), args.begin(), args.end());
        const qeltest::CommandResult result = qeltest::runCommand(argv, {}, 60);
        EXPECT_EQ(result.status, 0) << result.output;
    }

    // Inline armor gpg made for Alice, with mail headers of its own.
    std::string EncryptedMessage()
    {
        WriteFile(dir.File("alice.pub.asc"), Fixture("alice.pub.asc"), 0644);
        WriteFile(dir.File("plain.txt"), kPhrase + "\n", 0644);
        Gpg({"--import", dir.File("alice.pub.asc")});
        Gpg({"--armor", "--encrypt", "-r", "alice@example.com", "--output", dir.File("plain.asc"),
             dir.File("plain.txt")});
        return "From: bob@example.com\nTo: alice@example.com\nSubject: plans\n\n" +
               ReadFile(dir.File("plain.asc"));
    }

    // OpenPGP/MIME: a text part encrypted to Alice and signed by Bob.
    std::string OpenPGPMIMEMessage()
    {
        WriteFile(dir.File("alice.pub.asc"), Fixture("alice.pub.asc"), 0644);
        WriteFile(dir.File("bob.sec.asc"), Fixture("bob.sec.asc"), 0600);
        WriteFile(dir.File("entity.txt"),
                  "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + kPhrase + "\r\n", 0644);
        Gpg({"--import", dir.File("alice.pub.asc"), dir.File("bob.sec.asc")});
        Gpg({"--armor", "--sign", "--local-user", "bob@example.com", "--encrypt", "-r",
             "alice@example.com", "--output", dir.File("entity.asc"), dir.File("entity.txt")});
        return "From: bob@example.com\nTo: alice@example.com\nSubject: mime plans\n"
               "MIME-Version: 1.0\n"
               "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
               "boundary=\"enc\"\n\n"
               "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n\n"
               "--enc\nContent-Type: application/octet-stream\n\n" +
               ReadFile(dir.File("entity.asc")) + "\n--enc--\n";
    }

    // S/MIME enveloped data for Alice's certificate, made by openssl smime.
    std::string SMIMEMessage()
    {
        WriteFile(dir.File("smime.txt"),
                  "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + kPhrase + "\r\n", 0644);
        const qeltest::CommandResult result = qeltest::runCommand(
            {"openssl", "smime", "-encrypt", "-aes256", "-in", dir.File("smime.txt"), "-from",
             "bob@example.com", "-to", "alice@example.com", "-subject", "sealed plans",
             SMIMEFixture("alice_rsa.pem")},
            {}, 60);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    static std::string SMIMEFixture(const std::string& name)
    {
        return std::string(QEL_INTEGRATION_SCRIPTS) + "/../data/smime/" + name;
    }

    // Alice's keys for qelhost: her OpenPGP secret key and her S/MIME
    // certificate with its key, and Bob's public key to check his signature.
    std::string AliceKeys()
    {
        WriteFile(dir.File("alice.sec.asc"), Fixture("alice.sec.asc"), 0600);
        WriteFile(dir.File("bob.pub.asc"), Fixture("bob.pub.asc"), 0644);
        WriteFile(dir.File("alice.smime.pem"),
                  ReadFile(SMIMEFixture("alice_rsa.pem")) + ReadFile(SMIMEFixture("alice_rsa.key")),
                  0600);
        return "[keys]\nopenpgp = " + dir.File("alice.sec.asc") +
               "\nopenpgp = " + dir.File("bob.pub.asc") +
               "\nsmime-key = " + dir.File("alice.smime.pem") +
               "\n[incoming]\ndecrypt = yes\nannotation-level = 1\n";
    }

    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
};

TEST_F(POP3RetrievalInterop, PoplibGetsDovecotsBytesAndDecryptedMail)
{
    Dovecot dovecot(dir, cert);
    DeliverPlain(dovecot);
    dovecot.Deliver("1000000006.f", EncryptedMessage());
    dovecot.Deliver("1000000007.g", OpenPGPMIMEMessage());
    dovecot.Deliver("1000000008.h", SMIMEMessage());
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "never", "never", "4", {}, AliceKeys());
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string report = Compare(dovecot.port(), proxy.port);
    EXPECT_EQ(report, "count 8\n"
                      "uidl same\n"
                      "message 1 same\n"
                      "message 2 same\n"
                      "message 3 same\n"
                      "message 4 same\n"
                      "message 5 same\n"
                      "encrypted 6 phrase opened annotated\n"
                      "encrypted 7 phrase opened annotated\n"
                      "encrypted 8 phrase opened annotated\n"
                      "stat and list before retrieval same\n"
                      "sizes after retrieval delivered\n")
        << proxy.host->output();

    // curl stores each plain message as Dovecot serves it.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        auto fetch = [n](int port) {
            return qeltest::runCommand({"curl", "-s", "--user", "bob:" + Dovecot::kPassword,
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
    // server for each encrypted message once in all.
    for (int n = 6; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const std::string again = RetrieveAgain(proxy.port, n);
        EXPECT_NE(again.find(kPhrase), std::string::npos) << again;
        EXPECT_EQ(ServerRetrievals(proxy.host->output(), n), 1u);
    }
    // The decrypted text reaches the log by its length only.
    EXPECT_EQ(proxy.host->output().find(kPhrase), std::string::npos);
}

// mpop and fetchmail store what they receive; through the proxy they store
// the same files as from Dovecot directly.
TEST_F(POP3RetrievalInterop, MpopAndFetchmailStoreDovecotsBytes)
{
    QEL_REQUIRE_PROGRAMS("mpop", "fetchmail");
    Dovecot dovecot(dir, cert);
    DeliverPlain(dovecot);
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "never", "never", "2");
    ASSERT_TRUE(proxy.host->waitServing());

    auto mpop = [&](int port, const std::string& name) {
        const std::string maildir = dir.File(name);
        for (const char* sub : {"", "/new", "/cur", "/tmp"})
            mkdir((maildir + sub).c_str(), 0700);
        std::string output;
        EXPECT_EQ(qeltest::RunTool("HOME=" + dir.Path() + " mpop --host=127.0.0.1 --port=" +
                                       std::to_string(port) + " --user=" + Dovecot::kUser +
                                       " --passwordeval='echo " + Dovecot::kPassword +
                                       "' --delivery=maildir," + maildir +
                                       " --uidls-file=" + maildir + ".uidls"
                                       " --received-header=off --keep --only-new=off"
                                       " --tls=off --auth=user 2>&1",
                                   "", output),
                  0)
            << output;
        return MaildirFiles(maildir);
    };
    const std::vector<std::string> direct = mpop(dovecot.port(), "mpop-direct");
    ASSERT_EQ(direct.size(), 5u);
    EXPECT_TRUE(mpop(proxy.port, "mpop-proxy") == direct);

    // fetchmail hands each message to a command that appends it to one file
    // with a separator, so order and every byte count.
    auto fetchmail = [&](int port, const std::string& name) {
        const std::string out = dir.File(name);
        const std::string rc = dir.File(name + ".rc");
        WriteFile(rc,
                  "poll 127.0.0.1 protocol pop3 port " + std::to_string(port) + " user \"" +
                      Dovecot::kUser + "\" password \"" + Dovecot::kPassword +
                      "\" sslproto ''\n",
                  0600);
        std::string output;
        EXPECT_EQ(qeltest::RunTool("HOME=" + dir.Path() + " fetchmail -f " + rc +
                                       " --idfile " + out + ".ids --nosyslog --all --keep"
                                       " --invisible --norewrite --mda \"sh -c 'cat >> " + out +
                                       "; echo ===== >> " + out + "'\" 2>&1",
                                   "", output),
                  0)
            << output;
        return ReadFile(out);
    };
    const std::string fetchedDirect = fetchmail(dovecot.port(), "fetchmail-direct");
    EXPECT_NE(fetchedDirect.find("no final newline"), std::string::npos) << fetchedDirect.size();
    EXPECT_TRUE(fetchmail(proxy.port, "fetchmail-proxy") == fetchedDirect);
}

// A message above the listener's maximum: the client gets the closing reply
// and a closed connection, and the server applies none of that session's
// DELEs, so the next session lists every message.
TEST_F(POP3RetrievalInterop, OversizeMessageEndsTheSessionAndLosesNothing)
{
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: one\n\nfirst\n");
    dovecot.Deliver("1000000002.b", "Subject: big\n\n" + std::string(100 * 1024, 'x') + "\n");
    dovecot.Deliver("1000000003.c", "Subject: three\n\nthird\n");
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "never", "never", "2",
                   {{"max-message-size", "65536"}});
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string program = R"PY(
import poplib
pop = poplib.POP3('127.0.0.1', )PY" + std::to_string(proxy.port) + R"PY(, timeout=60)
pop.user('bob')
pop.pass_('s3cret-Pa55')
pop.dele(1)
print(pop.retr(3)[1])
try:
    pop.retr(2)
except poplib.error_proto as error:
    print(error.args[0].decode())
print('closed' if pop.file.read() == b'' else 'open')
pop = poplib.POP3('127.0.0.1', )PY" + std::to_string(proxy.port) + R"PY(, timeout=60)
pop.user('bob')
pop.pass_('s3cret-Pa55')
print(pop.stat()[0], pop.retr(1)[1])
pop.quit()
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    EXPECT_EQ(output, "[b'Subject: three', b'', b'third']\n"
                      "-ERR QEL Tesserand service not available, closing transmission channel\n"
                      "closed\n"
                      "3 [b'Subject: one', b'', b'first']\n")
        << proxy.host->output();
}

// Two connections of the same user fetch one encrypted message at the same
// time: both receive it decrypted, byte for byte alike.
TEST_F(POP3RetrievalInterop, TwoConnectionsFetchOneEncryptedMessageAtOnce)
{
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", OpenPGPMIMEMessage());
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "never", "never", "2", {}, AliceKeys());
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string program = R"PY(
import poplib, threading
barrier = threading.Barrier(2)
got = [None, None]
def fetch(i):
    pop = poplib.POP3('127.0.0.1', )PY" + std::to_string(proxy.port) + R"PY(, timeout=60)
    pop.user('bob')
    pop.pass_('s3cret-Pa55')
    barrier.wait()
    got[i] = pop.retr(1)
    pop.quit()
threads = [threading.Thread(target=fetch, args=(i,)) for i in range(2)]
for t in threads: t.start()
for t in threads: t.join()
text = b'\n'.join(got[0][1]).decode('utf-8', 'replace')
print('alike' if got[0] == got[1] else 'differ')
print('phrase' if 'the eagle lands at noon' in text else 'no phrase')
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    EXPECT_EQ(output, "alike\nphrase\n") << proxy.host->output();
}

} // namespace
