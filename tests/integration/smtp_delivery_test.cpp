// Mail sent through qelhost to a real SMTP server (aiosmtpd, which keeps
// each message byte for byte): the [outgoing] rules choose each recipient's
// copy, recipients with equal decisions share one transaction, and what
// arrives opens with gpg, gpgsm and openssl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/kit/kit.h"

namespace {

using namespace std::chrono_literals;

std::string Fixture(const std::string& name)
{
    return qelkit::ReadFile((std::filesystem::path(QEL_TEST_DATA_DIR) / name).string());
}

// One transaction the server accepted: its sender and recipients.
struct Delivery {
    std::string from;
    std::vector<std::string> recipients;
};

// The record's lines ("<port> MAIL a", "<port> RCPT b", "<port> DATA") as the
// transactions that reached DATA; RSET and a new MAIL start over.
std::vector<Delivery> Deliveries(const std::string& record)
{
    std::vector<Delivery> done;
    Delivery open;
    size_t at = 0;
    while (at < record.size()) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos)
            end = record.size();
        const std::string line = record.substr(at, end - at);
        at = end + 1;
        const size_t command = line.find(' ') + 1;
        const std::string rest = line.substr(command);
        if (rest.rfind("MAIL ", 0) == 0)
            open = Delivery{rest.substr(5), {}};
        else if (rest.rfind("RCPT ", 0) == 0)
            open.recipients.push_back(rest.substr(5));
        else if (rest == "RSET")
            open = Delivery{};
        else if (rest == "DATA")
            done.push_back(open);
    }
    return done;
}

class SMTPDeliveryInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "timeout", "gpg", "gpgconf");
        ASSERT_EQ(::mkdir(dir.File("messages").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(Home().c_str(), 0700), 0);
        serverPort = qelkit::FreePort();
        server = std::make_unique<qelkit::PeerProcess>(
            std::vector<std::string>{qeltest::kPython,
                                     std::string(QEL_INTEGRATION_SCRIPTS) + "/smtp_server.py",
                                     "--port", std::to_string(serverPort), "--record",
                                     dir.File("record.txt"), "--messages", dir.File("messages")},
            dir.File("server.out"));
        ASSERT_TRUE(server->waitForOutput("serving"));
        // The recipients' side: bob's secret key and alice's public one.
        for (const char* key : {"openpgp/bob.sec.asc", "openpgp/alice.pub.asc"}) {
            qelkit::WriteFile(dir.File("import.asc"), Fixture(key), 0600);
            std::string out;
            ASSERT_EQ(Gpg("--import " + dir.File("import.asc"), out), 0) << out;
        }
    }

    void TearDown() override
    {
        std::string out;
        qeltest::RunTool("gpgconf --homedir " + Home() + " --kill gpg-agent 2>&1", "", out);
    }

    std::string Home() const { return dir.File("gnupg"); }

    // gpg on the recipients' home, bounded; standard output and error.
    int Gpg(const std::string& arguments, std::string& output)
    {
        return qeltest::RunTool("timeout 60 gpg --homedir " + Home() +
                                    " --batch --pinentry-mode loopback --passphrase '' " +
                                    arguments + " 2>&1",
                                "", output);
    }

    // qelhost with one SMTP listener, alice's keys as the sender's, and
    // `rules` as its [outgoing] section.
    void StartProxy(const std::string& rules)
    {
        qelkit::WriteFile(dir.File("alice.asc"), Fixture("openpgp/alice.sec.asc"), 0600);
        qelkit::WriteFile(dir.File("bob.asc"), Fixture("openpgp/bob.pub.asc"), 0600);
        qelkit::QelhostConfig config(dir.Path());
        config.global("log-level", "3");
        config.global("io-timeout", "20");
        proxyPort = config.listener("smtp", {{"service", "smtp"},
                                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                             {"host-name", "proxy.test"},
                                             {"tls-server", "never"}});
        config.section("[keys]\nopenpgp = " + dir.File("alice.asc") + "\nopenpgp = " +
                       dir.File("bob.asc") + "\n");
        config.section("[outgoing]\n" + rules);
        host = std::make_unique<qelkit::QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    // Runs a Python program with PORT standing for the proxy's port.
    std::string Python(std::string program)
    {
        for (size_t at; (at = program.find("PORT")) != std::string::npos;)
            program.replace(at, 4, std::to_string(proxyPort));
        qelkit::WriteFile(dir.File("client.py"), program, 0600);
        std::string output;
        qeltest::RunTool("timeout 60 " + std::string(qeltest::kPython) + " " + dir.File("client.py") + " 2>&1",
                         "", output);
        return output;
    }

    std::vector<Delivery> Record() const { return Deliveries(qelkit::ReadFile(dir.File("record.txt"))); }
    std::string Message(int number) const
    {
        return qelkit::ReadFile(dir.File("messages/" + std::to_string(number) + ".eml"));
    }
    std::string Log() const { return host->output(); }

    qeltest::TempDir dir;
    int serverPort = 0;
    int proxyPort = 0;
    std::unique_ptr<qelkit::PeerProcess> server;
    std::unique_ptr<qelkit::QelhostProcess> host;
};

constexpr const char* kText = "The secret text of this message.";

// bob's copy is encrypted to bob and signed by alice; the two plain
// recipients share one transaction; a blocked domain refuses the whole
// message with the rule's text and nothing reaches the server.
TEST_F(SMTPDeliveryInterop, RulesChooseEachRecipientsCopy)
{
    StartProxy("rule = bob@example.com encrypt+sign signer=alice@example.com\n"
               "rule = @blocked.example block text=Not to that domain\n"
               "rule = * plain\n");
    const std::string output = Python(std::string(R"(import smtplib
msg = b"From: alice@example.com\r\nTo: bob@example.com\r\nSubject: rules\r\n\r\n)") + kText + R"(\r\n"
s = smtplib.SMTP('127.0.0.1', PORT, timeout=30)
print('sent', s.sendmail('alice@example.com', ['bob@example.com', 'x@other.org', 'y@other.org'], msg))
try:
    s.sendmail('alice@example.com', ['x@other.org', 'z@blocked.example'], msg)
except smtplib.SMTPDataError as e:
    print('refused', e.smtp_code, e.smtp_error.decode())
s.quit()
)");
    EXPECT_NE(output.find("sent {}"), std::string::npos) << output << Log();
    EXPECT_NE(output.find("refused 550 Not to that domain"), std::string::npos) << output;

    const std::vector<Delivery> deliveries = Record();
    ASSERT_EQ(deliveries.size(), 2u) << qelkit::ReadFile(dir.File("record.txt"));
    EXPECT_EQ(deliveries[0].recipients, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(deliveries[1].recipients, (std::vector<std::string>{"x@other.org", "y@other.org"}));

    const std::string encrypted = Message(1);
    EXPECT_EQ(encrypted.rfind("Received: from ", 0), 0u) << encrypted;
    EXPECT_NE(encrypted.find("\r\nX-QEL-Tesserand: processed;\r\n\tby proxy.test on "), std::string::npos);
    EXPECT_NE(encrypted.find("multipart/encrypted"), std::string::npos) << encrypted;
    EXPECT_EQ(encrypted.find(kText), std::string::npos);
    qelkit::WriteFile(dir.File("1.eml"), encrypted, 0600);
    std::string opened;
    EXPECT_EQ(Gpg("--status-fd 1 --decrypt " + dir.File("1.eml"), opened), 0) << opened;
    EXPECT_NE(opened.find(kText), std::string::npos) << opened;
    EXPECT_NE(opened.find("[GNUPG:] GOODSIG"), std::string::npos) << opened;

    // The plain copy: the Received header, then the message as sent.
    const std::string plain = Message(2);
    EXPECT_EQ(plain.rfind("Received: from ", 0), 0u) << plain;
    const std::string sent = std::string("From: alice@example.com\r\nTo: bob@example.com\r\nSubject: rules\r\n\r\n") +
                             kText + "\r\n";
    ASSERT_GE(plain.size(), sent.size());
    EXPECT_EQ(plain.substr(plain.size() - sent.size()), sent) << plain;
    EXPECT_EQ(plain.find("X-QEL-Tesserand"), std::string::npos) << plain;
}

} // namespace
