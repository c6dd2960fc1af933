// Presence end to end over real sockets: the scripted OSCAR server, two
// scripted clients that follow orders, and one qelhost per user with keys
// of its own. Protection is announced, switched off and on by SIGHUP,
// suspended and resumed by system messages; buddy icons reach the other
// user only under substitute hashes, and qelhost's [im-icon] replaces them.
// Every wait has a deadline; every process is ended by its id.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

const std::string kScripts = QEL_OSCAR_SCRIPTS;
constexpr auto kStep = 15000ms;
// The own capability with version 1.2, as the proxy announces it.
const std::string kOwnCapability = "51454c20494d53500000000000000102";
// A capability of the client's own (an older chat capability).
const std::string kClientCapability = "0946134d4c7f11d18222444553540000";
const std::string kSignedInElsewhere =
    "Your screen name (Alice) has signed in from another location.";
const std::string kOthersSignedOff = "Your other AIM sessions have been signed-off.";

// Polls until `ready` holds, at most one step.
::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready,
                                   const std::function<std::string()>& shown)
{
    return qelkit::WaitFor(what, ready, shown, kStep);
}

struct User {
    std::string name;
    std::string fingerprint;
    std::string folder;
    std::string configText;
    std::unique_ptr<QelhostProcess> host;
    std::unique_ptr<PeerProcess> client;
    std::string log() const { return ReadFile(folder + "/qelhost.log"); }
    std::string journal() const { return ReadFile(folder + "/client.jsonl"); }
};

class OscarPresenceInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "gpg", "gpgconf");
        address_ = OwnLoopbackAddress(5190);
        migrateAddress_ = OwnLoopbackAddress(5190);
        controlAddress_ = OwnLoopbackAddress(5190);
        ASSERT_FALSE(address_.empty() || migrateAddress_.empty() || controlAddress_.empty());
        alice_.name = "Alice";
        bob_.name = "Bob";
        MakeKeys();
    }

    // One key with its secret part per user, made by gpg in a home of the test's.
    void MakeKeys()
    {
        const std::string home = dir_.File("gnupg");
        const std::string gpg = "gpg --homedir '" + home + "' --batch --pinentry-mode loopback --passphrase ''";
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        for (User* user : {&alice_, &bob_}) {
            user->folder = dir_.File(user->name);
            ASSERT_EQ(::mkdir(user->folder.c_str(), 0700), 0);
            const std::string email = NormalizedEmail(*user);
            std::string output;
            const int made = qeltest::RunTool(
                gpg + " --quick-gen-key '" + user->name + " <" + email + ">' future-default default never && " +
                    gpg + " --armor --export-secret-keys " + email + " > '" + user->folder + "/key.asc' && " +
                    gpg + " --with-colons --list-secret-keys " + email,
                "", output);
            std::smatch fingerprint;
            ASSERT_EQ(made, 0) << output;
            ASSERT_TRUE(std::regex_search(output, fingerprint, std::regex("fpr:+([0-9A-F]{40}):"))) << output;
            user->fingerprint = fingerprint[1];
            ASSERT_EQ(::chmod((user->folder + "/key.asc").c_str(), 0600), 0);
        }
        std::string output;
        qeltest::RunTool("gpgconf --homedir '" + home + "' --kill all", "", output);
    }

    static std::string NormalizedEmail(const User& user)
    {
        std::string email = user.name + "@example.org";
        for (char& c : email)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return email;
    }

    void StartServer()
    {
        server_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{qeltest::kPython, kScripts + "/oscar_server.py", "--address", address_,
                                     "--migrate-address", migrateAddress_, "--control-address",
                                     controlAddress_, "--journal", dir_.File("server.jsonl")},
            dir_.File("server.out"));
        ASSERT_TRUE(server_->waitForOutput("LISTENING"));
    }

    // qelhost for one user, its door on a free port; its client follows orders.
    void StartUser(User& user)
    {
        QelhostConfig config(user.folder);
        config.global("log-level", "4").global("io-timeout", "20");
        const int door = config.listener("door", {{"service", "oscar"}});
        config.section("[keys]\nopenpgp = " + user.folder + "/key.asc\n");
        config.section("[im]\nflags = 0x3F1\n");
        config.section("[im-user " + user.name + "]\nkey = " + user.fingerprint + "\nemail = " +
                       NormalizedEmail(user) + "\n");
        user.configText = config.text();
        user.host = std::make_unique<QelhostProcess>(config.write(), user.folder + "/qelhost.log");
        ASSERT_TRUE(user.host->waitServing());
        user.client = std::make_unique<PeerProcess>(
            std::vector<std::string>{qeltest::kPython, kScripts + "/oscar_client.py", "--socks-port",
                                     std::to_string(door), "--server", address_, "--screen-name", user.name,
                                     "--password", "pw-of-" + user.name, "--journal",
                                     user.folder + "/client.jsonl", "--orders", "--timeout", "15"},
            user.folder + "/client.out");
        ASSERT_TRUE(WaitFor(
            user.name + " signed on", [&] { return !Events(user.journal(), "signed-on").empty(); },
            [&] { return user.journal() + user.client->output(); }));
    }

    // Sends an order and waits until the client has sent it.
    void Order(User& user, const std::string& json)
    {
        const size_t before = Events(user.journal(), "order-done").size();
        ASSERT_TRUE(user.client->sendInput(json + "\n"));
        ASSERT_TRUE(WaitFor(
            user.name + ": " + json, [&] { return Events(user.journal(), "order-done").size() > before; },
            [&] { return user.journal() + user.client->output(); }));
    }

    // Rewrites the user's policy file with `from` replaced by `to` (and
    // `extra` appended), sends SIGHUP and waits for qelhost to log `logged`.
    void Reconfigure(User& user, const std::string& from, const std::string& to, const std::string& extra,
                     const std::string& logged)
    {
        const size_t at = user.configText.find(from);
        ASSERT_NE(at, std::string::npos);
        user.configText.replace(at, from.size(), to);
        user.configText += extra;
        WriteFile(user.folder + "/qelhost.conf", user.configText, 0644);
        const size_t before = Count(user.log(), logged);
        user.host->signal(SIGHUP);
        ASSERT_TRUE(WaitFor(
            user.name + "'s qelhost re-reads its file", [&] { return Count(user.log(), logged) > before; },
            [&] { return user.log(); }));
    }

    void ControlOrder(const std::string& json)
    {
        UniqueFd control = ConnectTo(controlAddress_, 5190);
        ASSERT_TRUE(control.valid());
        ASSERT_TRUE(SendAll(control.get(), json + "\n"));
        EXPECT_EQ(ReceiveUntil(control.get(), "\n", kStep), "{\"ok\": true}\n");
    }

    std::string ServerJournal() const { return ReadFile(dir_.File("server.jsonl")); }

    // The server's records of Alice's user information, with and without
    // the own capability.
    size_t AliceInfos(bool withOwn) const
    {
        size_t count = 0;
        for (const std::string& line : Events(ServerJournal(), "user-info"))
            if (Field(line, "name") == "Alice" && (line.find(kOwnCapability) != std::string::npos) == withOwn)
                ++count;
        return count;
    }
    size_t AliceStatus(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : Events(ServerJournal(), "status"))
            if (Field(line, "name") == "Alice" && Field(line, "text") == text)
                ++count;
        return count;
    }
    ::testing::AssertionResult WaitServer(const std::string& what, const std::function<bool()>& ready)
    {
        return WaitFor(what, ready, [&] { return ServerJournal(); });
    }
    ::testing::AssertionResult WaitLog(const User& user, const std::string& text, size_t count = 1)
    {
        return WaitFor(
            user.name + "'s qelhost logs \"" + text + "\" " + std::to_string(count) + " times",
            [&] { return Count(user.log(), text) >= count; }, [&] { return user.log(); });
    }

    // The presence notices of `name` the user's client was shown.
    static size_t Arrivals(const User& user, const std::string& name)
    {
        size_t count = 0;
        for (const std::string& line : Events(user.journal(), "arrived"))
            count += Field(line, "name") == name ? 1 : 0;
        return count;
    }

    static std::string Listed(const std::string& name)
    {
        return "peer " + name + " speaks the secure-message protocol 1.2";
    }

    qeltest::TempDir dir_;
    std::string address_;
    std::string migrateAddress_;
    std::string controlAddress_;
    std::unique_ptr<PeerProcess> server_;
    User alice_;
    User bob_;
};

TEST_F(OscarPresenceInterop, ProtectionPresenceSystemMessagesAndIcons)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartUser(alice_));
    ASSERT_NO_FATAL_FAILURE(StartUser(bob_));
    const std::string profile = "<HTML><BODY>Hello from ";
    for (User* user : {&alice_, &bob_})
        ASSERT_NO_FATAL_FAILURE(Order(*user, "{\"do\": \"user-info\", \"type\": \"text/aolrtf; charset=\\\"us-ascii\\\"\", "
                                             "\"profile\": \"" + profile + user->name + "</BODY></HTML>\", \"caps\": [\"" +
                                             kClientCapability + "\"]}"));

    // Announced: the own capability beside the client's, the bannered
    // profile, the status text; each qelhost lists the other user.
    ASSERT_TRUE(WaitServer("Alice's user information with the capability", [&] { return AliceInfos(true) >= 1; }));
    ASSERT_TRUE(WaitServer("Alice's status on", [&] { return AliceStatus("QEL Enabled ") >= 1; }));
    for (const std::string& line : Events(ServerJournal(), "user-info")) {
        if (Field(line, "name") != "Alice" || line.find(kOwnCapability) == std::string::npos)
            continue;
        EXPECT_NE(line.find(kClientCapability), std::string::npos) << line;
        const std::string shown = Field(line, "profile");
        EXPECT_TRUE(shown.starts_with(HexOf(profile + "Alice"))) << shown;
        EXPECT_NE(shown.find(HexOf("<A HREF=\"")), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with(HexOf("</FONT></BODY></HTML>"))) << shown;
    }
    ASSERT_TRUE(WaitLog(bob_, Listed("Alice")));
    ASSERT_TRUE(WaitLog(alice_, Listed("Bob")));

    // Self information: the external address is logged.
    ASSERT_NO_FATAL_FAILURE(Order(alice_, "{\"do\": \"self-info\"}"));
    EXPECT_TRUE(WaitLog(alice_, "external address 192.0.2.7"));

    // Protection switched off by the policy file: the capability and the
    // status go, Bob's qelhost drops Alice; switched on, both list again.
    ASSERT_NO_FATAL_FAILURE(Reconfigure(alice_, "flags = 0x3F1", "flags = 0x3F0", "", "flags 0x3F0"));
    // The flags are read at the next poll.
    ASSERT_NO_FATAL_FAILURE(Order(alice_, "{\"do\": \"keepalive\"}"));
    ASSERT_TRUE(WaitServer("Alice's user information without the capability", [&] { return AliceInfos(false) >= 1; }));
    ASSERT_TRUE(WaitServer("Alice's status off", [&] { return AliceStatus("QEL Disabled") >= 1; }));
    ASSERT_TRUE(WaitLog(bob_, "peer Alice without a key left"));
    const size_t bobShown = Arrivals(alice_, "Bob");
    ASSERT_NO_FATAL_FAILURE(Reconfigure(alice_, "flags = 0x3F0", "flags = 0x3F1", "", "flags 0x3F1"));
    ASSERT_NO_FATAL_FAILURE(Order(alice_, "{\"do\": \"keepalive\"}"));
    ASSERT_TRUE(WaitServer("Alice's capability back", [&] { return AliceInfos(true) >= 2; }));
    ASSERT_TRUE(WaitLog(bob_, Listed("Alice"), 2));
    // Alice's proxy kept Bob listed all along: shown his presence again, it
    // does not log the listing again.
    ASSERT_TRUE(WaitFor("Alice's client shown Bob again", [&] { return Arrivals(alice_, "Bob") > bobShown; },
                        [&] { return alice_.journal(); }));
    EXPECT_EQ(Count(alice_.log(), Listed("Bob")), 1u) << alice_.log();

    // Signed in elsewhere with two sessions: suspended; the others signed
    // off: resumed, and that message stays the proxy's.
    ASSERT_NO_FATAL_FAILURE(ControlOrder("{\"order\": \"system-message\", \"to\": \"Alice\", \"text\": \"" +
                                         kSignedInElsewhere + "\", \"counts\": [\"Alice\", \"2\"]}"));
    ASSERT_TRUE(WaitLog(alice_, "code 10 (protection suspended), own \"Alice\""));
    EXPECT_NE(alice_.log().find("code 10 (protection suspended), own \"Alice\", peer \"\", 2 sessions"),
              std::string::npos)
        << alice_.log();
    EXPECT_TRUE(WaitLog(alice_, "screen name Alice signed in at another place"));
    ASSERT_TRUE(WaitServer("Alice suspended", [&] { return AliceInfos(false) >= 2 && AliceStatus("QEL Disabled") >= 2; }));
    ASSERT_TRUE(WaitFor(
        "Alice's client shown the first text",
        [&] {
            for (const std::string& line : Events(alice_.journal(), "message"))
                if (Field(line, "from") == "aolsystemmsg" && Field(line, "text") == kSignedInElsewhere)
                    return true;
            return false;
        },
        [&] { return alice_.journal(); }));
    ASSERT_NO_FATAL_FAILURE(ControlOrder("{\"order\": \"system-message\", \"to\": \"Alice\", \"text\": \"" +
                                         kOthersSignedOff + "\", \"counts\": []}"));
    ASSERT_TRUE(WaitLog(alice_, "code 11 (protection resumed)"));
    ASSERT_TRUE(WaitServer("Alice resumed", [&] { return AliceInfos(true) >= 3 && AliceStatus("QEL Enabled ") >= 3; }));
    ASSERT_TRUE(WaitLog(bob_, Listed("Alice"), 3));

    // Alice's icon: Bob's client is shown only substitutes, its request
    // reaches the server with the real hash, the reply comes back under the
    // substitute.
    const std::string icon(200, 'A');
    ASSERT_NO_FATAL_FAILURE(Order(alice_, "{\"do\": \"icon-service\"}"));
    ASSERT_NO_FATAL_FAILURE(Order(alice_, "{\"do\": \"upload-icon\", \"hex\": \"" + HexOf(icon) + "\"}"));
    ASSERT_TRUE(WaitServer("the icon stored", [&] { return !Events(ServerJournal(), "icon-stored").empty(); }));
    const std::string real = Field(Events(ServerJournal(), "icon-stored")[0], "hash");
    auto shownHashes = [&] {
        std::vector<std::string> hashes;
        for (const std::string& line : Events(bob_.journal(), "arrived"))
            if (Field(line, "name") == "Alice" && !Field(line, "icon-hash").empty())
                hashes.push_back(Field(line, "icon-hash"));
        return hashes;
    };
    ASSERT_TRUE(WaitFor("Bob's client shown Alice's icon hash", [&] { return !shownHashes().empty(); },
                        [&] { return bob_.journal(); }));
    const std::string substitute = shownHashes().back();
    EXPECT_NE(substitute, real);
    ASSERT_NO_FATAL_FAILURE(Order(bob_, "{\"do\": \"icon-service\"}"));
    auto replies = [&] { return Events(bob_.journal(), "icon-reply"); };
    ASSERT_NO_FATAL_FAILURE(Order(bob_, "{\"do\": \"request-icon\", \"name\": \"Alice\", \"hash\": \"" + substitute + "\"}"));
    ASSERT_TRUE(WaitFor("Bob's client given Alice's icon", [&] { return replies().size() == 1; },
                        [&] { return bob_.journal(); }));
    const std::vector<std::string> requests = Events(ServerJournal(), "icon-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Field(requests[0], "hash"), real);
    EXPECT_EQ(Field(replies()[0], "hash"), substitute);
    EXPECT_EQ(Field(replies()[0], "icon"), HexOf(icon));

    // Bob's qelhost now replaces Alice's icons.
    const std::string replacement = "a replacement icon of qelhost's";
    WriteFile(bob_.folder + "/alice.icon", replacement, 0644);
    ASSERT_NO_FATAL_FAILURE(Reconfigure(bob_, "", "", "[im-icon Alice]\nfile = " + bob_.folder + "/alice.icon\n", "1 peer icons"));
    ASSERT_NO_FATAL_FAILURE(Order(bob_, "{\"do\": \"request-icon\", \"name\": \"Alice\", \"hash\": \"" + substitute + "\"}"));
    ASSERT_TRUE(WaitFor("Bob's client given the replacement", [&] { return replies().size() == 2; },
                        [&] { return bob_.journal(); }));
    EXPECT_EQ(Field(replies()[1], "icon"), HexOf(replacement));
    EXPECT_EQ(Field(replies()[1], "hash"), substitute);
    EXPECT_NE(bob_.log().find("buddy icon of \"alice\" (200 bytes) replaced by 31 bytes"), std::string::npos)
        << bob_.log();

    for (User* user : {&alice_, &bob_}) {
        ASSERT_TRUE(user->client->sendInput("{\"do\": \"quit\"}\n"));
        EXPECT_EQ(user->client->waitExit(kStep), 0) << user->client->output();
    }
    // The real hash never reached Bob's client, nor the third text Alice's.
    for (const std::string& hash : shownHashes())
        EXPECT_NE(hash, real);
    EXPECT_EQ(bob_.journal().find(real), std::string::npos);
    EXPECT_EQ(alice_.journal().find(HexOf(kOthersSignedOff)), std::string::npos);
    EXPECT_EQ(alice_.journal().find(kOthersSignedOff), std::string::npos);
}

} // namespace
