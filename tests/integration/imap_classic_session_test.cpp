// qelhost's classic IMAP proxy between real clients (Python's imaplib,
// curl) and Dovecot, TLS on both legs with the test CA: every relayed
// command's tagged reply equals the one Dovecot gives the same client
// directly, but for the response codes the proxy does not know, which reach
// the client masked (so no LITERAL+ anywhere); curl logs in with each
// mechanism offered, and with NTLM (and a raw client with MSN) against a
// scripted server; bytes pipelined behind STARTTLS end the session before
// the server sees a login.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

// qelhost with one classic IMAP listener toward Dovecot, TLS required toward
// the server and offered to the client.
struct ClassicProxyRun {
    ClassicProxyRun(const qeltest::TempDir& dir, const TestCA& ca, const CertFiles& cert,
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

// imaplib's sessions against 127.0.0.1:PORT. Each tagged reply becomes a
// line "reply COMMAND STATUS TEXT"; every line the client read is checked
// for LITERAL+ ("literal+ seen"). Mailbox names carry SUFFIX so that a
// second run against the same server starts afresh.
const char kClient[] = R"PY(
import base64, imaplib, ssl, sys
PORT, CA, SUFFIX = int(sys.argv[1]), sys.argv[2], sys.argv[3]
USER, PASSWORD = 'bob', 's3cret-Pa55'
MESSAGE = b'From: alice@example.org\r\nSubject: plain\r\n\r\nplain body\r\n'
class Client(imaplib.IMAP4):
    def _get_line(self):
        line = super()._get_line()
        if b'LITERAL+' in line.upper():
            print('literal+ seen', line)
        return line
    def _get_tagged_response(self, tag, expect_bye=False):
        typ, data = super()._get_tagged_response(tag, expect_bye)
        text = data[0].decode() if data and isinstance(data[0], bytes) else str(data[0])
        print('reply', self.last_command, typ, text)
        return typ, data
    def _command(self, name, *args):
        self.last_command = name
        return super()._command(name, *args)
def connect():
    client = Client('127.0.0.1', PORT, timeout=20)
    print('welcome', client.welcome.decode())
    client.starttls(ssl.create_default_context(cafile=CA))
    return client
def attempt(what):
    try:
        what()
    except Exception as error:
        print('refused', error)
box, renamed = '"Box %s"' % SUFFIX, '"Box %s 2"' % SUFFIX
client = connect()
client.login(USER, PASSWORD)
client.list('""', '*')
client.create(box)
client.subscribe(box)
client.lsub('""', '*')
client.append(box, None, None, MESSAGE)
print('exists', client.select(box)[1])
client.status(box, '(MESSAGES UIDVALIDITY)')
client.store('1', '+FLAGS', '(\\Flagged)')
client.copy('1', 'INBOX')
client.store('1', '+FLAGS', '(\\Deleted)')
client.expunge()
client.select('INBOX', readonly=True)
attempt(lambda: client.fetch('1', '(BODY[])'))
client.noop()
client.rename(box, renamed)
client.unsubscribe(renamed)
client.delete(renamed)
client.logout()
client = connect()
client.login_cram_md5(USER, PASSWORD)
client.logout()
client = connect()
client.authenticate('PLAIN', lambda challenge: ('\0%s\0%s' % (USER, PASSWORD)).encode())
client.logout()
)PY";

std::string RunClient(const qeltest::TempDir& dir, int port, const std::string& ca,
                      const std::string& suffix)
{
    const std::string script = dir.File("client.py");
    WriteFile(script, kClient, 0644);
    std::string output;
    qeltest::RunTool(std::string(qeltest::kPython) + " " + script + " " + std::to_string(port) +
                         " " + ca + " " + suffix + " 2>&1",
                     "", output);
    return output;
}

// The tagged replies of relayed commands, for comparing two runs: Dovecot's
// timing figures removed, a response code reduced to its name ("[APPENDUID]":
// its numbers differ between mailboxes), one the proxy hid written
// "[hidden]"; the proxy's own answers (STARTTLS, CAPABILITY, the BYE to
// LOGOUT, which quotes the server's) and FETCH, which the proxy answers
// itself with the text of the server's last reply, left out.
std::vector<std::string> RelayedReplies(const std::string& output)
{
    static const std::regex timing(R"( \(\d+\.\d+ \+ \d+\.\d+( \+ \d+\.\d+)? secs\)\.?)");
    static const std::regex hidden(R"(\[X+\])");
    static const std::regex code(R"(\[([A-Z-]+)[^\]]*\])");
    std::vector<std::string> replies;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("reply ", 0) != 0 || line.rfind("reply STARTTLS", 0) == 0 ||
            line.rfind("reply CAPABILITY", 0) == 0 || line.rfind("reply FETCH", 0) == 0 ||
            line.rfind("reply LOGOUT", 0) == 0)
            continue;
        line = std::regex_replace(line, timing, "");
        line = std::regex_replace(line, hidden, "[hidden]");
        replies.push_back(std::regex_replace(line, code, "[$1]"));
    }
    return replies;
}

// The direct run's replies with each code the proxy hid in the same reply
// hidden too; the codes it passed, and everything else, stay to compare.
std::vector<std::string> HideAsTheProxyDid(std::vector<std::string> direct,
                                           const std::vector<std::string>& proxied)
{
    static const std::regex anyCode(R"(\[[A-Z-]+\])");
    for (size_t i = 0; i < direct.size() && i < proxied.size(); ++i) {
        const size_t at = proxied[i].find("[hidden]");
        if (at != std::string::npos && direct[i].compare(0, at, proxied[i], 0, at) == 0)
            direct[i] = direct[i].substr(0, at) +
                        std::regex_replace(direct[i].substr(at), anyCode, "[hidden]",
                                           std::regex_constants::format_first_only);
    }
    return direct;
}

class IMAPClassicSessionInterop : public ::testing::Test {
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

TEST_F(IMAPClassicSessionInterop, ImaplibGetsDovecotsOwnRepliesThroughTheProxy)
{
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: hello\n\nfirst body\n");
    ASSERT_TRUE(dovecot.waitReady());
    ClassicProxyRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());

    const std::string proxied = RunClient(dir, proxy.port, ca.certificate(), "p");
    const std::string direct = RunClient(dir, dovecot.imapPort(), ca.certificate(), "d");
    proxy.host->stop();
    const std::string log = proxy.host->output();

    const size_t welcome = proxied.find(
        "welcome * OK QEL Tesserand IMAP4rev1 service ready (proxied server greeted us with: "
        "* OK [XXXX");
    EXPECT_NE(welcome, std::string::npos) << proxied << log;
    EXPECT_EQ(proxied.find("literal+ seen"), std::string::npos) << proxied;
    // FETCH is answered under the client's tag with the server's last reply.
    EXPECT_EQ(proxied.find("refused"), std::string::npos) << proxied;
    EXPECT_NE(proxied.find("reply FETCH OK Fetch completed"), std::string::npos) << proxied;
    EXPECT_NE(proxied.find("exists [b'1']"), std::string::npos) << proxied;
    EXPECT_EQ(direct.find("refused"), std::string::npos) << direct;

    const std::vector<std::string> seen = RelayedReplies(proxied);
    const std::vector<std::string> expected = HideAsTheProxyDid(RelayedReplies(direct), seen);
    ASSERT_GE(expected.size(), 19u) << direct;
    EXPECT_EQ(seen, expected) << proxied << "\n---\n" << direct;
    EXPECT_NE(proxied.find("reply LOGOUT BYE QEL Tesserand IMAP4rev1 service closing connection "
                           "(proxied server said goodbye with: * BYE Logging out)"),
              std::string::npos)
        << proxied;
    // Codes the proxy knows pass as the server wrote them.
    EXPECT_NE(proxied.find("reply SELECT OK [READ-WRITE] Select completed"), std::string::npos)
        << proxied;
    // TLS on the server leg: CAPABILITY again after the handshake.
    const size_t started = log.find("read data: QEL_0_00001 OK Begin TLS negotiation now.");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_NE(log.find("read data: QEL_0_00002 OK Pre-login capabilities", started),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("connection ended (0)"), std::string::npos) << log;
    for (const char* secret : {"s3cret-Pa55", "AGJvYgBzM2NyZXQtUGE1NQ"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// curl logs in with each mechanism the proxy offers, after STARTTLS, and
// its LIST and STATUS get Dovecot's answers.
TEST_F(IMAPClassicSessionInterop, CurlLogsInWithEachMechanism)
{
    QEL_REQUIRE_PROGRAMS("curl");
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", "Subject: hello\n\nfirst body\n");
    ASSERT_TRUE(dovecot.waitReady());
    ClassicProxyRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string curl = "curl -sS --max-time 20 --ssl-reqd --cacert " + ca.certificate() +
                             " -u " + Dovecot::kUser + ":" + Dovecot::kPassword +
                             " imap://127.0.0.1:" + std::to_string(proxy.port) + "/";
    for (const char* mechanism : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        SCOPED_TRACE(mechanism);
        const std::string login = curl + " --login-options AUTH=" + mechanism;
        std::string listed;
        EXPECT_EQ(qeltest::RunTool(login + " 2>&1", "", listed), 0) << listed;
        EXPECT_NE(listed.find("* LIST ("), std::string::npos) << listed;
        EXPECT_NE(listed.find(" INBOX"), std::string::npos) << listed;
        std::string status;
        EXPECT_EQ(qeltest::RunTool(login + " -X 'STATUS INBOX (MESSAGES UIDVALIDITY)' 2>&1", "",
                                   status),
                  0)
            << status;
        EXPECT_NE(status.find("* STATUS INBOX (MESSAGES 1 UIDVALIDITY "), std::string::npos)
            << status;
    }
    proxy.host->stop();
    for (const char* mechanism : {"method=PLAIN", "method=LOGIN", "method=CRAM-MD5"})
        EXPECT_NE(dovecot.log().find(mechanism), std::string::npos) << mechanism << dovecot.log();
}

// A scripted IMAP server (Python, stdlib) for the mechanisms Dovecot lacks:
// NTLM and MSN, with a fixed challenge (OEM characters, so the user name
// comes as written) and every authenticate message accepted.
const char kScriptedServer[] = R"PY(
import base64, socket, struct, sys, threading
PORT = int(sys.argv[1])
def challenge():
    target = b'SCRIPTED'
    head = b'NTLMSSP\x00' + struct.pack('<I', 2) + struct.pack('<HHI', len(target), len(target), 48)
    head += struct.pack('<I', 0x00000206) + bytes(range(1, 9)) + bytes(8)
    return head + struct.pack('<HHI', 0, 0, 48 + len(target)) + target
def serve(conn):
    reader = conn.makefile('rb')
    send = lambda line: conn.sendall(line.encode() + b'\r\n')
    def read():
        line = reader.readline()
        if not line:
            raise EOFError
        return line.rstrip(b'\r\n').decode('latin-1')
    send('* OK scripted ready')
    while True:
        words = read().split(' ')
        tag, verb = words[0], words[1].upper() if len(words) > 1 else ''
        if verb == 'CAPABILITY':
            send('* CAPABILITY IMAP4rev1 AUTH=NTLM AUTH=MSN')
            send(tag + ' OK done')
        elif verb == 'AUTHENTICATE':
            send('+ ')
            read()
            send('+ ' + base64.b64encode(challenge()).decode())
            read()
            send(tag + ' OK authenticated')
        elif verb == 'LIST':
            send('* LIST () "/" INBOX')
            send(tag + ' OK listed')
        elif verb == 'LOGOUT':
            send('* BYE bye')
            send(tag + ' OK done')
            return
        else:
            send(tag + ' OK done')
)PY";

// A raw MSN login of "carol" (an authenticate message in OEM characters).
const char kMSNClient[] = R"PY(
import base64, socket, struct, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
line = lambda: f.readline().decode().rstrip('\r\n')
sec = lambda length, offset: struct.pack('<HHI', length, length, offset)
b64 = lambda data: base64.b64encode(data) + b'\r\n'
line()
s.sendall(b'a1 AUTHENTICATE MSN\r\n')
line()
s.sendall(b64(b'NTLMSSP\x00' + struct.pack('<II', 1, 0x00000206) + sec(0, 0) + sec(0, 0)))
line()
user = b'carol'
s.sendall(b64(b'NTLMSSP\x00' + struct.pack('<I', 3) + sec(0, 64) * 3 + sec(len(user), 64) +
              sec(0, 69) * 2 + struct.pack('<I', 0x00000206) + user))
print(line())
s.sendall(b'a2 LOGOUT\r\n')
print(line(), line())
)PY";

// NTLM (curl) and MSN (a raw client) through the proxy: the host learns the
// user of each authenticate message with its mechanism.
TEST_F(IMAPClassicSessionInterop, NTLMAndMSNLoginsNameTheirUser)
{
    QEL_REQUIRE_PROGRAMS("curl");
    ScriptedServer server(dir, kScriptedServer);
    ASSERT_TRUE(server.ready());
    const int serverPort = server.port();
    QelhostConfig config(dir.Path());
    config.global("io-timeout", "20");
    const int port = config.listener("imap", {{"service", "imap"},
                                              {"proxy", "classic"},
                                              {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                              {"tls-server", "never"}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    std::string listed;
    EXPECT_EQ(qeltest::RunTool("curl -sS --max-time 20 --login-options AUTH=NTLM -u bob:pw "
                               "imap://127.0.0.1:" + std::to_string(port) + "/ 2>&1",
                               "", listed),
              0)
        << listed;
    EXPECT_NE(listed.find("* LIST () \"/\" INBOX"), std::string::npos) << listed;
    WriteFile(dir.File("msn.py"), kMSNClient, 0644);
    std::string msn;
    qeltest::RunTool(std::string(qeltest::kPython) + " " + dir.File("msn.py") + " " +
                         std::to_string(port) + " 2>&1",
                     "", msn);
    EXPECT_EQ(msn, "a1 OK authenticated\n* BYE QEL Tesserand IMAP4rev1 service closing connection "
                   "(proxied server said goodbye with: * BYE bye) a2 OK done\n");
    host.stop();
    for (const char* login : {"login of user \"bob\", mechanism 4", "login of user \"carol\", "
                                                                     "mechanism 5"})
        EXPECT_NE(host.output().find(login), std::string::npos) << login << host.output();
}

// "a STARTTLS" with "b LOGIN" in the same write: the proxy ends the session
// with the closing BYE, and the server never sees the login.
TEST_F(IMAPClassicSessionInterop, LoginPipelinedBehindStartTLSNeverReachesTheServer)
{
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    ClassicProxyRun proxy(dir, ca, cert, dovecot.imapPort());
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string program = R"PY(
import socket
s = socket.create_connection(('127.0.0.1', )PY" + std::to_string(proxy.port) +
                                R"PY(), timeout=20)
f = s.makefile('rb')
print(f.readline().decode().rstrip('\r\n'))
s.sendall(b'a STARTTLS\r\nb LOGIN bob s3cret-Pa55\r\n')
rest = f.read()
print(rest.decode().replace('\r\n', '|'))
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    proxy.host->stop();
    EXPECT_NE(
        output.find("\n* BYE QEL Tesserand service not available, closing transmission channel|\n"),
        std::string::npos)
        << output << proxy.host->output();
    EXPECT_EQ(output.find("a OK"), std::string::npos) << output;
    EXPECT_EQ(dovecot.log().find("Login:"), std::string::npos) << dovecot.log();
    EXPECT_EQ(dovecot.log().find("user=<bob>"), std::string::npos) << dovecot.log();
}

} // namespace
