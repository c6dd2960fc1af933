// The two chatting users, their qelhosts and clients, and the scripted server.
#include "integration/chat/chat_peers.h"

#include <csignal>
#include <iostream>
#include <regex>
#include <sys/stat.h>

namespace qelchat {

namespace {

const std::string kScripts = QEL_OSCAR_SCRIPTS;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Email(const ChatUser& user)
{
    return Lower(user.name) + "@example.org";
}

std::string Gpg(const std::string& home)
{
    return "gpg --homedir '" + home + "' --batch --pinentry-mode loopback --passphrase ''";
}

std::string Utf16(const std::string& latin1)
{
    std::string out;
    for (char c : latin1) {
        out += '\0';
        out += c;
    }
    return out;
}

} // namespace

const std::string kBanner =
    "<BR>________________________<BR><FONT COLOR=\"#000000\" FACE=\"Arial\" SIZE=1>Conversation "
    "encrypted by </FONT><B><FONT COLOR=\"#163064\" FACE=\"Arial Black\" LANG=\"0\" "
    "SIZE=1>QEL</FONT></B><FONT COLOR=\"#163064\" FACE=\"Arial\" SIZE=1> Korvane</FONT>";

std::string ChatUser::log() const
{
    return ReadFile(folder + "/qelhost.log");
}

std::string ChatUser::journal() const
{
    return ReadFile(folder + "/client-" + std::to_string(logins) + ".jsonl");
}

std::string ChatUser::pins() const
{
    return ReadFile(folder + "/state/im-pins");
}

bool InRecord(const std::string& record, const std::string& text)
{
    return record.find(HexOf(text)) != std::string::npos ||
           record.find(HexOf(Utf16(text))) != std::string::npos;
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void ChatInterop::SetUp()
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython, "gpg", "gpgconf");
    address_ = OwnLoopbackAddress(5190);
    migrateAddress_ = OwnLoopbackAddress(5190);
    controlAddress_ = OwnLoopbackAddress(5190);
    ASSERT_FALSE(address_.empty() || migrateAddress_.empty() || controlAddress_.empty());
    alice_.name = "Alice";
    bob_.name = "Bob";
    for (ChatUser* user : {&alice_, &bob_}) {
        user->folder = dir_.File(user->name);
        user->home = user->folder + "/gnupg";
        ASSERT_EQ(::mkdir(user->folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((user->folder + "/state").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(user->home.c_str(), 0700), 0);
        ASSERT_NO_FATAL_FAILURE(MakeKey(*user));
    }
}

void ChatInterop::TearDown()
{
    if (!HasFailure())
        return;
    for (const ChatUser* user : {&alice_, &bob_}) {
        std::string shown;
        const std::string log = user->log();
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            end = end == std::string::npos ? log.size() : end + 1;
            const std::string line = log.substr(at, end - at);
            if (line.find(" data ") == std::string::npos && line.find(" debug ") == std::string::npos)
                shown += line;
            at = end;
        }
        std::cerr << "---- " << user->name << "'s qelhost\n" << shown;
    }
}

void ChatInterop::MakeKey(ChatUser& user)
{
    const std::string gpg = Gpg(user.home);
    std::string output;
    const int made = qeltest::RunTool(
        gpg + " --quick-gen-key '" + user.name + " <" + Email(user) + ">' future-default default never && " +
            gpg + " --armor --export-secret-keys " + Email(user) + " > '" + user.folder + "/key.asc' && " +
            gpg + " --with-colons --list-secret-keys " + Email(user) + " | grep ^fpr | head -n1; " +
            "gpgconf --homedir '" + user.home + "' --kill all",
        "", output);
    ASSERT_EQ(made, 0) << output;
    std::smatch fingerprint;
    ASSERT_TRUE(std::regex_search(output, fingerprint, std::regex("fpr:+([0-9A-F]{40}):"))) << output;
    user.fingerprint = fingerprint[1];
    ASSERT_EQ(::chmod((user.folder + "/key.asc").c_str(), 0600), 0);
}

ChatInterop::ForeignKey ChatInterop::MakeForeignKey()
{
    const std::string home = dir_.File("mallory");
    ::mkdir(home.c_str(), 0700);
    const std::string gpg = Gpg(home);
    std::string output;
    const int made = qeltest::RunTool(
        gpg + " --quick-gen-key 'Mallory <mallory@example.org>' future-default default never >/dev/null 2>&1 && " +
            gpg + " --with-colons --list-keys mallory@example.org | grep ^fpr | head -n1 && " + gpg +
            " --export mallory@example.org | od -An -v -tx1 | tr -d ' \\n'; gpgconf --homedir '" + home +
            "' --kill all",
        "", output);
    std::smatch found;
    EXPECT_EQ(made, 0) << output;
    if (!std::regex_search(output, found, std::regex("fpr:+[0-9A-F]{24}([0-9A-F]{16}):\\s*([0-9a-f]+)"))) {
        ADD_FAILURE() << output;
        return {};
    }
    return {found[2], "0x" + found[1].str()};
}

void ChatInterop::StartServer()
{
    server_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{qeltest::kPython, kScripts + "/oscar_server.py", "--address", address_,
                                 "--migrate-address", migrateAddress_, "--control-address", controlAddress_,
                                 "--journal", dir_.File("server.jsonl"), "--record", dir_.File("record.jsonl"),
                                 "--timeout", "170"},
        dir_.File("server.out"));
    ASSERT_TRUE(server_->waitForOutput("LISTENING"));
}

void ChatInterop::StartHost(ChatUser& user)
{
    QelhostConfig config(user.folder);
    config.global("log-level", "4").global("io-timeout", "170").global("state-dir", user.folder + "/state");
    const int door = config.listener("door", {{"service", "oscar"}});
    config.section("[keys]\nopenpgp = " + user.folder + "/key.asc\n");
    config.section("[im]\nflags = 0x3F1\n" + user.extraIm);
    if (user.protects)
        config.section("[im-user " + user.name + "]\nkey = " + user.fingerprint + "\nemail = " + Email(user) +
                       "\n" + user.extraSections);
    user.configText = config.text();
    user.host = std::make_unique<QelhostProcess>(config.write(), user.folder + "/qelhost.log");
    ASSERT_TRUE(user.host->waitServing());
    WriteFile(user.folder + "/door", std::to_string(door), 0600);
}

void ChatInterop::StopHost(ChatUser& user)
{
    if (user.client)
        Logout(user);
    user.host->stop();
    user.host.reset();
}

void ChatInterop::Login(ChatUser& user)
{
    if (user.client)
        Logout(user);
    ++user.logins;
    user.client = std::make_unique<PeerProcess>(
        std::vector<std::string>{qeltest::kPython, kScripts + "/oscar_client.py", "--socks-port",
                                 ReadFile(user.folder + "/door"), "--server", address_, "--screen-name", user.name,
                                 "--password", "pw-of-" + user.name, "--journal",
                                 user.folder + "/client-" + std::to_string(user.logins) + ".jsonl", "--orders",
                                 "--timeout", "170"},
        user.folder + "/client-" + std::to_string(user.logins) + ".out");
    ASSERT_TRUE(WaitFor(
        user.name + " signed on", [&] { return !Events(user.journal(), "signed-on").empty(); },
        [&] { return user.journal() + user.client->output(); }, kStep));
    // The proxy announces its capability with the client's information.
    ASSERT_NO_FATAL_FAILURE(Order(user, "{\"do\": \"user-info\", \"caps\": []}"));
}

void ChatInterop::Logout(ChatUser& user)
{
    user.client->sendInput("{\"do\": \"quit\"}\n");
    user.client->waitExit(kStep);
    user.client.reset();
}

std::string ChatInterop::Listed(const ChatUser& user)
{
    return "peer " + user.name + " speaks the secure-message protocol 1.2";
}

::testing::AssertionResult ChatInterop::WaitListed(const ChatUser& watcher, const ChatUser& user,
                                                   size_t before) const
{
    return WaitLog(watcher, Listed(user), before + 1);
}

void ChatInterop::BothOnline()
{
    const size_t aliceListed = Count(alice_.log(), Listed(bob_));
    const size_t bobListed = Count(bob_.log(), Listed(alice_));
    ASSERT_NO_FATAL_FAILURE(Login(alice_));
    ASSERT_NO_FATAL_FAILURE(Login(bob_));
    ASSERT_TRUE(WaitListed(alice_, bob_, aliceListed));
    ASSERT_TRUE(WaitListed(bob_, alice_, bobListed));
}

void ChatInterop::Establish(ChatUser& from, ChatUser& to, const std::string& text)
{
    const size_t fromNotices = Count(from.log(), Notice(5));
    const size_t toNotices = Count(to.log(), Notice(5));
    const size_t received = Messages(to, from.name).size();
    ASSERT_NO_FATAL_FAILURE(Send(from, to, text));
    ASSERT_TRUE(WaitMessages(to, from.name, received + 1));
    ASSERT_TRUE(WaitLog(from, Notice(5), fromNotices + 1));
    ASSERT_TRUE(WaitLog(to, Notice(5), toNotices + 1));
}

void ChatInterop::Order(ChatUser& user, const std::string& json)
{
    const size_t before = Events(user.journal(), "order-done").size();
    ASSERT_TRUE(user.client->sendInput(json + "\n"));
    ASSERT_TRUE(WaitFor(
        user.name + ": " + json, [&] { return Events(user.journal(), "order-done").size() > before; },
        [&] { return user.journal() + user.client->output(); }, kStep));
}

void ChatInterop::Send(ChatUser& from, const ChatUser& to, const std::string& text, bool ack, int charset)
{
    ASSERT_NO_FATAL_FAILURE(Order(from, "{\"do\": \"send\", \"to\": \"" + to.name + "\", \"text\": " + JsonText(text) +
                                            ", \"ack\": " + (ack ? "true" : "false") +
                                            ", \"charset\": " + std::to_string(charset) + "}"));
}

void ChatInterop::Control(const std::string& json)
{
    UniqueFd control = ConnectTo(controlAddress_, 5190);
    ASSERT_TRUE(control.valid());
    ASSERT_TRUE(SendAll(control.get(), json + "\n"));
    EXPECT_EQ(ReceiveUntil(control.get(), "\n", kStep), "{\"ok\": true}\n") << json;
}

void ChatInterop::Reconfigure(ChatUser& user, const std::string& from, const std::string& to,
                              const std::string& logged)
{
    const size_t at = user.configText.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    user.configText.replace(at, from.size(), to);
    WriteFile(user.folder + "/qelhost.conf", user.configText, 0644);
    const size_t before = Count(user.log(), logged);
    user.host->signal(SIGHUP);
    ASSERT_TRUE(WaitLog(user, logged, before + 1));
}

std::vector<Received> ChatInterop::Messages(const ChatUser& user, const std::string& from) const
{
    std::vector<Received> found;
    for (const std::string& line : Events(user.journal(), "message"))
        if (Lower(Field(line, "from")) == Lower(from))
            found.push_back({Field(line, "from"), Field(line, "text"), line});
    return found;
}

::testing::AssertionResult ChatInterop::WaitMessages(const ChatUser& user, const std::string& from,
                                                     size_t count) const
{
    return WaitFor(
        user.name + "'s client receives " + std::to_string(count) + " messages from " + from,
        [&] { return Messages(user, from).size() >= count; }, [&] { return user.journal() + user.log(); },
        kStep);
}

::testing::AssertionResult ChatInterop::WaitLog(const ChatUser& user, const std::string& text, size_t count) const
{
    return WaitFor(
        user.name + "'s qelhost logs \"" + text + "\" " + std::to_string(count) + " times",
        [&] { return Count(user.log(), text) >= count; }, [&] { return user.log(); }, kStep);
}

::testing::AssertionResult ChatInterop::WaitRecord(const std::string& what, const std::function<bool()>& ready) const
{
    return WaitFor(what, ready, [&] { return Record(); }, kStep);
}

std::string ChatInterop::Record() const
{
    return ReadFile(dir_.File("record.jsonl"));
}

std::vector<std::string> ChatInterop::FromClient(const std::string& sender, const std::string& to) const
{
    std::vector<std::string> lines;
    for (const std::string& line : LinesWith(Record(), "direction", "from-client"))
        if (Field(line, "sender") == sender && Lower(Field(line, "receiver")) == Lower(to))
            lines.push_back(line);
    return lines;
}

std::string ChatInterop::Notice(int code)
{
    return "code " + std::to_string(code) + " (";
}

} // namespace qelchat
