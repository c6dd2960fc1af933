// FETCH and SEARCH through qelhost's classic IMAP proxy to Dovecot, TLS on
// both legs with the test CA: for plain messages every FETCH a client sends
// gets Dovecot's own answer (parsed into items per message: the proxy adds
// UID and may order items differently), the proxy's searches find the
// encrypted and signed messages of a mixed mailbox and no plain one, and
// curl reads a plain message by UID byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

struct ClassicFetchRun {
    ClassicFetchRun(const qeltest::TempDir& dir, const TestCA& ca, const CertFiles& cert,
                    int serverPort)
        : config(dir.Path())
    {
        config.global("log-level", "4");
        config.global("io-timeout", "20");
        port = config.listener("imap", {{"service", "imap"},
                                        {"proxy", "classic"},
                                        {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                        {"tls-server", "require"},
                                        {"tls-server-ca", ca.certificate()},
                                        {"tls-server-name", "localhost"},
                                        {"tls-client", "allow"},
                                        {"tls-cert", cert.cert},
                                        {"tls-key", cert.key}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    QelhostConfig config;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

// A raw IMAP client: STARTTLS, LOGIN, SELECT INBOX, then each command of
// the list given on standard input. For each command it prints the
// command, its status word, and per message of its FETCH responses the
// items sorted by name (UID left out; FLAGS left out unless asked, since
// a read that sets \Seen reports it only the first time; quotes left out of
// item names, since the proxy writes a field name that needs none as an
// atom, which the server echoes).
const char kClient[] = R"PY(
import re, socket, ssl, sys
PORT, CA, USER, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
sock = socket.create_connection(('127.0.0.1', PORT), timeout=20)
reader = sock.makefile('rb')
def read_response():
    # One line with its literals inline.
    data = b''
    while True:
        line = reader.readline()
        if not line:
            raise EOFError
        data += line
        m = re.search(rb'\{(\d+)\}\r\n$', line)
        if not m:
            return data
        data += reader.read(int(m.group(1)))
def command(tag, text):
    sock_send(tag + ' ' + text + '\r\n')
    lines = []
    while True:
        line = read_response()
        if line.startswith(tag.encode() + b' '):
            return lines, line
        lines.append(line)
def sock_send(text):
    target.sendall(text.encode())
target = sock
reader.readline()
lines, status = command('s', 'STARTTLS')
sock = ssl.create_default_context(cafile=CA).wrap_socket(sock, server_hostname='localhost')
target = sock
reader = sock.makefile('rb')
command('l', 'LOGIN %s %s' % (USER, PASSWORD))
command('x', 'SELECT INBOX')
def tokens(data, at):
    # Parses one value at `at`: list, quoted, literal, atom; returns (value, end).
    c = data[at:at+1]
    if c == b'(':
        out, at = [], at + 1
        while data[at:at+1] != b')':
            if data[at:at+1] == b' ':
                at += 1
                continue
            v, at = tokens(data, at)
            out.append(v)
        return out, at + 1
    if c == b'"':
        end = at + 1
        while data[end:end+1] != b'"':
            end += 2 if data[end:end+1] == b'\\' else 1
        return ('s', data[at+1:end].replace(b'\\"', b'"').replace(b'\\\\', b'\\')), end + 1
    if c == b'{':
        close = data.index(b'}', at)
        n = int(data[at+1:close])
        start = close + 3
        return ('s', data[start:start+n]), start + n
    m = re.compile(rb'[^ ()\[\]]+(\[[^\]]*\](<\d+>)?)?').match(data, at)
    return m.group(0), m.end()
def items(line):
    m = re.match(rb'\* (\d+) FETCH \(', line)
    at, out = m.end(), {}
    while data_at(line, at) != b')':
        if data_at(line, at) == b' ':
            at += 1
            continue
        name, at = tokens(line, at)
        # Field names may come back quoted or not, as the request wrote them.
        name = name.replace(b'"', b'')
        at += 1
        value, at = tokens(line, at)
        out[name.upper()] = value
    return int(m.group(1)), out
def data_at(line, at):
    return line[at:at+1]
for number, text in enumerate(sys.stdin.read().splitlines()):
    if not text:
        continue
    lines, status = command('c%d' % number, text)
    print('command', text)
    print('status', status.split(b' ')[1].decode())
    wanted = text.upper()
    for line in lines:
        if not re.match(rb'\* \d+ FETCH \(', line):
            continue
        n, found = items(line)
        found.pop(b'UID', None)
        if 'FLAGS' not in wanted and 'FAST' not in wanted and 'ALL' not in wanted and 'FULL' not in wanted:
            found.pop(b'FLAGS', None)
        print('message', n, repr(sorted(found.items())))
command('z', 'LOGOUT')
)PY";

const char kCommands[] =
    "STORE 1:* -FLAGS.SILENT (\\Seen)\n"
    "FETCH 1:* FLAGS\n"
    "FETCH 1:* UID\n"
    "FETCH 1:* INTERNALDATE\n"
    "FETCH 1:* RFC822.SIZE\n"
    "FETCH 1:* ENVELOPE\n"
    "FETCH 1:* BODY\n"
    "FETCH 1:* BODYSTRUCTURE\n"
    "FETCH 1:* RFC822.HEADER\n"
    "FETCH 1:* BODY.PEEK[1]\n"
    "FETCH 1:* BODY.PEEK[HEADER.FIELDS (From Subject)]\n"
    "FETCH 1:* BODY.PEEK[HEADER.FIELDS.NOT (\"Subject\" Date)]\n"
    "FETCH 1:* BODY.PEEK[]<0.20>\n"
    "FETCH 1:* BODY.PEEK[TEXT]<4.9>\n"
    "FETCH 2:4 BODY.PEEK[1.MIME]\n"
    "FETCH 1:* (FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY.PEEK[2])\n"
    "FETCH 1:* FAST\n"
    "FETCH 1:* ALL\n"
    "FETCH 1:* FULL\n"
    "UID FETCH 1:* (FLAGS)\n"
    "UID FETCH 3:7 (RFC822.SIZE BODY.PEEK[TEXT])\n"
    "UID FETCH 5:* FLAGS\n"
    "UID FETCH 2,4:6 UID\n"
    "UID FETCH 20:* FLAGS\n"
    "FETCH 3:1 FLAGS\n"
    "FETCH 1:* RFC822.TEXT\n"
    "FETCH 2 RFC822\n"
    "FETCH 1:2 BODY[HEADER]\n"
    "STORE 1:* -FLAGS.SILENT (\\Seen)\n";

std::string RunClient(const qeltest::TempDir& dir, int port, const std::string& ca,
                      const std::string& commands)
{
    const std::string script = dir.File("fetch_client.py");
    WriteFile(script, kClient, 0644);
    std::string output;
    qeltest::RunTool(std::string(qeltest::kPython) + " " + script + " " + std::to_string(port) +
                         " " + ca + " " + Dovecot::kUser + " " + Dovecot::kPassword + " 2>&1",
                     commands, output);
    return output;
}

std::string Message(int n)
{
    const std::string id = std::to_string(n);
    if (n % 3 == 0)
        return "From: Alice <alice@example.org>\nTo: bob@example.org\nSubject: mixed " + id +
               "\nDate: Mon, 4 Mar 2024 09:15:00 +0100\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"b" + id + "\"\n\n"
               "--b" + id + "\nContent-Type: text/plain; charset=us-ascii\n\npart one " + id +
               "\n--b" + id + "\nContent-Type: application/pdf; name=\"r.pdf\"\n"
               "Content-Disposition: attachment; filename=\"r.pdf\"\n"
               "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b" + id + "--\n";
    return "From: \"Doe, John\" <john@example.org>\nTo: bob@example.org\nSubject: plain " + id +
           "\nDate: Tue, 5 Mar 2024 10:00:00 +0000\nMessage-ID: <m" + id +
           "@example.org>\n\nplain body " + id + "\nsecond line\n";
}

class IMAPClassicFetchInterop : public ::testing::Test {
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

TEST_F(IMAPClassicFetchInterop, EveryFetchOfPlainMailGetsDovecotsAnswer)
{
    Dovecot dovecot(dir, cert);
    for (int n = 1; n <= 8; ++n)
        dovecot.Deliver("100000000" + std::to_string(n) + ".m", Message(n));
    ASSERT_TRUE(dovecot.waitReady());
    // Gaps in the UIDs: 2 and 5 are expunged.
    const std::string expunged = RunClient(dir, dovecot.imapPort(), ca.certificate(),
                                           "STORE 2,5 +FLAGS (\\Deleted)\nEXPUNGE\n");
    ASSERT_NE(expunged.find("command EXPUNGE\nstatus OK"), std::string::npos) << expunged;
    ClassicFetchRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string proxied = RunClient(dir, proxy.port, ca.certificate(), kCommands);
    const std::string direct = RunClient(dir, dovecot.imapPort(), ca.certificate(), kCommands);
    proxy.host->stop();
    EXPECT_EQ(proxied.find("Traceback"), std::string::npos) << proxied;
    EXPECT_EQ(direct.find("Traceback"), std::string::npos) << direct;
    EXPECT_EQ(proxied.find("status BAD"), std::string::npos) << proxied;
    EXPECT_NE(proxied.find("message 6 [(b'BODY[1]'"), std::string::npos) << proxied;
    EXPECT_EQ(proxied, direct) << proxy.host->output();
}

// The searches of the proxy over a mixed mailbox, read from qelhost's log:
// every encrypted or signed message is found, no plain one (the message
// with the product's header counts as found).
TEST_F(IMAPClassicFetchInterop, TheProxysSearchesFindTheSecuredMessages)
{
    Dovecot dovecot(dir, cert);
    const std::vector<std::pair<bool, std::string>> mailbox = {
        {false, Message(1)},
        {true, "Subject: h\nX-QEL-ENCODING-VERSION: 1.0\n\nhidden\n"},
        {true, "Subject: e\nMIME-Version: 1.0\nContent-Type: multipart/encrypted; "
               "protocol=\"application/pgp-encrypted\"; boundary=\"x\"\n\n--x\n"
               "Content-Type: application/pgp-encrypted\n\nVersion: 1\n--x--\n"},
        {false, Message(3)},
        {true, "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/signed; "
               "protocol=\"application/pgp-signature\"; boundary=\"y\"\n\n--y\n"
               "Content-Type: text/plain\n\nsigned\n--y--\n"},
        {true, "Subject: p\nMIME-Version: 1.0\nContent-Type: application/pkcs7-mime; "
               "smime-type=enveloped-data\nContent-Transfer-Encoding: base64\n\nMIAGCSqG\n"},
        {true, "Subject: a\n\n-----BEGIN PGP MESSAGE-----\nhQEMA\n-----END PGP MESSAGE-----\n"},
        {true, "Subject: q\nMIME-Version: 1.0\nContent-Type: text/plain\n"
               "Content-Transfer-Encoding: quoted-printable\n\n-----BEGIN=20PGP=20MESSAGE-----\n"},
        {false, "Subject: talk about pgp\n\nWe should use PGP, said the begin of the talk.\n"},
        {false, Message(2)},
    };
    std::set<int> secured;
    for (size_t i = 0; i < mailbox.size(); ++i) {
        dovecot.Deliver("10000000" + std::to_string(10 + i) + ".s", mailbox[i].second);
        if (mailbox[i].first)
            secured.insert(static_cast<int>(i + 1));
    }
    ASSERT_TRUE(dovecot.waitReady());
    ClassicFetchRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string proxied =
        RunClient(dir, proxy.port, ca.certificate(), "FETCH 1:* RFC822.SIZE\nFETCH 1 BODY.PEEK[]\n");
    proxy.host->stop();
    const std::string log = proxy.host->output();
    // The secured messages are fetched whole and answered from what the
    // host made of them; the plain ones are served as they are.
    EXPECT_NE(proxied.find("command FETCH 1:* RFC822.SIZE\nstatus OK"), std::string::npos)
        << proxied;
    EXPECT_NE(proxied.find("command FETCH 1 BODY.PEEK[]\nstatus OK\nmessage 1"), std::string::npos)
        << proxied;
    std::set<int> found;
    static const std::regex results(R"(read data: \* SEARCH([ 0-9]*))");
    for (std::sregex_iterator it(log.begin(), log.end(), results), end; it != end; ++it) {
        std::istringstream numbers((*it)[1].str());
        for (int n; numbers >> n;)
            found.insert(n);
    }
    EXPECT_NE(log.find("SEARCH 1:10 (OR HEADER X-QEL-ENCODING-VERSION"), std::string::npos)
        << log;
    EXPECT_EQ(found, secured) << log;
    EXPECT_NE(log.find("FETCH 2:3,5:8 (UID BODY.PEEK[])"), std::string::npos) << log;
}

TEST_F(IMAPClassicFetchInterop, CurlReadsAPlainMessageByUID)
{
    QEL_REQUIRE_PROGRAMS("curl");
    Dovecot dovecot(dir, cert);
    for (int n = 1; n <= 3; ++n)
        dovecot.Deliver("100000000" + std::to_string(n) + ".c", Message(n));
    ASSERT_TRUE(dovecot.waitReady());
    ClassicFetchRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());
    const auto curl = [&](int port) {
        std::string output;
        EXPECT_EQ(qeltest::RunTool("curl -sS --max-time 20 --ssl-reqd --cacert " +
                                       ca.certificate() + " -u " + Dovecot::kUser + ":" +
                                       Dovecot::kPassword + " 'imap://127.0.0.1:" +
                                       std::to_string(port) + "/INBOX;UID=3' 2>&1",
                                   "", output),
                  0)
            << output;
        return output;
    };
    const std::string proxied = curl(proxy.port);
    const std::string direct = curl(dovecot.imapPort());
    proxy.host->stop();
    EXPECT_NE(direct.find("Subject: mixed 3"), std::string::npos) << direct;
    EXPECT_EQ(proxied, direct) << proxy.host->output();
}

} // namespace
