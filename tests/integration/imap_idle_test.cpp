// IDLE through qelhost's object-based IMAP proxy to Dovecot, TLS on both
// legs: Dovecot's continuation reaches the client, DONE ends IDLE with
// Dovecot's own reply, and the session goes on; with a mailbox selected,
// another client's changes reach the idling client as they happen.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

// Dovecot, looking for changes every second while a client idles, behind
// qelhost's object-based IMAP proxy; TLS on both legs.
struct IdleSetup {
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
    Dovecot dovecot{dir, cert, "mailbox_idle_check_interval = 1 secs\n"};
    QelhostConfig config{dir.Path()};
    int port = 0;
    std::string tlsClient = "require"; // toward the client: STARTTLS a must

    std::unique_ptr<QelhostProcess> start()
    {
        config.global("log-level", "4");
        config.global("io-timeout", "20");
        port = config.listener("imap",
                               {{"service", "imap"},
                                {"proxy", "object"},
                                {"server", "127.0.0.1:" + std::to_string(dovecot.imapPort())},
                                {"tls-server", "require"},
                                {"tls-server-ca", ca.certificate()},
                                {"tls-server-name", "localhost"},
                                {"tls-client", tlsClient},
                                {"tls-cert", cert.cert},
                                {"tls-key", cert.key}});
        return std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }

    // The client program's start: connect(port) logs in after STARTTLS,
    // until(imap, word) reads lines up to the first holding word.
    std::string prelude() const
    {
        return R"PY(
import imaplib, ssl
ctx = ssl.create_default_context(cafile=')PY" + ca.certificate() + R"PY(')
ctx.check_hostname = False
def connect(port):
    imap = imaplib.IMAP4('127.0.0.1', port, timeout=20)
    imap.starttls(ssl_context=ctx)
    imap.login(')PY" + Dovecot::kUser + "', '" + Dovecot::kPassword + R"PY(')
    return imap
def until(imap, word):
    while True:
        line = imap.readline()
        if not line:
            raise EOFError('connection closed')
        text = line.decode('latin-1').rstrip()
        if word in text:
            return text
)PY";
    }
};

TEST(IMAPIdleInterop, IdleInTheAuthenticatedStateEndsWithDovecotsReply)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    IdleSetup setup;
    ASSERT_TRUE(setup.ca.ok()) << setup.ca.error();
    ASSERT_TRUE(setup.dovecot.waitReady());
    const std::unique_ptr<QelhostProcess> host = setup.start();
    ASSERT_TRUE(host->waitServing());

    // Every read of the idling client is bounded by its socket's 10 s.
    const std::string program = setup.prelude() + R"PY(
def idle(imap, tag, done):
    imap.send(tag.encode() + b' IDLE\r\n')
    print(tag, 'CONTINUATION', until(imap, '+')[:1])
    imap.send(done + b'\r\n')
    print(tag, 'END', until(imap, tag + ' ').split(' ', 2)[1])
try:
    proxied = connect()PY" + std::to_string(setup.port) + R"PY()
    proxied.sock.settimeout(10)
    # Authenticated, no mailbox selected: Dovecot idles all the same.
    idle(proxied, 'i1', b'DONE')
    idle(proxied, 'i2', b'done')
    print('NOOP', proxied.noop()[0])
    proxied.logout()
except Exception as e:
    print('EXCEPTION', type(e).__name__, e)
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    for (const char* line : {"i1 CONTINUATION +", "i1 END OK", "i2 CONTINUATION +", "i2 END OK",
                             "NOOP OK"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output << host->output();
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << host->output();
}

TEST(IMAPIdleInterop, IdleInTheSelectedStateReportsAnotherClientsAppendAndExpunge)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    IdleSetup setup;
    ASSERT_TRUE(setup.ca.ok()) << setup.ca.error();
    ASSERT_TRUE(setup.dovecot.waitReady());
    const std::unique_ptr<QelhostProcess> host = setup.start();
    ASSERT_TRUE(host->waitServing());

    // Two messages are there before the proxied client selects INBOX; while
    // it idles, a direct client appends a third and expunges the first.
    // Every read is bounded by its socket's 10 s.
    const std::string program = setup.prelude() + R"PY(
try:
    direct = connect()PY" + std::to_string(setup.dovecot.imapPort()) + R"PY()
    direct.sock.settimeout(10)
    message = b'Subject: idle\r\n\r\nbody\r\n'
    for _ in range(2):
        direct.append('INBOX', None, None, message)
    proxied = connect()PY" + std::to_string(setup.port) + R"PY()
    proxied.sock.settimeout(10)
    print('SELECT', *proxied.select('INBOX'))
    proxied.send(b's1 IDLE\r\n')
    print('s1 CONTINUATION', until(proxied, '+')[:1])
    # Another client changes the mailbox while the proxied one idles.
    direct.append('INBOX', None, None, message)
    print('SEEN', until(proxied, 'EXISTS'))
    direct.select('INBOX')
    direct.store('1', '+FLAGS', '\\Deleted')
    direct.expunge()
    print('SEEN', until(proxied, 'EXPUNGE'))
    proxied.send(b'DONE\r\n')
    print('s1 END', until(proxied, 's1 ').split(' ', 2)[1])
    print('NOOP', proxied.noop()[0])
    proxied.logout()
    direct.logout()
except Exception as e:
    print('EXCEPTION', type(e).__name__, e)
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    for (const char* line : {"SELECT OK [b'2']", "s1 CONTINUATION +", "SEEN * 3 EXISTS",
                             "SEEN * 1 EXPUNGE", "s1 END OK", "NOOP OK"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output << host->output();
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << host->output();
}

TEST(IMAPIdleInterop, IdleOverAnOptionalSTARTTLSWithTheNextCommandInTheSameRecord)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    IdleSetup setup;
    setup.tlsClient = "allow";
    ASSERT_TRUE(setup.ca.ok()) << setup.ca.error();
    ASSERT_TRUE(setup.dovecot.waitReady());
    const std::unique_ptr<QelhostProcess> host = setup.start();
    ASSERT_TRUE(host->waitServing());

    // The client takes up the offered STARTTLS. DONE and the next command
    // go in one TLS record, so the command's bytes are read with DONE's
    // and must be taken as the next command once IDLE ended.
    const std::string program = setup.prelude() + R"PY(
try:
    direct = connect()PY" + std::to_string(setup.dovecot.imapPort()) + R"PY()
    direct.sock.settimeout(10)
    proxied = connect()PY" + std::to_string(setup.port) + R"PY()
    proxied.sock.settimeout(10)
    print('TLS', type(proxied.sock).__name__)
    print('SELECT', proxied.select('INBOX')[0])
    proxied.send(b's1 IDLE\r\n')
    print('s1 CONTINUATION', until(proxied, '+')[:1])
    direct.append('INBOX', None, None, b'Subject: idle\r\n\r\nbody\r\n')
    print('SEEN', until(proxied, 'EXISTS'))
    proxied.send(b'DONE\r\nn1 NOOP\r\n')
    print('s1 END', until(proxied, 's1 ').split(' ', 2)[1])
    print('n1 END', until(proxied, 'n1 ').split(' ', 2)[1])
    proxied.logout()
    direct.logout()
except Exception as e:
    print('EXCEPTION', type(e).__name__, e)
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    for (const char* line : {"TLS SSLSocket", "SELECT OK", "s1 CONTINUATION +",
                             "SEEN * 1 EXISTS", "s1 END OK", "n1 END OK"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output << host->output();
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << host->output();
}

} // namespace
