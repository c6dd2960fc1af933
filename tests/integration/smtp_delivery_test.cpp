// Mail sent through qelhost to real SMTP servers (aiosmtpd, which keeps each
// message byte for byte, and Postfix's smtp-sink) by real clients: the
// [outgoing] rules choose each recipient's copy, recipients with equal
// decisions share one transaction, what arrives opens with gpg, gpgsm and
// openssl, server refusals reach the client, and smuggled commands stay in
// the message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

// A private GnuPG home (gpg and gpgsm) in the test's folder; every command
// bounded, run inside it.
class PeerHome {
public:
    explicit PeerHome(std::string path) : path_(std::move(path)) { ::mkdir(path_.c_str(), 0700); }
    ~PeerHome()
    {
        std::string out;
        qeltest::RunTool("gpgconf --homedir " + path_ + " --kill all 2>&1", "", out);
    }
    PeerHome(const PeerHome&) = delete;
    PeerHome& operator=(const PeerHome&) = delete;

    // The command inside the home with GNUPGHOME set; output and errors.
    int Shell(const std::string& command, std::string& output, const std::string& input = "") const
    {
        return qeltest::RunTool("cd '" + path_ + "' && GNUPGHOME='" + path_ + "' timeout 60 " + command +
                                    " 2>&1",
                                input, output);
    }
    int Gpg(const std::string& arguments, std::string& output) const
    {
        return Shell("gpg --batch --yes --pinentry-mode loopback --passphrase '' " + arguments, output);
    }
    void Write(const std::string& name, const std::string& data) const
    {
        qelkit::WriteFile(path_ + "/" + name, data, 0600);
    }
    std::string Read(const std::string& name) const { return qelkit::ReadFile(path_ + "/" + name); }
    // Imports fixtures (tests/data/...) into gpg; false when one fails.
    ::testing::AssertionResult Import(std::initializer_list<const char*> fixtures) const
    {
        for (const char* fixture : fixtures) {
            Write("import.asc", Fixture(fixture));
            std::string out;
            if (Gpg("--import import.asc", out) != 0)
                return ::testing::AssertionFailure() << fixture << ": " << out;
        }
        return ::testing::AssertionSuccess();
    }
    // gpgsm with alice_rsa's key and the test CA trusted.
    ::testing::AssertionResult SetUpGpgsm() const
    {
        Write("ca.pem", Fixture("smime/ca.pem"));
        Write("alice_rsa.pem", Fixture("smime/alice_rsa.pem"));
        Write("alice_rsa.key", Fixture("smime/alice_rsa.key"));
        std::string out;
        if (Shell("openssl pkcs12 -export -legacy -in alice_rsa.pem -inkey alice_rsa.key -certfile ca.pem "
                  "-passout pass:pw -out alice.p12",
                  out) != 0 ||
            Shell("gpgsm --batch --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks --import alice.p12",
                  out, "pw\n") != 0 ||
            Shell("openssl x509 -in ca.pem -noout -fingerprint -sha1", out) != 0)
            return ::testing::AssertionFailure() << out;
        const size_t equals = out.find('=');
        if (equals == std::string::npos || out.size() < equals + 60)
            return ::testing::AssertionFailure() << out;
        Write("trustlist.txt", out.substr(equals + 1, 59) + " S relax\n");
        return ::testing::AssertionSuccess();
    }

private:
    std::string path_;
};

// The body of an entity (after its first empty line).
std::string Body(const std::string& entity)
{
    const size_t end = entity.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : entity.substr(end + 4);
}

// The first line of the message with this header field name, or "".
std::string HeaderLine(const std::string& message, const std::string& name)
{
    const size_t headerEnd = message.find("\r\n\r\n");
    size_t at = message.rfind(name, 0) == 0 ? 0 : message.find("\r\n" + name);
    if (at == std::string::npos || at > headerEnd)
        return "";
    at += at == 0 ? 0 : 2;
    return message.substr(at, message.find("\r\n", at) - at);
}

// A multipart/signed message's two children, exactly as sent (the CRLF
// before a delimiter belongs to the delimiter).
std::vector<std::string> SignedParts(const std::string& message)
{
    const size_t at = message.find("boundary=\"");
    if (at == std::string::npos)
        return {};
    const size_t start = at + 10;
    const std::string delimiter = "\r\n--" + message.substr(start, message.find('"', start) - start);
    std::vector<std::string> parts;
    size_t line = message.find(delimiter);
    while (line != std::string::npos && message.compare(line + delimiter.size(), 2, "--") != 0) {
        const size_t child = message.find("\r\n", line + delimiter.size()) + 2;
        const size_t next = message.find(delimiter, child);
        if (next == std::string::npos)
            break;
        parts.push_back(message.substr(child, next - child));
        line = next;
    }
    return parts;
}

class SMTPDeliveryInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "timeout", "gpg", "gpgconf");
        ASSERT_EQ(::mkdir(dir.File("messages").c_str(), 0700), 0);
    }

    // aiosmtpd keeping each message byte for byte; `extra` are options of
    // smtp_server.py.
    void StartServer(std::vector<std::string> extra = {})
    {
        serverPort = qelkit::FreePort();
        std::vector<std::string> argv{qeltest::kPython,
                                      std::string(QEL_INTEGRATION_SCRIPTS) + "/smtp_server.py",
                                      "--port", std::to_string(serverPort), "--record",
                                      dir.File("record.txt"), "--messages", dir.File("messages")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = std::make_unique<qelkit::PeerProcess>(argv, dir.File("server.out"));
        ASSERT_TRUE(server->waitForOutput("serving"));
    }

    // qelhost with one SMTP listener, the sender's and recipients' keys, and
    // `rules` as its [outgoing] section.
    void StartProxy(const std::string& rules)
    {
        const std::pair<const char*, const char*> keys[] = {
            {"openpgp", "openpgp/alice.sec.asc"},
            {"openpgp", "openpgp/bob.pub.asc"},
            {"smime-cert", "smime/alice_rsa.pem"},
        };
        std::string section = "[keys]\n";
        for (const auto& [kind, fixture] : keys) {
            const std::string file = dir.File(std::string(fixture).replace(std::string(fixture).find('/'), 1, "-"));
            qelkit::WriteFile(file, Fixture(fixture), 0600);
            section += std::string(kind) + " = " + file + "\n";
        }
        qelkit::QelhostConfig config(dir.Path());
        config.global("log-level", "3");
        config.global("io-timeout", "20");
        proxyPort = config.listener("smtp", {{"service", "smtp"},
                                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                                             {"host-name", "proxy.test"},
                                             {"tls-server", "never"}});
        config.section(section);
        config.section("[outgoing]\n" + rules);
        host = std::make_unique<qelkit::QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    // Runs a command (PORT: the proxy's port, DIR: the test's folder),
    // bounded; its output and errors.
    std::string Client(const std::string& command)
    {
        std::string output;
        qeltest::RunTool("timeout 60 " + Fill(command) + " 2>&1", "", output);
        return output;
    }

    // Runs a Python program (PORT and DIR filled in) through Client.
    std::string Python(const std::string& program)
    {
        qelkit::WriteFile(dir.File("client.py"), Fill(program), 0600);
        return Client(std::string(qeltest::kPython) + " DIR/client.py");
    }

    std::string Fill(std::string text) const
    {
        for (size_t at; (at = text.find("PORT")) != std::string::npos;)
            text.replace(at, 4, std::to_string(proxyPort));
        for (size_t at; (at = text.find("DIR")) != std::string::npos;)
            text.replace(at, 3, dir.Path());
        return text;
    }

    std::string RecordText() const { return qelkit::ReadFile(dir.File("record.txt")); }
    std::vector<Delivery> Record() const { return Deliveries(RecordText()); }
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
    PeerHome bob(dir.File("bob"));
    ASSERT_TRUE(bob.Import({"openpgp/bob.sec.asc", "openpgp/alice.pub.asc"}));
    StartServer();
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
    ASSERT_EQ(deliveries.size(), 2u) << RecordText();
    EXPECT_EQ(deliveries[0].recipients, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(deliveries[1].recipients, (std::vector<std::string>{"x@other.org", "y@other.org"}));

    const std::string encrypted = Message(1);
    EXPECT_EQ(encrypted.rfind("Received: from ", 0), 0u) << encrypted;
    EXPECT_NE(encrypted.find("\r\nX-QEL-Tesserand: processed;\r\n\tby proxy.test on "), std::string::npos);
    EXPECT_NE(encrypted.find("multipart/encrypted"), std::string::npos) << encrypted;
    EXPECT_EQ(encrypted.find(kText), std::string::npos);
    bob.Write("1.eml", encrypted);
    std::string opened;
    EXPECT_EQ(bob.Gpg("--status-fd 1 --decrypt 1.eml", opened), 0) << opened;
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

// swaks with its default sender (the user at the machine's host name, which
// is often one label) and cron's "root@vm": a mailbox whose domain has one
// label reaches the server through qelhost, sender and recipient as sent.
TEST_F(SMTPDeliveryInterop, MailboxesOfOneLabelDomainsReachTheServer)
{
    QEL_REQUIRE_PROGRAMS("swaks");
    StartServer();
    StartProxy("rule = * plain\n");
    const std::string byDefault = Client("swaks --server 127.0.0.1 --port PORT --to bob@localhost");
    const std::string fromVm = Client("swaks --server 127.0.0.1 --port PORT --from root@vm --to postmaster@vm");
    EXPECT_NE(byDefault.find("<-  250"), std::string::npos) << byDefault << Log();
    // The sender swaks chose, as it wrote it.
    const size_t mail = byDefault.find(" -> MAIL FROM:<");
    ASSERT_NE(mail, std::string::npos) << byDefault;
    const size_t from = mail + 15;
    const std::string sender = byDefault.substr(from, byDefault.find('>', from) - from);
    const std::vector<Delivery> deliveries = Record();
    ASSERT_EQ(deliveries.size(), 2u) << RecordText() << byDefault << fromVm;
    EXPECT_EQ(deliveries[0].from, sender);
    EXPECT_EQ(deliveries[0].recipients, std::vector<std::string>{"bob@localhost"});
    EXPECT_EQ(deliveries[1].from, "root@vm");
    EXPECT_EQ(deliveries[1].recipients, std::vector<std::string>{"postmaster@vm"});
}

// Each format opens with its own tools: the S/MIME copy with openssl and
// gpgsm, the partitioned one (inline armor) with gpg, and the sign-only
// one's detached signature verifies over the part exactly as delivered.
TEST_F(SMTPDeliveryInterop, EachFormatOpensWithItsTools)
{
    QEL_REQUIRE_PROGRAMS("gpgsm", "openssl");
    PeerHome home(dir.File("home"));
    ASSERT_TRUE(home.Import({"openpgp/bob.sec.asc", "openpgp/alice.pub.asc"}));
    ASSERT_TRUE(home.SetUpGpgsm());
    StartServer();
    StartProxy("rule = alice@example.com encrypt format=smime\n"
               "rule = bob@example.com encrypt format=partitioned\n"
               "rule = carol@example.com sign signer=alice@example.com\n");
    const std::string output = Python(std::string(R"(import smtplib
msg = b"From: alice@example.com\r\nTo: team@example.com\r\nSubject: formats\r\n\r\n)") + kText + R"(\r\n"
s = smtplib.SMTP('127.0.0.1', PORT, timeout=30)
print('sent', s.sendmail('alice@example.com', ['alice@example.com', 'bob@example.com', 'carol@example.com'], msg))
s.quit()
)");
    EXPECT_NE(output.find("sent {}"), std::string::npos) << output << Log();
    const std::vector<Delivery> deliveries = Record();
    ASSERT_EQ(deliveries.size(), 3u) << RecordText();
    std::string out;

    const std::string smime = Message(1);
    EXPECT_EQ(deliveries[0].recipients, std::vector<std::string>{"alice@example.com"});
    EXPECT_NE(HeaderLine(smime, "Content-Type:").find("application/pkcs7-mime"), std::string::npos) << smime;
    EXPECT_EQ(smime.find(kText), std::string::npos);
    home.Write("smime.eml", smime);
    EXPECT_EQ(home.Shell("openssl smime -decrypt -in smime.eml -recip alice_rsa.pem -inkey alice_rsa.key", out), 0)
        << out;
    EXPECT_NE(out.find(kText), std::string::npos) << out;
    home.Write("p7m.b64", Body(smime));
    ASSERT_EQ(home.Shell("openssl base64 -d -in p7m.b64 -out p7m.der", out), 0) << out;
    EXPECT_EQ(home.Shell("gpgsm --batch --yes --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks "
                         "--decrypt -o gpgsm.out p7m.der",
                         out, "pw\n"),
              0)
        << out;
    EXPECT_NE(home.Read("gpgsm.out").find(kText), std::string::npos) << home.Read("gpgsm.out");

    const std::string partitioned = Message(2);
    EXPECT_EQ(deliveries[1].recipients, std::vector<std::string>{"bob@example.com"});
    EXPECT_NE(partitioned.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << partitioned;
    EXPECT_EQ(partitioned.find(kText), std::string::npos);
    home.Write("partitioned.eml", partitioned);
    EXPECT_EQ(home.Gpg("--decrypt partitioned.eml", out), 0) << out;
    EXPECT_NE(out.find(kText), std::string::npos) << out;

    const std::string signedCopy = Message(3);
    EXPECT_EQ(deliveries[2].recipients, std::vector<std::string>{"carol@example.com"});
    EXPECT_NE(HeaderLine(signedCopy, "Content-Type:").find("multipart/signed"), std::string::npos) << signedCopy;
    const std::vector<std::string> parts = SignedParts(signedCopy);
    ASSERT_EQ(parts.size(), 2u) << signedCopy;
    EXPECT_NE(parts[0].find(kText), std::string::npos);
    home.Write("content", parts[0]);
    home.Write("signature.asc", Body(parts[1]));
    EXPECT_EQ(home.Gpg("--status-fd 1 --verify signature.asc content", out), 0) << out;
    EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
    // Each processed copy: the Received header first, the marker after it.
    for (const std::string* copy : {&smime, &partitioned, &signedCopy}) {
        EXPECT_EQ(copy->rfind("Received: from ", 0), 0u);
        EXPECT_EQ(HeaderLine(*copy, "X-QEL-Tesserand:"), "X-QEL-Tesserand: processed;");
    }
}

// A RCPT the server refuses in the proxy's second transaction, and a DATA it
// refuses, reach the client as the server wrote them; the proxy resets the
// server's transaction, so the next message on the connection goes through.
TEST_F(SMTPDeliveryInterop, ServerRefusalsReachTheClient)
{
    // MAIL 1 is the client's own (checked with the server); 2 and 3 are the
    // proxy's two sends of the first message.
    StartServer({"--refuse-rcpt", "3", "--refuse-data", "z@other.org"});
    StartProxy("rule = bob@example.com encrypt\n");
    const std::string output = Python(R"(import smtplib
msg = b"From: alice@example.com\r\nSubject: refusals\r\n\r\nhello\r\n"
s = smtplib.SMTP('127.0.0.1', PORT, timeout=30)
for rcpts in (['bob@example.com', 'x@other.org'], ['z@other.org'], ['y@other.org']):
    try:
        print('sent', s.sendmail('alice@example.com', rcpts, msg))
    except smtplib.SMTPDataError as e:
        print('refused', e.smtp_code, e.smtp_error.decode())
s.quit()
)");
    EXPECT_NE(output.find("refused 550 5.1.1 No such user here\n"), std::string::npos) << output << Log();
    EXPECT_NE(output.find("refused 554 5.6.0 Content refused\n"), std::string::npos) << output;
    EXPECT_NE(output.find("sent {}"), std::string::npos) << output;
    const std::vector<Delivery> deliveries = Record();
    ASSERT_EQ(deliveries.size(), 2u) << RecordText();
    EXPECT_EQ(deliveries[0].recipients, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(deliveries[1].recipients, std::vector<std::string>{"y@other.org"});
    // After each refusal the server saw RSET before anything else.
    const std::string record = RecordText();
    for (const char* refused : {"RCPT x@other.org\n", "DATA refused\n"}) {
        const size_t at = record.find(refused);
        ASSERT_NE(at, std::string::npos) << record;
        const size_t next = record.find('\n', at) + 1;
        EXPECT_EQ(record.substr(record.find(' ', next) + 1, 5), "RSET\n") << record;
    }
}

// The mail clients through qelhost to Postfix's smtp-sink: each sends one
// message to two recipients with OpenPGP keys of their own; the sink dumps
// one transaction per recipient, and each copy opens with its recipient's
// key only, signed by the sender.
TEST_F(SMTPDeliveryInterop, MailClientsGetOneCopyPerRecipientKey)
{
    QEL_REQUIRE_PROGRAMS("/usr/sbin/smtp-sink", "swaks", "curl", "msmtp");
    PeerHome bob(dir.File("bob"));
    PeerHome alice(dir.File("alice"));
    ASSERT_TRUE(bob.Import({"openpgp/bob.sec.asc", "openpgp/alice.pub.asc"}));
    ASSERT_TRUE(alice.Import({"openpgp/alice.sec.asc"}));
    // smtp-sink writes its dumps as nobody.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(dir.File("sink").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.File("sink").c_str(), 0777), 0);
    serverPort = qelkit::FreePort();
    qelkit::PeerProcess sink({"/usr/sbin/smtp-sink", "-u", "nobody", "-d", dir.File("sink") + "/%M.",
                              "127.0.0.1:" + std::to_string(serverPort), "10"},
                             dir.File("sink.out"));
    ASSERT_TRUE(sink.waitForPort(serverPort));
    StartProxy("rule = @example.com encrypt+sign signer=alice@example.com\n");
    qelkit::WriteFile(dir.File("msg.eml"),
                      std::string("From: alice@example.com\r\nTo: bob@example.com, alice@example.com\r\n"
                                  "Subject: clients\r\n\r\n") +
                          kText + "\r\n",
                      0644);
    const struct {
        const char* name;
        std::string command;
    } clients[] = {
        {"swaks", "swaks --server 127.0.0.1 --port PORT --from alice@example.com "
                  "--to bob@example.com,alice@example.com --data @DIR/msg.eml"},
        {"curl", "curl -sS smtp://127.0.0.1:PORT --mail-from alice@example.com --mail-rcpt bob@example.com "
                 "--mail-rcpt alice@example.com -T DIR/msg.eml"},
        {"msmtp", "sh -c 'msmtp --host=127.0.0.1 --port=PORT --tls=off --auth=off --from=alice@example.com "
                  "bob@example.com alice@example.com < DIR/msg.eml'"},
        {"smtplib", std::string(qeltest::kPython) +
                        " -c \"import smtplib; s = smtplib.SMTP('127.0.0.1', PORT, timeout=30); "
                        "print('sent', s.sendmail('alice@example.com', ['bob@example.com', 'alice@example.com'], "
                        "open('DIR/msg.eml', 'rb').read())); s.quit()\""},
    };
    std::set<std::string> seen;
    for (const auto& client : clients) {
        SCOPED_TRACE(client.name);
        const std::string output = Client(client.command);
        // Two new dumps, one per recipient, each from the sender.
        std::map<std::string, std::string> copies; // recipient -> dump
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("sink"))) {
            if (!seen.insert(entry.path().string()).second)
                continue;
            const std::string dump = qelkit::ReadFile(entry.path().string());
            EXPECT_NE(dump.find("X-Mail-Args: <alice@example.com>\n"), std::string::npos) << dump;
            const size_t at = dump.find("X-Rcpt-Args: ");
            ASSERT_NE(at, std::string::npos) << dump;
            EXPECT_EQ(dump.find("X-Rcpt-Args: ", at + 1), std::string::npos) << "one recipient per copy";
            copies[dump.substr(at + 13, dump.find('\n', at) - at - 13)] = dump;
        }
        ASSERT_EQ(copies.size(), 2u) << output << Log();
        for (const auto& [recipient, owner, other] :
             {std::tuple{"<bob@example.com>", &bob, &alice}, std::tuple{"<alice@example.com>", &alice, &bob}}) {
            SCOPED_TRACE(recipient);
            const std::string& dump = copies[recipient];
            EXPECT_EQ(dump.find(kText), std::string::npos);
            owner->Write("copy.eml", dump);
            other->Write("copy.eml", dump);
            std::string out;
            EXPECT_EQ(owner->Gpg("--status-fd 1 --decrypt copy.eml", out), 0) << out;
            EXPECT_NE(out.find(kText), std::string::npos) << out;
            EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
            EXPECT_NE(other->Gpg("--decrypt copy.eml", out), 0) << out;
        }
    }
}

// SMTP smuggling: DATA content holding LF "." CRLF and then commands. A
// server that ends lines at a bare LF (the lax test server) runs them as a
// second transaction when they come straight from the client; through the
// proxy it, and smtp-sink, get one message with the commands as body lines
// and only CRLF line ends.
TEST_F(SMTPDeliveryInterop, SmuggledCommandsStayInTheMessage)
{
    QEL_REQUIRE_PROGRAMS("/usr/sbin/smtp-sink");
    const std::string client = R"(import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
for command in [b'EHLO client.test\r\n', b'MAIL FROM:<a@example.org>\r\n', b'RCPT TO:<b@example.org>\r\n',
                b'DATA\r\n', b'Subject: smuggle\r\n\r\nhello\n.\r\nMAIL FROM:<x@example.org>\r\n'
                b'RCPT TO:<y@example.org>\r\nDATA\r\nsmuggled text\r\n.\r\n', b'QUIT\r\n']:
    s.sendall(command)
received = b''
while True:
    data = s.recv(65536)
    if not data:
        break
    received += data
print(received.decode())
)";
    qelkit::WriteFile(dir.File("raw.py"), client, 0600);
    const auto send = [&](int port) {
        return Client(std::string(qeltest::kPython) + " DIR/raw.py " + std::to_string(port));
    };
    const std::string injected = "\r\nMAIL FROM:<x@example.org>\r\nRCPT TO:<y@example.org>\r\nDATA\r\n"
                                 "smuggled text\r\n";

    serverPort = qelkit::FreePort();
    qelkit::PeerProcess lax({qeltest::kPython, std::string(QEL_INTEGRATION_SCRIPTS) + "/lax_smtp_server.py",
                             "--port", std::to_string(serverPort), "--record", dir.File("record.txt"),
                             "--messages", dir.File("messages")},
                            dir.File("lax.out"));
    ASSERT_TRUE(lax.waitForOutput("serving"));
    // Straight to the lax server: the smuggled transaction runs.
    std::string output = send(serverPort);
    std::vector<Delivery> deliveries = Record();
    ASSERT_EQ(deliveries.size(), 2u) << output << RecordText();
    EXPECT_EQ(deliveries[1].recipients, std::vector<std::string>{"y@example.org"});

    StartProxy("");
    output = send(proxyPort);
    deliveries = Record();
    ASSERT_EQ(deliveries.size(), 3u) << output << RecordText() << Log();
    EXPECT_EQ(deliveries[2].recipients, std::vector<std::string>{"b@example.org"});
    const std::string message = Message(3);
    // The "." line went out dot-stuffed: the server took it for text.
    EXPECT_NE(message.find("\r\nhello\r\n." + injected), std::string::npos) << message;
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && message[at - 1] == '\r') << "bare LF at " << at << ": " << message;
    EXPECT_EQ(RecordText().find("MAIL x@example.org", RecordText().find("MAIL b@example.org")), std::string::npos)
        << RecordText();

    // smtp-sink through the proxy: one dump, the commands in its body.
    host.reset();
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(dir.File("sink").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.File("sink").c_str(), 0777), 0);
    serverPort = qelkit::FreePort();
    qelkit::PeerProcess sink({"/usr/sbin/smtp-sink", "-u", "nobody", "-d", dir.File("sink") + "/%M.",
                              "127.0.0.1:" + std::to_string(serverPort), "10"},
                             dir.File("sink.out"));
    ASSERT_TRUE(sink.waitForPort(serverPort));
    StartProxy("");
    output = send(proxyPort);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("sink")))
        dumps.push_back(qelkit::ReadFile(entry.path().string()));
    ASSERT_EQ(dumps.size(), 1u) << output << Log();
    // The dump writes lines with LF.
    EXPECT_NE(dumps[0].find("\nhello\n.\nMAIL FROM:<x@example.org>\nRCPT TO:<y@example.org>\nDATA\nsmuggled text\n"),
              std::string::npos)
        << dumps[0];
}

} // namespace
