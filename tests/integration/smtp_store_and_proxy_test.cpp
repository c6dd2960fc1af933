// SMTP store-and-proxy with real peers through qelhost: a server that takes
// 8 s to answer the end of data, a client that hears "accepted" long
// before, the status file and the bounce log in qelhost's state folder, and
// a restart after qelhost was killed with an entry saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "integration/kit/kit.h"

namespace {

using namespace std::chrono_literals;

constexpr char kEarly[] =
    "250 Requested mail action OK, message accepted (QEL Tesserand still processing locally)";

class SMTPStoreAndProxyInterop : public ::testing::Test {
protected:
    void StartServer(const std::string& reply)
    {
        serverPort = qelkit::FreePort();
        server = std::make_unique<qelkit::PeerProcess>(
            std::vector<std::string>{qeltest::kPython,
                                     std::string(QEL_INTEGRATION_SCRIPTS) + "/smtp_slow_server.py",
                                     "--port", std::to_string(serverPort), "--delay", "8",
                                     "--reply", reply},
            dir.File("server.out"));
        ASSERT_TRUE(server->waitForOutput("serving"));
    }

    void StartProxy()
    {
        if (configPath.empty()) {
            qelkit::QelhostConfig config(dir.Path());
            config.global("log-level", "3");
            config.global("io-timeout", "30");
            config.global("state-dir", dir.File("state"));
            config.global("store-and-proxy", "yes");
            config.global("tuning", "store-and-proxy-delay=1");
            proxyPort = config.listener("smtp", {{"service", "smtp"},
                                                 {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                                 {"host-name", "proxy.test"},
                                                 {"tls-server", "never"},
                                                 {"tls-client", "never"}});
            config.section("[outgoing]\nrule = * plain\n");
            configPath = config.write();
        }
        host = std::make_unique<qelkit::QelhostProcess>(configPath, dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    // A client that sends one message to two recipients, prints the DATA
    // reply with the seconds it took, then waits for a line on its input
    // before QUIT.
    std::unique_ptr<qelkit::PeerProcess> StartClient()
    {
        const std::string script =
            "import smtplib, sys, time\n"
            "s = smtplib.SMTP('127.0.0.1', " + std::to_string(proxyPort) + ", timeout=30)\n"
            "s.ehlo('client.test')\n"
            "s.mail('alice@example.org')\n"
            "s.rcpt('bob@example.net')\n"
            "s.rcpt('carol@example.net')\n"
            "t = time.time()\n"
            "code, text = s.data(b'From: alice@example.org\\r\\nTo: bob@example.net\\r\\n"
            "Cc: carol@example.net\\r\\nSubject: Figures\\r\\n\\r\\nHello.\\r\\n')\n"
            "print('DATA', code, text.decode(), 'after', int(time.time() - t), flush=True)\n"
            "sys.stdin.readline()\n"
            "try:\n"
            "    print('QUIT', s.quit()[0], flush=True)\n"
            "except Exception as e:\n"
            "    print('QUIT failed', e, flush=True)\n";
        auto client = std::make_unique<qelkit::PeerProcess>(
            std::vector<std::string>{qeltest::kPython, "-c", script}, dir.File("client.out"));
        return client;
    }

    std::string Status() const { return qelkit::ReadFile(dir.File("state/smtp-status")); }
    std::string Bounces() const { return qelkit::ReadFile(dir.File("state/smtp-bounces.log")); }
    static unsigned Mode(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    // The early answer, well before the server's 8 s are over.
    void ExpectEarlyAnswer(qelkit::PeerProcess& client)
    {
        ASSERT_TRUE(client.waitForOutput("DATA 250", 7s)) << host->output();
        const std::string out = client.output();
        EXPECT_NE(out.find(kEarly), std::string::npos) << out;
    }

    qeltest::TempDir dir;
    int serverPort = 0;
    int proxyPort = 0;
    std::string configPath;
    std::unique_ptr<qelkit::PeerProcess> server;
    std::unique_ptr<qelkit::QelhostProcess> host;
};

TEST_F(SMTPStoreAndProxyInterop, SlowServerClientHearsEarlyAndTheStatusFileFollows)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    StartServer("250 OK");
    StartProxy();
    auto client = StartClient();
    ExpectEarlyAnswer(*client);
    EXPECT_NE(Status().find("Subject: Figures"), std::string::npos);
    EXPECT_EQ(Mode(dir.File("state/smtp-status")), 0600u);
    client->sendInput("\n");
    ASSERT_TRUE(client->waitForOutput("QUIT 221", 20s)) << client->output();
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Bounces(), "");
}

TEST_F(SMTPStoreAndProxyInterop, RefusalAfterTheEarlyAnswerIsBouncedNotRepliedToTheClient)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    StartServer("554 5.7.1 Refused by policy");
    StartProxy();
    auto client = StartClient();
    ExpectEarlyAnswer(*client);
    client->sendInput("\n");
    ASSERT_TRUE(client->waitForOutput("QUIT 221", 20s)) << client->output();
    const std::string bounces = Bounces();
    EXPECT_NE(bounces.find("reply: 554 5.7.1 Refused by policy"), std::string::npos) << bounces;
    EXPECT_NE(bounces.find("recipient: bob@example.net"), std::string::npos);
    EXPECT_NE(bounces.find("recipient: carol@example.net"), std::string::npos);
    EXPECT_NE(bounces.find("subject: Figures"), std::string::npos);
    EXPECT_EQ(Mode(dir.File("state/smtp-bounces.log")), 0600u);
    EXPECT_EQ(Status(), "");
}

TEST_F(SMTPStoreAndProxyInterop, ServerGoneAfterTheEarlyAnswerIsBounced)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    StartServer("250 OK");
    StartProxy();
    auto client = StartClient();
    ExpectEarlyAnswer(*client);
    server->stop();
    client->sendInput("\n");
    ASSERT_TRUE(client->waitForOutput("QUIT", 20s)) << client->output();
    for (int i = 0; i < 50 && Bounces().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    const std::string bounces = Bounces();
    EXPECT_NE(bounces.find("reply: 554 QEL Tesserand: Transaction failed"), std::string::npos)
        << bounces << host->output();
    EXPECT_EQ(Status(), "");
}

TEST_F(SMTPStoreAndProxyInterop, EntryLeftByAKilledHostIsBouncedAtTheNextStart)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    StartServer("250 OK");
    StartProxy();
    auto client = StartClient();
    ExpectEarlyAnswer(*client);
    ASSERT_NE(Status().find("Subject: Figures"), std::string::npos);
    host->signal(SIGKILL);
    host->stop();
    client->stop();
    EXPECT_EQ(Bounces(), "");
    StartProxy();
    const std::string bounces = Bounces();
    EXPECT_NE(bounces.find("reply: 554 QEL Tesserand: Transaction failed"), std::string::npos)
        << bounces << host->output();
    EXPECT_NE(bounces.find("subject: Figures"), std::string::npos);
    EXPECT_EQ(Status(), "");
}

} // namespace
