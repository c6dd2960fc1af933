// Mail clients through qelhost's object-based IMAP proxy to Dovecot, with
// TLS on both legs: every relayed command answered by Dovecot's own tagged
// reply, once; logins captured; an APPENDed message stored byte for byte;
// and a STARTTLS with a command pipelined behind it ending the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

// An IMAP server offering AUTH=NTLM and AUTH=MSN with a fixed NTLM
// challenge; it records every line it reads and accepts any answer.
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
    conn.settimeout(30)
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
    send('* OK scripted ready')
    while True:
        words = read().split(' ')
        tag, verb = words[0], (words[1].upper() if len(words) > 1 else '')
        if verb == 'CAPABILITY':
            send('* CAPABILITY IMAP4rev1 AUTH=NTLM AUTH=MSN')
            send(tag + ' OK done')
        elif verb == 'AUTHENTICATE' and len(words) > 2 and words[2].upper() in ('NTLM', 'MSN'):
            send('+ ')
            read()
            send('+ ' + base64.b64encode(challenge()).decode())
            read()
            send(tag + ' OK authenticated')
        elif verb == 'LOGOUT':
            send('* BYE bye')
            send(tag + ' OK done')
            return
        else:
            send(tag + ' OK done')
)PY";

TEST(IMAPScriptedInterop, NTLMAndMSNLoginsAreReportedWithTheirMechanisms)
{
    QEL_REQUIRE_PROGRAMS("curl", qeltest::kPython);
    qeltest::TempDir dir;
    ScriptedServer server(dir, kScriptedServer);
    ASSERT_TRUE(server.ready());
    QelhostConfig config(dir.Path());
    config.global("log-level", "4");
    config.global("io-timeout", "20");
    const int port = config.listener("imap", {{"service", "imap"},
                                              {"proxy", "object"},
                                              {"server", "127.0.0.1:" + std::to_string(server.port())},
                                              {"tls-server", "never"},
                                              {"tls-client", "never"}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    std::string output;
    EXPECT_EQ(qeltest::RunTool("curl -s -S --max-time 20 -u bob:s3cret-Pw --login-options "
                               "AUTH=NTLM imap://127.0.0.1:" +
                                   std::to_string(port) + "/ 2>&1",
                               "", output),
              0)
        << output << host.output();

    // MSN from a raw client: a type-1 message, then a type-3 message naming
    // "carol" (OEM names).
    const std::string program = R"PY(
import base64, socket, struct
s = socket.create_connection(('127.0.0.1', )PY" + std::to_string(port) + R"PY(), timeout=20)
f = s.makefile('rb')
f.readline()
s.sendall(b'm1 AUTHENTICATE MSN\r\n')
print(f.readline().decode().rstrip())
s.sendall(base64.b64encode(b'NTLMSSP\x00\x01\x00\x00\x00' + bytes(24)) + b'\r\n')
print(f.readline().decode()[:2])
user = b'carol'
m = b'NTLMSSP\x00' + struct.pack('<I', 3) + bytes(24)
m += struct.pack('<HHI', len(user), len(user), 64) + bytes(20) + user
s.sendall(base64.b64encode(m) + b'\r\n')
print(f.readline().decode().rstrip())
s.sendall(b'm2 LOGOUT\r\n')
s.close()
)PY";
    std::string msn;
    qeltest::RunPython(program, "", msn);
    EXPECT_EQ(msn, "+\n+ \nm1 OK authenticated\n") << msn << host.output();
    host.stop();
    const std::string log = host.output();
    EXPECT_NE(log.find("mechanism 4: succeeded"), std::string::npos) << log;
    EXPECT_NE(log.find("login of user \"carol\", mechanism 5: succeeded"), std::string::npos)
        << log;
    EXPECT_NE(server.lines().find("AUTHENTICATE NTLM"), std::string::npos) << server.lines();
    EXPECT_NE(server.lines().find("m1 AUTHENTICATE MSN"), std::string::npos) << server.lines();
    EXPECT_EQ(log.find("s3cret-Pw"), std::string::npos) << log;
}

class IMAPCommandsInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
        dovecot = std::make_unique<Dovecot>(dir, cert);
        ASSERT_TRUE(dovecot->waitReady());
        config.global("log-level", "4");
        config.global("io-timeout", "20");
        port = config.listener("imap",
                               {{"service", "imap"},
                                {"proxy", "object"},
                                {"server", "127.0.0.1:" + std::to_string(dovecot->imapPort())},
                                {"tls-server", "require"},
                                {"tls-server-ca", ca.certificate()},
                                {"tls-server-name", "localhost"},
                                {"tls-client", "require"},
                                {"tls-cert", cert.cert},
                                {"tls-key", cert.key}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    // Runs `body` (Python, indented four blanks) with `imap` connected to
    // `port` through STARTTLS, trusting the test CA; returns what it printed.
    std::string Client(int toPort, const std::string& body)
    {
        const std::string program = R"PY(
import imaplib, ssl, sys
ctx = ssl.create_default_context(cafile=')PY" + ca.certificate() + R"PY(')
ctx.check_hostname = False
imap = imaplib.IMAP4('127.0.0.1', )PY" + std::to_string(toPort) + R"PY(, timeout=20)
try:
    imap.starttls(ssl_context=ctx)
)PY" + body + R"PY(
except Exception as e:
    print('EXCEPTION', type(e).__name__, e)
)PY";
        std::string output;
        qeltest::RunPython(program, "", output);
        return output;
    }

    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
    QelhostConfig config{dir.Path()};
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

TEST_F(IMAPCommandsInterop, PythonClientSessionIsRelayedToDovecot)
{
    const std::string message = "From: a@example.org\r\nSubject: relayed\r\n\r\nbody line\r\n";
    const std::string output = Client(port, R"PY(
    print('CAP', 'STARTTLS' in imap.capabilities, 'AUTH=PLAIN' in imap.capabilities)
    print('LOGIN', imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY('))
    print('NOOP', imap.noop())
    print('CREATE', imap.create('Work'))
    print('SUBSCRIBE', imap.subscribe('Work'))
    print('LSUB', imap.lsub())
    print('UNSUBSCRIBE', imap.unsubscribe('Work'))
    print('LIST', imap.list())
    print('STATUS', imap.status('INBOX', '(MESSAGES UIDNEXT UIDVALIDITY)'))
    print('APPEND', imap.append('INBOX', None, None, b')PY" +
                                              "From: a@example.org\\r\\nSubject: relayed\\r\\n"
                                              "\\r\\nbody line\\r\\n" + R"PY('))
    print('STATUS2', imap.status('INBOX', '(MESSAGES)'))
    print('LOGOUT', imap.logout())
)PY");
    EXPECT_NE(output.find("CAP False True"), std::string::npos) << output << host->output();
    EXPECT_NE(output.find("LOGIN ('OK', [b'Logged in'])"), std::string::npos) << output;
    for (const char* reply : {"NOOP ('OK', [b'NOOP completed", "CREATE ('OK', [b'Create completed",
                              "SUBSCRIBE ('OK', [b'Subscribe completed",
                              "LSUB ('OK', [b'() \".\" Work'",
                              "UNSUBSCRIBE ('OK', [b'Unsubscribe completed",
                              "LIST ('OK', [", "STATUS ('OK', [b'INBOX (MESSAGES 0 UIDNEXT 1",
                              "APPEND ('OK', [b'[XXXXXXXXX", "STATUS2 ('OK', [b'INBOX (MESSAGES 1)'",
                              "LOGOUT ('BYE'"})
        EXPECT_NE(output.find(reply), std::string::npos) << reply << "\n" << output;
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << host->output();

    // The message as Dovecot stored it.
    const std::string direct = Client(dovecot->imapPort(), R"PY(
    imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
    imap.select('INBOX')
    typ, data = imap.fetch('1', '(BODY.PEEK[])')
    sys.stdout.write(data[0][1].decode())
    imap.logout()
)PY");
    EXPECT_EQ(direct, message);

    host->stop();
    const std::string log = host->output();
    EXPECT_EQ(log.find(Dovecot::kPassword), std::string::npos) << log;
    EXPECT_NE(log.find("login of user \"bob\", mechanism 51: succeeded"), std::string::npos)
        << log;
}

// FETCH and UID FETCH requests, read and checked by the proxy, reach
// Dovecot as the proxy's own FETCH, and every datum (literals included)
// reaches the client as Dovecot sent it.
TEST_F(IMAPCommandsInterop, FetchThroughTheProxyIsDovecotsOwn)
{
    const std::string login = R"PY(
    imap.login(')PY" + std::string(Dovecot::kUser) + "', '" + Dovecot::kPassword + "')\n";
    const std::string stored = Client(dovecot->imapPort(), login + R"PY(
    for n in (1, 2):
        message = ('From: "A (%d)" <a@example.org>\r\nSubject: fetched %d\r\n'
                   'Content-Type: text/plain\r\n\r\nline one\r\nline two %d\r\n' % (n, n, n))
        print(imap.append('INBOX', None, None, message.encode())[0])
    imap.logout()
)PY");
    ASSERT_EQ(stored, "OK\nOK\n") << stored;
    const std::string fetches = login + R"PY(
    print(imap.select('INBOX', readonly=True)[0])
    print(imap.fetch('1:*', '(FLAGS UID RFC822.SIZE)'))
    print(imap.fetch('1', '(ENVELOPE BODYSTRUCTURE)'))
    print(imap.fetch('2', '(BODY.PEEK[HEADER.FIELDS (Subject "From")] BODY.PEEK[TEXT]<0.8>)'))
    print(imap.fetch('*', 'BODY.PEEK[]'))
    print(imap.uid('FETCH', '1:*', '(UID BODY.PEEK[1])'))
    print(imap.fetch('3', '(FLAGS)'))  # raises
    imap.logout()
)PY";
    const std::string direct = Client(dovecot->imapPort(), fetches);
    ASSERT_NE(direct.find("fetched 2"), std::string::npos) << direct;
    // Message 3 does not exist: Dovecot's BAD reaches the client as it is.
    ASSERT_NE(direct.find("EXCEPTION error FETCH command error: BAD"), std::string::npos) << direct;
    // The proxy asks in its own form (the UID first, field names as atoms),
    // so the items come in another order; every datum is Dovecot's.
    const std::string proxied = Client(port, fetches);
    const std::string_view d(direct);
    // Each literal's data: what follows "{n}', b'".
    for (size_t at = d.find("}', b'"); at != std::string_view::npos;
         at = d.find("}', b'", at + 1)) {
        const std::string_view data = d.substr(at + 3, d.find("')", at) - at - 3);
        EXPECT_NE(proxied.find(data), std::string::npos) << data << "\n" << proxied;
    }
    const size_t structure = d.find("BODYSTRUCTURE (");
    ASSERT_NE(structure, std::string_view::npos);
    EXPECT_NE(proxied.find(d.substr(structure, d.find("))'", structure) - structure)),
              std::string::npos)
        << proxied;
    EXPECT_NE(proxied.find("UID 2 FLAGS (\\\\Recent) RFC822.SIZE 101"), std::string::npos) << proxied;
    // Message 3 does not exist: the request names no message of the
    // mailbox and is answered OK with nothing.
    EXPECT_NE(proxied.find("('OK', [None])"), std::string::npos) << proxied;
    EXPECT_EQ(proxied.find("EXCEPTION"), std::string::npos) << proxied << host->output();
}

TEST_F(IMAPCommandsInterop, StatusThroughTheProxyIsDovecotsOwnAcrossSessionsAndRestarts)
{
    const std::string status = R"PY(
    imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
    print(imap.status('INBOX', '(MESSAGES UIDNEXT UIDVALIDITY)'))
    imap.logout()
)PY";
    const std::string direct = Client(dovecot->imapPort(), status);
    ASSERT_NE(direct.find("('OK', [b'INBOX (MESSAGES 0 UIDNEXT 1 UIDVALIDITY "),
              std::string::npos)
        << direct;
    EXPECT_EQ(Client(port, status), direct) << host->output();
    EXPECT_EQ(Client(port, status), direct) << host->output();
    host->stop();
    host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost2.log"));
    ASSERT_TRUE(host->waitServing());
    EXPECT_EQ(Client(port, status), direct) << host->output();
}

TEST_F(IMAPCommandsInterop, SASLLoginsAreRelayed)
{
    const std::string output = Client(port, R"PY(
    print('CRAM', imap.login_cram_md5(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY('))
    imap.logout()
)PY");
    EXPECT_NE(output.find("CRAM ('OK', [b'Logged in'])"), std::string::npos)
        << output << host->output();
    const std::string plain = Client(port, R"PY(
    print('PLAIN', imap.authenticate('PLAIN', lambda challenge: b'\0)PY" + Dovecot::kUser +
                                               "\\0" + Dovecot::kPassword + R"PY('))
    imap.logout()
)PY");
    EXPECT_NE(plain.find("PLAIN ('OK', [b'Logged in'])"), std::string::npos)
        << plain << host->output();
    host->stop();
    const std::string log = host->output();
    EXPECT_EQ(log.find(Dovecot::kPassword), std::string::npos) << log;
    EXPECT_NE(log.find("login of user \"bob\", mechanism 3: succeeded"), std::string::npos)
        << log;
    EXPECT_NE(log.find("login of user \"bob\", mechanism 1: succeeded"), std::string::npos)
        << log;
}

TEST_F(IMAPCommandsInterop, CurlLogsInWithEachMechanismAndListsAndAsksStatus)
{
    QEL_REQUIRE_PROGRAMS("curl");
    const std::string base = "curl -s -S --max-time 20 --ssl-reqd --cacert " + ca.certificate() +
                             " --resolve localhost:" + std::to_string(port) +
                             ":127.0.0.1 -u " + Dovecot::kUser + ":" + Dovecot::kPassword +
                             " --login-options AUTH=";
    const std::string url = " imap://localhost:" + std::to_string(port) + "/";
    for (const char* mechanism : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        SCOPED_TRACE(mechanism);
        std::string output;
        EXPECT_EQ(qeltest::RunTool(base + mechanism + url + " 2>&1", "", output), 0)
            << output << host->output();
        EXPECT_NE(output.find("* LIST (\\HasNoChildren) \".\" INBOX"), std::string::npos) << output;
    }
    std::string status;
    EXPECT_EQ(qeltest::RunTool(base + "PLAIN -X 'STATUS INBOX (MESSAGES)'" + url + " 2>&1", "",
                               status),
              0)
        << status;
    EXPECT_NE(status.find("* STATUS INBOX (MESSAGES 0)"), std::string::npos) << status;
    host->stop();
    const std::string log = host->output();
    EXPECT_EQ(log.find(Dovecot::kPassword), std::string::npos) << log;
    for (const char* login : {"mechanism 1: succeeded", "mechanism 2: succeeded",
                              "mechanism 3: succeeded"})
        EXPECT_NE(log.find(login), std::string::npos) << login;
}

TEST_F(IMAPCommandsInterop, MbsyncListsTheMailboxesWithEachMechanism)
{
    QEL_REQUIRE_PROGRAMS("mbsync");
    // A mailbox besides INBOX, made directly at Dovecot.
    Client(dovecot->imapPort(), R"PY(
    imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
    imap.create('Archive')
    imap.logout()
)PY");
    std::filesystem::create_directories(dir.File("maildir"));
    for (const char* mechanism : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
        SCOPED_TRACE(mechanism);
        const std::string config =
            "IMAPAccount t\nHost localhost\nPort " + std::to_string(port) + "\nUser " +
            Dovecot::kUser + "\nPass " + Dovecot::kPassword +
            "\nSSLType STARTTLS\nCertificateFile " + ca.certificate() + "\nAuthMechs " +
            mechanism + "\n\nIMAPStore remote\nAccount t\n\nMaildirStore local\nPath " +
            dir.File("maildir") + "/\nInbox " + dir.File("maildir") +
            "/INBOX\n\nChannel c\nFar :remote:\nNear :local:\nPatterns *\n";
        WriteFile(dir.File("mbsyncrc"), config, 0600);
        std::string output;
        EXPECT_EQ(qeltest::RunTool("timeout 30 mbsync -D -c " + dir.File("mbsyncrc") +
                                       " -l c 2>&1",
                                   "", output),
                  0)
            << output << host->output();
        EXPECT_NE(output.find("\nArchive\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\nINBOX\n"), std::string::npos) << output;
        // The proxy never offers LITERAL+, so mbsync sends no "{n+}".
        EXPECT_EQ(output.find("+}"), std::string::npos) << output;
    }
    host->stop();
    const std::string log = host->output();
    EXPECT_EQ(log.find(Dovecot::kPassword), std::string::npos);
    for (const char* login : {"mechanism 1: succeeded", "mechanism 3: succeeded"})
        EXPECT_NE(log.find(login), std::string::npos) << login << "\n" << log;
}

TEST_F(IMAPCommandsInterop, CommandPipelinedBehindStartTLSEndsTheSession)
{
    const std::string program = R"PY(
import socket
s = socket.create_connection(('127.0.0.1', )PY" + std::to_string(port) + R"PY(), timeout=20)
f = s.makefile('rb')
f.readline()
s.sendall(b'a STARTTLS\r\nb LOGIN )PY" + Dovecot::kUser + " " + Dovecot::kPassword + R"PY(\r\n')
while True:
    line = f.readline()
    if not line:
        break
    print(line.decode().rstrip('\r\n'))
print('CLOSED')
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    EXPECT_EQ(output, "a BAD Error in processing\nCLOSED\n") << output << host->output();
    host->stop();
    EXPECT_EQ(dovecot->log().find("Login:"), std::string::npos) << dovecot->log();
}

} // namespace
