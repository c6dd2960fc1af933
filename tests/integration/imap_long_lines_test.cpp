// Server lines far past the 64 KiB line bound through qelhost's object IMAP
// proxy: a scripted server answers SEARCH with 200,000 numbers and sends an
// unknown line of 400 KB with a literal inside (to NOOP); Dovecot answers for a
// mailbox of 14,000 messages. The proxy learns the UIDs from its own long
// UID SEARCH answer, and the client gets every long line byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"
#include "integration/kit/scripted_server.h"

namespace {

using namespace qelkit;

// An IMAP server with one mailbox of COUNT messages whose UIDs are their
// numbers; it records every line it reads.
const char kLongLineServer[] = R"PY(
import socket, sys, threading
PORT, RECORD = int(sys.argv[1]), sys.argv[2]
COUNT = 200000
NUMBERS = ' '.join(str(n) for n in range(1, COUNT + 1)).encode()
XLONG = b'* XLONG ' + b'x' * 300000 + b' {3}\r\nabc' + b'y' * 100000 + b'\r\n'
lock = threading.Lock()
def serve(conn):
    conn.settimeout(30)
    reader = conn.makefile('rb')
    def read():
        line = reader.readline()
        if not line:
            raise EOFError
        text = line.rstrip(b'\r\n').decode('latin-1')
        with lock, open(RECORD, 'a') as out:
            out.write(text + '\n')
        return text
    conn.sendall(b'* OK scripted ready\r\n')
    while True:
        words = read().split(' ')
        tag, verb = words[0], ' '.join(words[1:3]).upper()
        out = b''
        if verb.startswith('CAPABILITY'):
            out = b'* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n'
        elif verb.startswith('SELECT'):
            out = b'* %d EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n' % COUNT
        elif verb.startswith('SEARCH') or verb.startswith('UID SEARCH'):
            out = b'* SEARCH ' + NUMBERS + b'\r\n'
        elif verb.startswith('NOOP'):
            out = XLONG
        elif verb.startswith('LOGOUT'):
            conn.sendall(b'* BYE bye\r\n' + tag.encode() + b' OK done\r\n')
            return
        conn.sendall(out + tag.encode() + b' OK done\r\n')
)PY";

// The client: each long answer must arrive exactly as the server sent it.
const char kLongLineClient[] = R"PY(
import socket
s = socket.create_connection(('127.0.0.1', PORT), timeout=30)
f = s.makefile('rb')
def command(line):
    s.sendall(line.encode() + b'\r\n')
    tag = line.split(' ')[0].encode() + b' '
    got = b''
    while True:
        piece = f.readline()
        if not piece:
            raise EOFError(got[-200:])
        got += piece
        if piece.startswith(tag):
            return got
f.readline()
command('a1 LOGIN bob pw')
print('SELECT', command('a2 SELECT INBOX').splitlines()[-1].decode())
numbers = ' '.join(str(n) for n in range(1, 200001)).encode()
print('SEARCH', command('a3 SEARCH ALL') == b'* SEARCH ' + numbers + b'\r\na3 OK done\r\n')
xlong = b'* XLONG ' + b'x' * 300000 + b' {3}\r\nabc' + b'y' * 100000 + b'\r\n'
got = command('a4 NOOP')
print('XLONG', got == xlong + b'a4 OK done\r\n')
if got != xlong + b'a4 OK done\r\n':
    print(len(got), len(xlong), got[:40], got[-120:])
print('LOGOUT', command('a5 LOGOUT').splitlines()[-1].decode())
)PY";

TEST(IMAPLongLinesInterop, ScriptedServerAnswersPassTheLineBoundIntact)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    qeltest::TempDir dir;
    ScriptedServer server(dir, kLongLineServer);
    ASSERT_TRUE(server.ready());
    QelhostConfig config(dir.Path());
    config.global("io-timeout", "30");
    const int port =
        config.listener("imap", {{"service", "imap"},
                                 {"proxy", "object"},
                                 {"server", "127.0.0.1:" + std::to_string(server.port())},
                                 {"tls-server", "never"},
                                 {"tls-client", "never"}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    std::string client = kLongLineClient;
    client.replace(client.find("PORT"), 4, std::to_string(port));
    std::string output;
    const int status = qeltest::RunPython(client, "", output);
    host.stop();
    EXPECT_EQ(status, 0) << output << host.output();
    EXPECT_EQ(output, "SELECT a2 OK done\nSEARCH True\nXLONG True\nLOGOUT a5 OK done\n")
        << host.output();
    // The proxy asked for every UID once, and its shadow took the answer:
    // no window fetch followed for a UID it could not place.
    const std::string lines = server.lines();
    EXPECT_NE(lines.find(" UID SEARCH UID 1:*\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(" FETCH "), std::string::npos) << lines;
}

TEST(IMAPLongLinesInterop, DovecotSearchOverALargeMailboxReachesTheClient)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    ASSERT_TRUE(ca.ok()) << ca.error();
    const CertFiles cert = ca.issue("server");
    Dovecot dovecot(dir, cert);
    // 14,000 messages: their SEARCH line is about 73 KB, which arrives in
    // TLS records of at most 16 KiB.
    constexpr int kMessages = 14000;
    for (int n = 1; n <= kMessages; ++n)
        dovecot.Deliver(std::to_string(1000000000 + n) + ".m",
                        "Subject: m" + std::to_string(n) + "\n\nbody\n");
    ASSERT_TRUE(dovecot.waitReady());

    QelhostConfig config(dir.Path());
    config.global("io-timeout", "60");
    const int port =
        config.listener("imap", {{"service", "imap"},
                                 {"proxy", "object"},
                                 {"server", "127.0.0.1:" + std::to_string(dovecot.imapPort())},
                                 {"tls-server", "require"},
                                 {"tls-server-ca", ca.certificate()},
                                 {"tls-server-name", "localhost"},
                                 {"tls-client", "never"}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    // imaplib reads each line whole, however long.
    const std::string program = R"PY(
import imaplib
M = imaplib.IMAP4('127.0.0.1', )PY" +
                                std::to_string(port) +
                                R"PY(, timeout=60)
M.login('bob', 's3cret-Pa55')
typ, data = M.select('INBOX')
print('SELECT', typ, data[0].decode())
typ, data = M.search(None, 'ALL')
numbers = data[0].split()
print('SEARCH', typ, len(numbers), numbers == [str(n).encode() for n in range(1, len(numbers) + 1)])
typ, data = M.uid('SEARCH', None, 'ALL')
print('UID SEARCH', typ, len(data[0].split()))
print('LOGOUT', M.logout()[0])
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    host.stop();
    const std::string count = std::to_string(kMessages);
    EXPECT_EQ(output, "SELECT OK " + count + "\nSEARCH OK " + count + " True\nUID SEARCH OK " +
                          count + "\nLOGOUT BYE\n")
        << output << host.output();
}

} // namespace
