// OSCAR logins through qelhost's SOCKS5 door over real sockets: a scripted
// server and client (tests/integration/oscar, Python) run the login, the
// BOS sign-on, the icon service and a migration; a refused login, a stream
// the proxy does not know, and two logins at once. Every process is ended by
// its id; qelhost logs at level 4 and its log must hold no cookie or
// password byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <thread>

#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

const std::string kScripts = QEL_OSCAR_SCRIPTS;
constexpr auto kLimit = 30000ms;

std::string Hex(std::string_view bytes, bool upper, const char* between = "")
{
    std::string out;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", static_cast<unsigned char>(bytes[i]));
        out += (i > 0 ? between : "") + std::string(digits);
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The sequence numbers of the FLAPs each connection of a journal received.
std::map<std::string, std::vector<int>> ReceivedSequences(const std::string& journal)
{
    static const std::regex line(
        R"re("connection": "([^"]+)", "event": "received", "channel": \d+, "sequence": (\d+))re");
    std::map<std::string, std::vector<int>> found;
    for (auto it = std::sregex_iterator(journal.begin(), journal.end(), line);
         it != std::sregex_iterator(); ++it)
        found[(*it)[1]].push_back(std::stoi((*it)[2]));
    return found;
}

// Every value of `"key": "..."` in a journal.
std::vector<std::string> Values(const std::string& journal, const std::string& key)
{
    const std::regex pattern("\"" + key + "\": \"([^\"]*)\"");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(journal.begin(), journal.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

void ExpectCountingFromZero(const std::map<std::string, std::vector<int>>& sequences,
                            const char* who)
{
    for (const auto& [connection, numbers] : sequences)
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<int>(i)) << who << " " << connection;
}

// One gpg key with its secret part for the whole suite.
class OscarLoginInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qeltest::HaveProgram("gpg") || !qeltest::HaveProgram("gpgconf"))
            return;
        sKeys = new qeltest::TempDir;
        const std::string home = sKeys->File("gnupg");
        const std::string gpg = "gpg --homedir '" + home + "' --batch --pinentry-mode loopback "
                                "--passphrase ''";
        std::string output;
        const int made = qeltest::RunTool(
            "mkdir -m 700 '" + home + "' && " + gpg +
                " --quick-gen-key 'Alice <alice@example.org>' future-default default never && " +
                gpg + " --armor --export-secret-keys alice@example.org > '" +
                sKeys->File("alice.sec.asc") + "' && " + gpg +
                " --with-colons --list-secret-keys alice@example.org",
            "", output);
        std::smatch fingerprint;
        if (made == 0 && std::regex_search(output, fingerprint, std::regex("fpr:+([0-9A-F]{40}):")))
            sFingerprint = fingerprint[1];
        qeltest::RunTool("gpgconf --homedir '" + home + "' --kill all", "", output);
    }
    static void TearDownTestSuite()
    {
        delete sKeys;
        sKeys = nullptr;
    }

    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "gpg", "gpgconf");
        ASSERT_FALSE(sFingerprint.empty()) << "gpg made no key";
        address_ = OwnLoopbackAddress(5190);
        migrateAddress_ = OwnLoopbackAddress(5190);
        ASSERT_FALSE(address_.empty() || migrateAddress_.empty());
        WriteFile(dir_.File("alice.sec.asc"), ReadFile(sKeys->File("alice.sec.asc")), 0600);
    }

    void StartServer(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{qeltest::kPython, kScripts + "/oscar_server.py",
                                      "--address", address_, "--migrate-address",
                                      migrateAddress_, "--journal", dir_.File("server.jsonl")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server_ = std::make_unique<PeerProcess>(argv, dir_.File("server.out"));
        ASSERT_TRUE(server_->waitForOutput("LISTENING"));
    }

    // qelhost at log level 4 with a door and alice's key for "Alice".
    void StartHost(const Settings& door = {{"service", "oscar"}})
    {
        QelhostConfig config(dir_.Path());
        config.global("log-level", "4").global("io-timeout", "10");
        doorPort_ = config.listener("door", door);
        config.section("[keys]\nopenpgp = " + dir_.File("alice.sec.asc") + "\n");
        config.section("[im-user Alice]\nkey = " + sFingerprint + "\nemail = alice@example.org\n");
        host_ = std::make_unique<QelhostProcess>(config.write(), dir_.File("qelhost.log"));
        ASSERT_TRUE(host_->waitServing());
    }

    std::unique_ptr<PeerProcess> StartClient(const std::string& name,
                                             const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{qeltest::kPython, kScripts + "/oscar_client.py",
                                      "--socks-port", std::to_string(doorPort_), "--server",
                                      address_, "--screen-name", name, "--password",
                                      "pw-of-" + name, "--journal", Journal(name)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<PeerProcess>(argv, dir_.File(name + ".out"));
    }

    std::string Journal(const std::string& name) const { return dir_.File(name + ".jsonl"); }

    // Ends qelhost (so its log is complete) and the server.
    std::string StopAndReadLog()
    {
        host_->stop();
        server_->stop();
        return ReadFile(dir_.File("qelhost.log"));
    }

    // No byte of a secret in the log, neither raw nor in hex; the secrets
    // are the client's password hash and every cookie it was given.
    void ExpectNoSecret(const std::string& log, const std::string& clientJournal)
    {
        std::vector<std::string> secrets = Values(clientJournal, "cookie");
        for (const std::string& hash : Values(clientJournal, "hex"))
            secrets.push_back(hash);
        ASSERT_FALSE(secrets.empty());
        for (const std::string& hex : secrets) {
            const std::string head = Unhex(hex).substr(0, 12);
            for (const std::string& form :
                 {head, Hex(head, false), Hex(head, true), Hex(head, false, " "),
                  Hex(head, true, " ")})
                EXPECT_EQ(log.find(form), std::string::npos) << "a secret in the log: " << form;
        }
    }

    static qeltest::TempDir* sKeys;
    static std::string sFingerprint;
    qeltest::TempDir dir_;
    std::string address_;
    std::string migrateAddress_;
    int doorPort_ = 0;
    std::unique_ptr<PeerProcess> server_;
    std::unique_ptr<QelhostProcess> host_;
};

qeltest::TempDir* OscarLoginInterop::sKeys = nullptr;
std::string OscarLoginInterop::sFingerprint;

TEST_F(OscarLoginInterop, LoginSignOnIconServiceAndMigration)
{
    StartServer();
    StartHost();
    auto client = StartClient("Alice");
    ASSERT_EQ(client->waitExit(kLimit), 0) << client->output() << ReadFile(Journal("Alice"));
    const std::string journal = ReadFile(Journal("Alice"));
    EXPECT_NE(journal.find("\"event\": \"done\""), std::string::npos) << journal;

    // The client was sent back to the proxy on port 5190 every time.
    for (const std::string& address : Values(journal, "address"))
        EXPECT_TRUE(address.ends_with(":5190")) << address;
    EXPECT_NE(journal.find("\"bos\": \"" + address_ + ":5190\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"address\": \"" + migrateAddress_ + ":5190\""), std::string::npos);

    // The proxy numbers the FLAPs it writes 0, 1, 2, ... per direction and
    // connection; the peers start elsewhere.
    const auto seenByClient = ReceivedSequences(journal);
    EXPECT_EQ(seenByClient.size(), 4u) << journal; // login, bos, icon, migrated
    ExpectCountingFromZero(seenByClient, "client");
    const std::string serverJournal = ReadFile(dir_.File("server.jsonl"));
    const auto seenByServer = ReceivedSequences(serverJournal);
    EXPECT_EQ(seenByServer.size(), 4u) << serverJournal;
    ExpectCountingFromZero(seenByServer, "server");
    EXPECT_NE(serverJournal.find("\"kind\": \"icon\""), std::string::npos);
    EXPECT_NE(serverJournal.find("\"migrated\": true"), std::string::npos);

    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("key set answered for screen name \"Alice\""), std::string::npos) << log;
    size_t freed = 0;
    for (size_t at = log.find("context of service 5190 freed"); at != std::string::npos;
         at = log.find("context of service 5190 freed", at + 1))
        ++freed;
    EXPECT_EQ(freed, 4u) << log;
    ExpectNoSecret(log, journal);
    // What the log shows instead: the lengths of the cookies and the hash.
    EXPECT_NE(log.find("<256 bytes withheld>"), std::string::npos);
    EXPECT_NE(log.find("<16 bytes withheld>"), std::string::npos);
}

TEST_F(OscarLoginInterop, OlderChannel4LoginReplyIsRewrittenToo)
{
    StartServer({"--old-login"});
    StartHost();
    auto client = StartClient("Alice", {"--old-login"});
    ASSERT_EQ(client->waitExit(kLimit), 0) << client->output() << ReadFile(Journal("Alice"));
    const std::string journal = ReadFile(Journal("Alice"));
    EXPECT_NE(journal.find("\"bos\": \"" + address_ + ":5190\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"event\": \"done\""), std::string::npos) << journal;
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("key set answered for screen name \"Alice\""), std::string::npos) << log;
    ExpectNoSecret(log, journal);
}

TEST_F(OscarLoginInterop, RefusedLoginReachesTheClientByteForByte)
{
    StartServer({"--fail-login"});
    StartHost();
    auto client = StartClient("Alice");
    ASSERT_EQ(client->waitExit(kLimit), 0) << client->output();
    const std::string journal = ReadFile(Journal("Alice"));
    EXPECT_NE(journal.find("\"event\": \"login-refused\", \"code\": 5"), std::string::npos)
        << journal;
    // The reply's payload as the server sent it and as the client got it.
    const std::regex reply(R"re("payload": "([0-9a-f]+)", "family": 23, "subtype": 3)re");
    std::smatch sent;
    std::smatch got;
    const std::string serverJournal = ReadFile(dir_.File("server.jsonl"));
    ASSERT_TRUE(std::regex_search(serverJournal, sent, reply)) << serverJournal;
    ASSERT_TRUE(std::regex_search(journal, got, reply)) << journal;
    EXPECT_EQ(got[1], sent[1]);
    ExpectNoSecret(StopAndReadLog(), journal);
}

TEST_F(OscarLoginInterop, UnknownStreamIsRelayedUnchanged)
{
    // The test's own echo server, on a port the door treats as a server.
    int echoPort = 0;
    UniqueFd echo = ListenOn(0, &echoPort);
    StartServer();
    StartHost({{"service", "oscar"}, {"oscar-server-ports", "5190, " + std::to_string(echoPort)}});
    std::thread echoing([&] {
        UniqueFd peer = AcceptWithin(echo.get(), 10000ms);
        for (int line = 0; line < 2 && peer.valid(); ++line)
            SendAll(peer.get(), "echo " + ReceiveUntil(peer.get(), "\n", 10000ms));
        ClosedWithin(peer.get(), 10000ms);
    });
    const std::string program =
        "import socket, struct, sys\n"
        "s = socket.create_connection(('127.0.0.1', " + std::to_string(doorPort_) + "), timeout=10)\n"
        "s.sendall(b'\\x05\\x01\\x00'); assert s.recv(2) == b'\\x05\\x00'\n"
        "s.sendall(b'\\x05\\x01\\x00\\x01' + socket.inet_aton('127.0.0.1') + struct.pack('>H', " +
        std::to_string(echoPort) + "))\n"
        "reply = b''\n"
        "while len(reply) < 10: reply += s.recv(10 - len(reply))\n"
        "f = s.makefile('rb')\n"
        "for line in (b'HELLO over a line protocol\\n', b'second line\\n'):\n"
        "    s.sendall(line); print(f.readline().decode().strip(), flush=True)\n"
        "s.close()\n";
    PeerProcess client({qeltest::kPython, "-c", program}, dir_.File("line.out"));
    EXPECT_EQ(client.waitExit(kLimit), 0) << client.output();
    echoing.join();
    EXPECT_EQ(client.output(), "echo HELLO over a line protocol\necho second line\n");
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("an unrecognised stream"), std::string::npos) << log;
    EXPECT_NE(log.find("relaying the rest unchanged"), std::string::npos) << log;
}

TEST_F(OscarLoginInterop, TwoLoginsAtOnce)
{
    StartServer();
    StartHost();
    auto alice = StartClient("Alice");
    auto bob = StartClient("Bob"); // no [im-user]: relayed without protection
    EXPECT_EQ(alice->waitExit(kLimit), 0) << alice->output();
    EXPECT_EQ(bob->waitExit(kLimit), 0) << bob->output();
    for (const char* name : {"Alice", "Bob"}) {
        const std::string journal = ReadFile(Journal(name));
        EXPECT_NE(journal.find("\"event\": \"done\""), std::string::npos) << journal;
        ExpectCountingFromZero(ReceivedSequences(journal), name);
    }
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("key set answered for screen name \"Alice\""), std::string::npos);
    EXPECT_NE(log.find("no [im-user] section for screen name \"Bob\""), std::string::npos) << log;
    ExpectNoSecret(log, ReadFile(Journal("Alice")));
    ExpectNoSecret(log, ReadFile(Journal("Bob")));
}

std::string U16(uint16_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string Tlv(uint16_t type, const std::string& value)
{
    return U16(type) + U16(static_cast<uint16_t>(value.size())) + value;
}

std::string Snac(uint16_t family, uint16_t subtype, const std::string& data, uint16_t request = 0)
{
    return U16(family) + U16(subtype) + U16(0) + U16(0) + U16(request) + data;
}

std::string Name(const std::string& name)
{
    return std::string(1, static_cast<char>(name.size())) + name;
}

// The number of the first line of a journal that received a payload holding
// every one of `parts`, or npos.
size_t ReceivedLine(const std::string& journal, const std::vector<std::string>& parts)
{
    size_t number = 0;
    for (size_t at = 0; at < journal.size(); ++number) {
        size_t end = journal.find('\n', at);
        if (end == std::string::npos)
            end = journal.size();
        const std::string line = journal.substr(at, end - at);
        at = end + 1;
        if (line.find("\"event\": \"received\"") == std::string::npos)
            continue;
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return line.find(Hex(part, false)) != std::string::npos; }))
            return number;
    }
    return std::string::npos;
}

// After the sign-on the server announces Bob with the protected-session
// capability and hands on an Initiate from Mallory, who is not listed; the
// client then writes to Bob, whose proxy (the server plays it) declines the
// exchange with a Reset.
TEST_F(OscarLoginInterop, MessagesToAndFromPeersOfTheProtectedSession)
{
    const std::string own = std::string("QEL IMSP") + std::string(6, '\0') + "\x01\x02";
    const std::string initiate = std::string("\x00\x01\x02", 3) + "a key block";
    const std::string arrival = Snac(3, 0x0B, Name("Bob") + U16(0) + U16(1) + Tlv(0x0D, own));
    const std::string fromMallory =
        Snac(4, 7, "RDVCOOKI" + U16(2) + Name("Mallory") + U16(0) + U16(0) +
                       Tlv(5, U16(0) + "RDVCOOKI" + own + Tlv(0x2711, initiate)));
    const std::string text = "hello bob, in clear";
    const std::string fragment = U16(0) + U16(0) + text;
    const std::string toBob =
        Snac(4, 6, "MSGCOOKI" + U16(1) + Name("Bob") +
                       Tlv(2, U16(0x0501) + U16(1) + "\x01" + U16(0x0101) +
                                  U16(static_cast<uint16_t>(fragment.size())) + fragment) +
                       Tlv(3, ""), 0x4242);
    StartServer({"--deliver", Hex(arrival, false), "--deliver", Hex(fromMallory, false)});
    StartHost();
    auto client = StartClient("Alice", {"--await-messages", "1", "--send", Hex(toBob, false)});
    ASSERT_EQ(client->waitExit(kLimit), 0) << client->output() << ReadFile(Journal("Alice"));
    const std::string journal = ReadFile(Journal("Alice"));
    const std::string serverJournal = ReadFile(dir_.File("server.jsonl"));

    // Mallory's message reaches the client unchanged and is answered with a
    // one-byte Reset; the client's message to Bob goes out after the
    // declined Initiate, in clear with its acknowledgement request, and the
    // server's acknowledgement reaches the client.
    EXPECT_NE(journal.find(Hex(fromMallory, false)), std::string::npos) << journal;
    const auto toMallory = ReceivedLine(serverJournal, {U16(2) + Name("mallory"), own + Tlv(0x2711, "\x05")});
    EXPECT_NE(toMallory, std::string::npos) << serverJournal;
    const size_t initiateToBob = ReceivedLine(serverJournal, {U16(2) + Name("bob"), own + "\x27\x11"});
    const size_t clearToBob = ReceivedLine(serverJournal, {U16(1) + Name("Bob"), text});
    ASSERT_NE(initiateToBob, std::string::npos) << serverJournal;
    ASSERT_NE(clearToBob, std::string::npos) << serverJournal;
    EXPECT_LT(initiateToBob, clearToBob);
    EXPECT_NE(journal.find("\"family\": 4, \"subtype\": 12"), std::string::npos) << journal;

    // The host was told: the unlisted sender, and the message that left
    // without protection; the text itself is not in the level-4 log.
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("code 31)"), std::string::npos) << log;
    EXPECT_NE(log.find("code 13 (message sent unprotected), own \"Alice\", peer \"bob\""),
              std::string::npos) << log;
    for (const std::string& form : {text, Hex(text, false), Hex(text, true)})
        EXPECT_EQ(log.find(form), std::string::npos) << form;
}

} // namespace
