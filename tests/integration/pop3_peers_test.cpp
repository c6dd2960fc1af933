// The POP3 proxy between real clients and real servers, through qelhost on
// 127.0.0.1: Dovecot's POP3 server with STLS on the server leg, Python's
// poplib and mpop logging in with every mechanism both support (also with
// TLS on the client leg), a scripted server for NTLM and MSN that mpop and
// fetchmail speak, and bytes pipelined behind STLS over a real socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/kit/kit.h"
#include "integration/pop3_dovecot.h"

namespace {

using namespace qelkit;
const std::string& kUser = Dovecot::kUser;
const std::string& kPassword = Dovecot::kPassword;
using pop3peers::ProxyRun;

// Python's poplib through the proxy: each login in a session of its own,
// one line of output per login.
std::string PythonLogins(int port, const std::string& ca, bool stls)
{
    const std::string program = R"PY(
import base64, hmac, poplib, ssl
PORT, CA, STLS = )PY" + std::to_string(port) + ", '" + ca + "', " + (stls ? "True" : "False") +
                                R"PY(
USER, PASSWORD = 'bob', 's3cret-Pa55'
b64 = lambda text: base64.b64encode(text.encode()).decode()
def session(name, login):
    pop = poplib.POP3('127.0.0.1', PORT, timeout=20)
    try:
        if STLS:
            pop.stls(ssl.create_default_context(cafile=CA))
        print(name, login(pop))
        pop.quit()
    except Exception as error:
        print(name, 'failed', error)
def user(pop):
    pop.user(USER)
    return pop.pass_(PASSWORD).decode()
def auth_login(pop):
    pop._shortcmd('AUTH LOGIN')
    pop._shortcmd(b64(USER))
    return pop._shortcmd(b64(PASSWORD)).decode()
def cram(pop):
    challenge = base64.b64decode(pop._shortcmd('AUTH CRAM-MD5')[2:])
    digest = hmac.new(PASSWORD.encode(), challenge, 'md5').hexdigest()
    return pop._shortcmd(b64(USER + ' ' + digest)).decode()
session('capa', lambda pop: ' '.join(sorted(pop.capa())))
session('user', user)
session('apop', lambda pop: pop.apop(USER, PASSWORD).decode())
session('plain', lambda pop: pop._shortcmd('AUTH PLAIN ' + b64('\0' + USER + '\0' + PASSWORD)).decode())
session('login', auth_login)
session('cram', cram)
session('wrong', lambda pop: (pop.user(USER), pop.pass_('wrong'))[1])
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    return output;
}

// A scripted POP3 server (Python, stdlib) for the mechanisms Dovecot lacks:
// NTLM and MSN, with a fixed challenge and every authenticate message
// accepted. It records each line it receives and refuses STLS.
const char kScriptedServer[] = R"PY(
import base64, socket, struct, sys, threading
PORT, RECORD = int(sys.argv[1]), sys.argv[2]
def challenge():
    target = 'SCRIPTED'.encode('utf-16-le')
    head = b'NTLMSSP\x00' + struct.pack('<I', 2) + struct.pack('<HHI', len(target), len(target), 48)
    head += struct.pack('<I', 0x00000205) + bytes(range(1, 9)) + bytes(8)
    return head + struct.pack('<HHI', 0, 0, 48 + len(target)) + target
lock = threading.Lock()
def serve(conn):
    reader = conn.makefile('rb')
    send = lambda line: conn.sendall(line.encode() + b'\r\n')
    def read():
        line = reader.readline()
        if not line:
            raise EOFError
        text = line.rstrip(b'\r\n').decode('latin-1')
        with lock, open(RECORD, 'a') as out:
            out.write(text + '\n')
        return text
    send('+OK scripted ready <1.2@scripted>')
    while True:
        words = read().split(' ')
        verb = words[0].upper()
        if verb == 'CAPA':
            for line in ('+OK', 'TOP', 'UIDL', 'USER', 'SASL NTLM MSN', '.'):
                send(line)
        elif verb == 'AUTH' and len(words) > 1 and words[1].upper() in ('NTLM', 'MSN'):
            send('+ ')
            read()
            send('+ ' + base64.b64encode(challenge()).decode())
            read()
            send('+OK authenticated')
        elif verb in ('USER', 'PASS', 'NOOP'):
            send('+OK')
        elif verb == 'STAT':
            send('+OK 0 0')
        elif verb in ('UIDL', 'LIST'):
            send('+OK')
            send('.')
        elif verb == 'QUIT':
            send('+OK bye')
            return
        else:
            send('-ERR not here')
)PY";

class POP3PeersInterop : public ::testing::Test {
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

TEST_F(POP3PeersInterop, PythonLogsInToDovecotWithEveryMechanism)
{
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    for (const bool tlsWithClient : {false, true}) {
        SCOPED_TRACE(tlsWithClient);
        ProxyRun proxy(dir, ca, cert, dovecot.port(), "require", tlsWithClient ? "require" : "never");
        ASSERT_TRUE(proxy.host->waitServing());
        const std::string output = PythonLogins(proxy.port, ca.certificate(), tlsWithClient);
        // STLS is offered only while the client could still take it.
        EXPECT_EQ(output, "capa OVID RESP-CODES SASL TOP UIDL USER\n"
                              "user +OK Logged in.\n"
                              "apop +OK Logged in.\n"
                              "plain +OK Logged in.\n"
                              "login +OK Logged in.\n"
                              "cram +OK Logged in.\n"
                              "wrong failed b'-ERR [AUTH] Authentication failed.'\n")
            << proxy.host->output();
        const std::string log = proxy.host->output();
        for (const char* mechanism : {"51", "52", "1", "2", "3"})
            EXPECT_NE(log.find("login of user \"bob\", mechanism " + std::string(mechanism) +
                               ": succeeded"),
                      std::string::npos)
                << mechanism << "\n" << log;
        EXPECT_EQ(log.find(kPassword), std::string::npos);
        proxy.host->stop();
    }
}

TEST_F(POP3PeersInterop, MpopLogsInToDovecotWithAndWithoutTLS)
{
    QEL_REQUIRE_PROGRAMS("mpop");
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.process().waitForPort(dovecot.port()));
    ProxyRun proxy(dir, ca, cert, dovecot.port(), "allow", "allow");
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string port = std::to_string(proxy.port);
    const std::string base = "HOME=" + dir.Path() + " mpop -A --host=127.0.0.1 --port=" + port +
                             " --user=" + kUser + " --passwordeval='echo " + kPassword +
                             "' --delivery=mbox," + dir.File("mbox") + " ";
    for (const char* auth : {"user", "plain", "login", "cram-md5"})
        for (const char* tls : {"--tls=off", "--tls=on --tls-starttls=on --tls-trust-file="}) {
            std::string command = base + "--auth=" + auth + " " + tls;
            if (command.back() == '=')
                command += ca.certificate();
            std::string output;
            EXPECT_EQ(qeltest::RunTool(command + " 2>&1", "", output), 0) << command << output;
        }
    const std::string log = proxy.host->output();
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(POP3PeersInterop, NTLMAndMSNWithTheScriptedServer)
{
    QEL_REQUIRE_PROGRAMS("mpop", "fetchmail");
    ScriptedServer server(dir, kScriptedServer);
    ASSERT_TRUE(server.ready());
    ProxyRun proxy(dir, ca, cert, server.port(), "never", "never");
    ASSERT_TRUE(proxy.host->waitServing());
    std::string output;
    EXPECT_EQ(qeltest::RunTool("HOME=" + dir.Path() + " mpop -A --host=127.0.0.1 --port=" +
                                   std::to_string(proxy.port) + " --user=" + kUser +
                                   " --passwordeval='echo " + kPassword +
                                   "' --delivery=mbox," + dir.File("mbox") +
                                   " --auth=ntlm --tls=off 2>&1",
                               "", output),
              0)
        << output;
    // fetchmail goes on to STAT, which this proxy does not answer yet: only
    // its login counts here.
    WriteFile(dir.File("fetchmailrc"),
              "poll 127.0.0.1 protocol pop3 port " + std::to_string(proxy.port) +
                  " auth msn user \"" + kUser + "\" password \"" + kPassword +
                  "\" sslproto ''\n",
              0600);
    qeltest::RunTool("HOME=" + dir.Path() + " fetchmail -f " + dir.File("fetchmailrc") +
                         " --check --nosyslog 2>&1",
                     "", output);
    const std::string log = proxy.host->output();
    EXPECT_NE(log.find("mechanism 4: succeeded"), std::string::npos) << log;
    EXPECT_NE(log.find("mechanism 5: succeeded"), std::string::npos) << log << output;
    EXPECT_NE(server.lines().find("AUTH MSN"), std::string::npos);
}

TEST_F(POP3PeersInterop, BytesPipelinedBehindSTLSNeverReachTheServer)
{
    ScriptedServer server(dir, kScriptedServer);
    ASSERT_TRUE(server.ready());
    ProxyRun proxy(dir, ca, cert, server.port(), "never", "allow");
    ASSERT_TRUE(proxy.host->waitServing());
    UniqueFd client = ConnectTo(proxy.port);
    ASSERT_TRUE(client.valid());
    EXPECT_NE(ReceiveUntil(client.get(), "\r\n", 10s).find("+OK scripted ready"),
              std::string::npos);
    ASSERT_TRUE(SendAll(client.get(), "STLS\r\nUSER x\r\n"));
    EXPECT_EQ(ReceiveUntil(client.get(), "\r\n", 10s),
              "-ERR QEL Tesserand service not available, closing transmission channel\r\n");
    EXPECT_TRUE(ClosedWithin(client.get(), 10s));
    EXPECT_EQ(server.lines().find("USER"), std::string::npos) << server.lines();
}

} // namespace
