// IDLE through qelhost's object-based IMAP proxy to Dovecot, TLS on both
// legs: Dovecot's continuation reaches the client, DONE ends IDLE with
// Dovecot's own reply, and the session goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

TEST(IMAPIdleInterop, IdleInTheAuthenticatedStateEndsWithDovecotsReply)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    ASSERT_TRUE(ca.ok()) << ca.error();
    const CertFiles cert = ca.issue("server");
    // Dovecot looks for changes every second while a client idles.
    Dovecot dovecot(dir, cert, "mailbox_idle_check_interval = 1 secs\n");
    ASSERT_TRUE(dovecot.waitReady());
    QelhostConfig config(dir.Path());
    config.global("log-level", "4");
    config.global("io-timeout", "20");
    const int port =
        config.listener("imap", {{"service", "imap"},
                                 {"proxy", "object"},
                                 {"server", "127.0.0.1:" + std::to_string(dovecot.imapPort())},
                                 {"tls-server", "require"},
                                 {"tls-server-ca", ca.certificate()},
                                 {"tls-server-name", "localhost"},
                                 {"tls-client", "require"},
                                 {"tls-cert", cert.cert},
                                 {"tls-key", cert.key}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    // Every read of the idling client is bounded by its socket's 10 s.
    const std::string program = R"PY(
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
def idle(imap, tag, done):
    imap.send(tag.encode() + b' IDLE\r\n')
    print(tag, 'CONTINUATION', until(imap, '+')[:1])
    imap.send(done + b'\r\n')
    print(tag, 'END', until(imap, tag + ' ').split(' ', 2)[1])
try:
    proxied = connect()PY" + std::to_string(port) + R"PY()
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
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output << host.output();
    EXPECT_EQ(output.find("EXCEPTION"), std::string::npos) << output << host.output();
}

} // namespace
