// The qelhost binary end to end: --check, start-up errors, the debug console
// over real sockets, one thread per connection, max-connections, and
// shutdown by signal.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>

#include "integration/kit/loopback.h"
#include "integration/kit/qelhost_runner.h"
#include "integration/kit/test_files.h"
#include "platform/support/helper_processes.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;

constexpr auto kStartLimit = 10000ms;
constexpr std::string_view kPrompt = "\r\n> ";

qeltest::CommandResult Check(const std::string& config)
{
    return qeltest::runCommand({QelhostBinary(), "--check", config}, {}, 60);
}

// A folder with a policy file whose one listener is a debug console on a
// free port.
struct ConsoleSetup {
    explicit ConsoleSetup(const Settings& globals = {})
    {
        QelhostConfig file(folder.path());
        for (const auto& [key, value] : globals)
            file.global(key, value);
        port = file.listener("console", {{"service", "debug"}});
        config = file.write();
    }
    qeltest::TempFolder folder;
    int port = 0;
    std::string config;
};

// A client of the console: greeted on connect, one command at a time.
struct ConsoleClient {
    explicit ConsoleClient(int port) : fd(ConnectTo(port)) {}
    bool greeted() { return ReceiveUntil(fd.get(), "> ", 5000ms).find("console") != std::string::npos; }
    std::string command(const std::string& line)
    {
        if (!SendAll(fd.get(), line + "\r\n"))
            return {};
        return ReceiveUntil(fd.get(), kPrompt, 5000ms);
    }
    UniqueFd fd;
};

const std::string kProxyset = "proxyset \"uid-clump=50;\"";

// qelhost serving a console setup.
struct ServingHost : ConsoleSetup {
    explicit ServingHost(const Settings& globals = {})
        : ConsoleSetup(globals), host(config, folder.file("qelhost.log"))
    {
    }
    ::testing::AssertionResult serving() const { return host.waitServing(kStartLimit); }
    QelhostProcess host;
};

// `count` console sessions, each greeted; fewer when one was not.
std::vector<std::unique_ptr<ConsoleClient>> OpenSessions(int port, int count)
{
    std::vector<std::unique_ptr<ConsoleClient>> sessions;
    for (int i = 0; i < count; ++i) {
        sessions.push_back(std::make_unique<ConsoleClient>(port));
        if (!sessions.back()->greeted()) {
            sessions.pop_back();
            break;
        }
    }
    return sessions;
}

TEST(HostCheck, ExitCodesAndSummary)
{
    const auto example = Check(QEL_TEST_EXAMPLE_CONFIG);
    EXPECT_EQ(example.status, 0) << example.output;
    EXPECT_NE(example.output.find("listener console: Debug on 127.0.0.1:15990"), std::string::npos)
        << example.output;
    EXPECT_NE(example.output.find("listener chat: OSCAR on 127.0.0.1:1080 (SOCKS5), "
                                  "oscar-server-ports 5190"),
              std::string::npos)
        << example.output;
    EXPECT_NE(example.output.find("outgoing rules: 0"), std::string::npos);

    qeltest::TempFolder folder;
    const std::string broken = folder.file("broken.conf");
    WriteFile(broken, "log-level = 7\n[listener a]\nservice = debug\n", 0644);
    const auto errors = Check(broken);
    EXPECT_EQ(errors.status, 1);
    EXPECT_NE(errors.output.find(broken + ":1: log-level"), std::string::npos) << errors.output;
    EXPECT_NE(errors.output.find(broken + ":2: listener a: the required key 'listen'"),
              std::string::npos)
        << errors.output;

    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{QelhostBinary()}, {QelhostBinary(), "--help", broken},
          {QelhostBinary(), "--check"}, {QelhostBinary(), "--serve", broken}}) {
        const auto usage = qeltest::runCommand(argv, {}, 30);
        EXPECT_EQ(usage.status, 2) << argv.size();
        EXPECT_NE(usage.output.find("usage: qelhost --config FILE"), std::string::npos);
    }

    const auto help = qeltest::runCommand({QelhostBinary(), "--help"}, {}, 30);
    EXPECT_EQ(help.status, 0) << help.output;
    for (const char* expected : {"usage: qelhost --config FILE", "--check FILE", "SIGHUP",
                                 "docs/qelhost.md"})
        EXPECT_NE(help.output.find(expected), std::string::npos) << expected << "\n" << help.output;
}

// A policy file with a classic and an object IMAP listener (servers that
// are never reached: only the start is looked at), after `globals`.
std::string IMAPListeners(const qeltest::TempFolder& folder, const std::string& globals)
{
    const std::string config = folder.file("qelhost.conf");
    std::string text = globals;
    for (const char* proxy : {"classic", "object"})
        text += std::string("[listener ") + proxy + "]\nservice = imap\nproxy = " + proxy +
                "\nlisten = 127.0.0.1:" + std::to_string(FreePort()) +
                "\nserver = 127.0.0.1:1\ntls-server = never\n";
    WriteFile(config, text, 0644);
    return config;
}

// Port 143 gives the classic proxy only while new-imap is 0: qelhost turns it
// off itself, and the object listener keeps its own row beside it.
TEST(HostCheck, ClassicIMAPListenerTurnsNewIMAPOffAndObjectKeepsItsRow)
{
    qeltest::TempFolder folder;
    const std::string config = IMAPListeners(folder, "log-level = 3\ntuning = uid-clump=7;\n");
    const auto checked = Check(config);
    EXPECT_EQ(checked.status, 0) << checked.output;

    QelhostProcess host(config, folder.file("qelhost.log"));
    ASSERT_TRUE(host.waitServing(kStartLimit));
    host.stop();
    const std::string log = host.output();
    const size_t turnedOff =
        log.find("new-imap=0 set for the whole process: listener classic uses the classic IMAP "
                 "proxy");
    ASSERT_NE(turnedOff, std::string::npos) << log;
    // The probes, in the file's order, get the rows asked for.
    const size_t classic = log.find("creating QELProxyContextRef for service: 143", turnedOff);
    EXPECT_NE(classic, std::string::npos) << log;
    EXPECT_NE(log.find("creating QELProxyContextRef for service: 144", classic), std::string::npos)
        << log;
}

TEST(HostCheck, NewIMAPTuningBesideClassicListenerIsRefusedByCheckAndAtStart)
{
    qeltest::TempFolder folder;
    const std::string config = IMAPListeners(folder, "tuning = new-imap=1;\n");
    const std::string message = config + ":1: tuning: new-imap=1 would give the object-based "
                                         "IMAP proxy to listener classic, whose proxy = classic "
                                         "(line 4) needs new-imap=0";
    const auto checked = Check(config);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find(message), std::string::npos) << checked.output;

    QelhostProcess host(config, folder.file("qelhost.log"));
    EXPECT_EQ(host.waitExit(kStartLimit), 1);
    EXPECT_NE(host.output().find(message), std::string::npos) << host.output();
}

// Without a classic listener the tuning string's new-imap stands.
TEST(HostCheck, ObjectIMAPListenerLeavesNewIMAPAsTuned)
{
    qeltest::TempFolder folder;
    const std::string config = folder.file("qelhost.conf");
    WriteFile(config,
              "log-level = 3\ntuning = new-imap=1;\n[listener object]\nservice = imap\n"
              "listen = 127.0.0.1:" + std::to_string(FreePort()) +
                  "\nserver = 127.0.0.1:1\ntls-server = never\n",
              0644);
    QelhostProcess host(config, folder.file("qelhost.log"));
    ASSERT_TRUE(host.waitServing(kStartLimit));
    host.stop();
    EXPECT_EQ(host.output().find("new-imap=0"), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("creating QELProxyContextRef for service: 144"),
              std::string::npos)
        << host.output();
}

TEST(HostCheck, SignerWithoutSecretKeyNamesTheRuleLine)
{
    ConsoleSetup setup;
    WriteFile(setup.config,
              ReadFile(setup.config) + "[outgoing]\nrule = * sign signer=nobody@example.org\n",
              0644);
    const auto checked = Check(setup.config);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find(setup.config + ":5: rule: no secret OpenPGP key for the signer "
                                                 "nobody@example.org"),
              std::string::npos)
        << checked.output;
}

TEST(HostCheck, PermissionsOfConfigAndPassphraseFile)
{
    ConsoleSetup setup(Settings{{"passphrase-file", "pass.txt"}});
    const std::string pass = setup.folder.file("pass.txt");
    WriteFile(pass, "Tr0ub4dor\n", 0600);
    ::chmod(setup.config.c_str(), 0664);
    EXPECT_EQ(Check(setup.config).status, 0);

    ::chmod(pass.c_str(), 0640);
    auto refused = Check(setup.config);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(":1: passphrase-file: " + pass), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("run chmod 600 " + pass), std::string::npos);
    EXPECT_EQ(refused.output.find("Tr0ub4dor"), std::string::npos); // never the content

    ::chmod(pass.c_str(), 0600);
    ::chmod(setup.config.c_str(), 0666);
    refused = Check(setup.config);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("run chmod o-w " + setup.config), std::string::npos)
        << refused.output;
}

TEST(HostCheck, CookieThatWouldBreakItsReplyLineIsRefusedByCheckAndAtStart)
{
    ConsoleSetup setup(Settings{{"cookie-file", "cookie.txt"}});
    const std::string cookie = setup.folder.file("cookie.txt");
    const std::string problem = ":1: cookie-file: " + cookie + ": the cookie holds a CR, LF or NUL byte";
    const struct {
        const char* name;
        std::string content;
        bool accepted;
    } cases[] = {
        {"one line end at the end", "c00kie-31\n", true},
        {"CR LF at the end", "c00kie-31\r\n", true},
        {"LF inside", "c00kie-31\n+OK forged\n", false},
        {"CR inside", "c00kie-31\r+OK forged", false},
        {"two line ends", "c00kie-31\n\n", false},
        {"NUL", std::string("c00kie-31\0x", 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(cookie, c.content, 0600);
        const auto checked = Check(setup.config);
        EXPECT_EQ(checked.status, c.accepted ? 0 : 1) << checked.output;
        EXPECT_EQ(checked.output.find(problem) != std::string::npos, !c.accepted) << checked.output;
        EXPECT_EQ(checked.output.find("c00kie-31"), std::string::npos); // never the content
    }
    // At start the same refusal, before anything listens.
    QelhostProcess host(setup.config, setup.folder.file("qelhost.log"));
    EXPECT_EQ(host.waitExit(kStartLimit), 1);
    EXPECT_NE(host.output().find(problem), std::string::npos) << host.output();
}

TEST(HostCheck, TLSKeyFileIsASecretFile)
{
    qeltest::TempFolder folder;
    const std::string config = folder.file("qelhost.conf");
    WriteFile(folder.file("cert.pem"), "certificate\n", 0644);
    WriteFile(folder.file("key.pem"), "key\n", 0644);
    WriteFile(config,
              "[listener mail]\nservice = smtp\nlisten = " + std::to_string(FreePort()) +
                  "\nserver = localhost:1\ntls-cert = cert.pem\ntls-key = key.pem\n",
              0644);
    const auto checked = Check(config);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find(config + ":6: tls-key: " + folder.file("key.pem") +
                                  ": a secret file that group or others may read or write; run "
                                  "chmod 600 " + folder.file("key.pem")),
              std::string::npos)
        << checked.output;
    EXPECT_EQ(checked.output.find("tls-cert"), std::string::npos) << checked.output;
}

TEST(HostStart, ListenerThatCannotBindNamesItsAddressAndTheReason)
{
    ConsoleSetup setup;
    // Someone else holds the port.
    UniqueFd holder = ListenOn(setup.port);
    ASSERT_TRUE(holder.valid());
    QelhostProcess host(setup.config, setup.folder.file("qelhost.log"));
    EXPECT_EQ(host.waitExit(kStartLimit), 1);
    EXPECT_NE(host.output().find("listener console: cannot listen on 127.0.0.1:" +
                              std::to_string(setup.port) + ": Address already in use"),
              std::string::npos)
        << host.output();
}

// The size reaches the library after the tuning string: with "new-imap" on
// (the library's default) it is the IMAP cache's quota, whose setter says
// so at debug level; with it off it is the classic limit alone.
TEST(HostStart, MessageCacheSizeIsAppliedAfterTheTuningString)
{
    for (const bool newIMAP : {true, false}) {
        SCOPED_TRACE(newIMAP);
        Settings globals{{"log-level", "3"}, {"message-cache-size", "70000"}};
        if (!newIMAP)
            globals.emplace_back("tuning", "new-imap=0;");
        ServingHost setup(globals);
        ASSERT_TRUE(setup.serving()) << setup.host.output();
        const bool quotaSet = setup.host.output().find("cache: memory quota set to 70000 bytes") !=
                              std::string::npos;
        EXPECT_EQ(quotaSet, newIMAP) << setup.host.output();
    }
}

TEST(HostConsole, ProxysetOverTheDebugServiceThenSIGINTStopsCleanly)
{
    ServingHost setup;
    QelhostProcess& host = setup.host;
    ASSERT_TRUE(setup.serving()) << host.output();
    {
        ConsoleClient client(setup.port);
        ASSERT_TRUE(client.greeted());
        EXPECT_NE(client.command(kProxyset).find("ProxyLib options set OK."), std::string::npos);
        EXPECT_NE(client.command("quit").find("bye"), std::string::npos);
        EXPECT_TRUE(ClosedWithin(client.fd.get(), 5000ms));
    }
    host.signal(SIGINT);
    EXPECT_EQ(host.waitExit(5000ms), 0) << host.output();
}

TEST(HostConsole, WithoutTheJournalLibraryTheClientIsClosedAndTheLogSaysWhy)
{
    ServingHost setup(Settings{{"debug-journal", "/nonexistent-qel/libQELdyndebug.so"}});
    QelhostProcess& host = setup.host;
    ASSERT_TRUE(setup.serving()) << host.output();
    UniqueFd client = ConnectTo(setup.port);
    EXPECT_TRUE(ClosedWithin(client.get(), 5000ms));
    EXPECT_TRUE(host.waitForOutput("the Debug service needs the journal library", 5000ms))
        << host.output();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(5000ms), 0) << host.output();
}

TEST(HostThreads, TwentyConcurrentSessionsEachOnItsOwnThread)
{
    ServingHost setup;
    QelhostProcess& host = setup.host;
    ASSERT_TRUE(setup.serving()) << host.output();
    auto clients = OpenSessions(setup.port, 20);
    ASSERT_EQ(clients.size(), 20u);
    EXPECT_GE(host.threadCount(), 21); // the accept loop and one per session
    for (auto& client : clients)
        EXPECT_NE(client->command(kProxyset).find("ProxyLib options set OK."), std::string::npos);
    EXPECT_TRUE(host.waitForOutput("Debug #20] accepted", 1000ms));
    clients.clear();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(10000ms), 0) << host.output();
}

TEST(HostThreads, ConnectionBeyondMaxConnectionsIsClosedAtOnce)
{
    ServingHost setup(Settings{{"max-connections", "4"}, {"log-level", "3"}});
    QelhostProcess& host = setup.host;
    ASSERT_TRUE(setup.serving()) << host.output();
    auto four = OpenSessions(setup.port, 4);
    ASSERT_EQ(four.size(), 4u);
    ConsoleClient fifth(setup.port);
    EXPECT_TRUE(ClosedWithin(fifth.fd.get(), 3000ms));
    EXPECT_TRUE(host.waitForOutput("closed at once: 4 connections are open", 2000ms)) << host.output();
    for (auto& client : four)
        EXPECT_NE(client->command(kProxyset).find("ProxyLib options set OK."), std::string::npos);
    // A place freed is taken again.
    four.pop_back();
    ASSERT_TRUE(host.waitForOutput("Debug #4] connection ended", 3000ms)) << host.output();
    ConsoleClient again(setup.port);
    EXPECT_TRUE(again.greeted());
}

TEST(HostShutdown, SIGTERMWithSessionsOpenEndsThemAfterTheGrace)
{
    ServingHost setup(Settings{{"shutdown-grace", "1"}});
    QelhostProcess& host = setup.host;
    ASSERT_TRUE(setup.serving()) << host.output();
    const auto open = OpenSessions(setup.port, 3);
    ASSERT_EQ(open.size(), 3u);
    const auto signalled = std::chrono::steady_clock::now();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(1000ms + 2000ms), 0) << host.output();
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 900ms); // they had their grace
    for (auto& client : open)
        EXPECT_TRUE(ClosedWithin(client->fd.get(), 1000ms));
    EXPECT_NE(host.output().find("every connection has ended"), std::string::npos) << host.output();
    EXPECT_NE(::kill(host.pid(), 0), 0); // reaped: nothing left behind
}

} // namespace

namespace {

TEST(HostCheck, IMAPCacheFolderIsShownAndRefusedWhenOthersMayUseIt)
{
    ConsoleSetup setup(Settings{{"state-dir", "state"}});
    const std::string folder = setup.folder.file("state") + "/imap-cache";
    const auto made = Check(setup.config);
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("imap-cache: " + folder + ", 0 records"), std::string::npos)
        << made.output;
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const auto refused = Check(setup.config);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("chmod 700 " + folder), std::string::npos) << refused.output;
    // At start the same refusal, before anything listens.
    QelhostProcess host(setup.config, setup.folder.file("qelhost.log"));
    EXPECT_EQ(host.waitExit(kStartLimit), 1);
    EXPECT_NE(host.output().find("chmod 700 " + folder), std::string::npos) << host.output();
}

} // namespace
