// The chat steps of docs/qelhost.md ("Chatting protected"), run as written:
// each indented block after a "<!-- chat: NAME -->" line, from a folder that
// stands for the clone's top, whose build/ and tests/ lead to this tree's
// qelhost and scripts. Only the docs' fixed addresses (127.0.0.2 to .4) and
// doors (1080, 1081) become free ones, since tests run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "integration/chat/chat_peers.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

constexpr auto kStep = 20000ms;

std::string ReadDocs()
{
    std::ifstream in(QEL_SOURCE_DIR "/docs/qelhost.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented block after "<!-- chat: NAME -->", without its indent;
// empty when there is none.
std::string ChatBlock(const std::string& docs, const std::string& name)
{
    std::istringstream lines(docs);
    std::string line;
    while (std::getline(lines, line) && line != "<!-- chat: " + name + " -->") {
    }
    std::string block;
    while (std::getline(lines, line) && (line.empty() || line.starts_with("    ")))
        block += (line.empty() ? "" : line.substr(4)) + "\n";
    return block;
}

std::vector<std::string> Lines(const std::string& block)
{
    std::vector<std::string> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

using Swaps = std::vector<std::pair<std::string, std::string>>;

std::string Swapped(std::string text, const Swaps& swaps)
{
    for (const auto& [from, to] : swaps)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// Runs a block through bash at the top; its status, with its output.
int RunBlock(const std::string& top, const std::string& block, std::string& output)
{
    return qeltest::RunTool("cd '" + top + "' && bash -eu -s 2>&1", block, output);
}

class DocsChatInterop : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::string ignored;
        for (const char* user : {"alice", "bob"})
            qeltest::RunTool("gpgconf --homedir '" + dir_.File("chat/") + user + ".gpg' --kill all 2>&1", "",
                             ignored);
    }

    // One terminal of the docs: the line run by bash at the top.
    std::unique_ptr<PeerProcess> Terminal(const std::string& line, const std::string& name)
    {
        return std::make_unique<PeerProcess>(
            std::vector<std::string>{"bash", "-c", "cd '" + dir_.Path() + "' && exec " + line},
            dir_.File(name + ".out"));
    }

    ::testing::AssertionResult WaitOutput(const PeerProcess& peer, const std::string& text, size_t count = 1)
    {
        return WaitFor(
            "\"" + text + "\" " + std::to_string(count) + " times",
            [&] { return Count(peer.output(), text) >= count; }, [&] { return peer.output(); }, kStep);
    }

    qeltest::TempDir dir_;
};

TEST_F(DocsChatInterop, TheChatStepsRunAsWrittenAndProtectTheFirstMessage)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython, "gpg", "gpgconf", "bash", "awk", "sed");
    const std::string docs = ReadDocs();
    const std::string keys = ChatBlock(docs, "keys");
    const std::string fingerprints = ChatBlock(docs, "fingerprints");
    const std::vector<std::string> terminals = Lines(ChatBlock(docs, "terminals"));
    const std::vector<std::string> everyClient = Lines(ChatBlock(docs, "both clients"));
    const std::vector<std::string> aliceTypes = Lines(ChatBlock(docs, "alice's client"));
    const std::string control = ChatBlock(docs, "control");
    ASSERT_NE(keys.find("mkdir -m 700 chat/$u.gpg"), std::string::npos) << keys;
    ASSERT_NE(fingerprints.find("--check chat/$u.conf"), std::string::npos) << fingerprints;
    ASSERT_EQ(terminals.size(), 5u) << "two qelhosts, the server and two clients";
    ASSERT_EQ(everyClient, std::vector<std::string>{R"({"do": "user-info", "caps": []})"});
    ASSERT_EQ(aliceTypes.size(), 1u);
    ASSERT_NE(control.find("127.0.0.4"), std::string::npos) << control;

    std::vector<std::string> addresses;
    while (addresses.size() < 3) {
        const std::string address = OwnLoopbackAddress(5190);
        ASSERT_FALSE(address.empty());
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    const std::string aliceDoor = std::to_string(FreePort());
    const std::string bobDoor = std::to_string(FreePort());
    const Swaps swaps = {{"127.0.0.2", addresses[0]},
                         {"127.0.0.3", addresses[1]},
                         {"127.0.0.4", addresses[2]},
                         {"127.0.0.1:1080", "127.0.0.1:" + aliceDoor},
                         {"127.0.0.1:1081", "127.0.0.1:" + bobDoor},
                         {"--socks-port 1080 ", "--socks-port " + aliceDoor + " "},
                         {"--socks-port 1081 ", "--socks-port " + bobDoor + " "}};

    const std::string top = dir_.Path();
    std::filesystem::create_directories(top + "/build/default/programs/qelhost");
    std::filesystem::create_symlink(QelhostBinary(), top + "/build/default/programs/qelhost/qelhost");
    std::filesystem::create_directories(top + "/tests/integration");
    std::filesystem::create_directory_symlink(QEL_OSCAR_SCRIPTS, top + "/tests/integration/oscar");

    std::string output;
    ASSERT_EQ(RunBlock(top, keys, output), 0) << keys << output;
    for (const char* user : {"alice", "bob"}) {
        const std::string policy = ChatBlock(docs, std::string("chat/") + user + ".conf");
        ASSERT_NE(policy.find("key = FINGERPRINT"), std::string::npos) << user;
        WriteFile(top + "/chat/" + user + ".conf", Swapped(policy, swaps), 0644);
    }
    ASSERT_EQ(RunBlock(top, fingerprints, output), 0) << fingerprints << output;
    EXPECT_EQ(Count(output, "keys: 1 OpenPGP (1 with secret key)"), 2u) << output;

    std::vector<std::unique_ptr<PeerProcess>> running;
    const char* names[] = {"alice-qelhost", "bob-qelhost", "server", "alice-client", "bob-client"};
    for (size_t i = 0; i < terminals.size(); ++i) {
        running.push_back(Terminal(Swapped(terminals[i], swaps), names[i]));
        // The qelhosts serve and the server listens before the clients come.
        const char* ready = i < 2 ? "serving" : (i == 2 ? "LISTENING" : nullptr);
        if (ready != nullptr) {
            ASSERT_TRUE(running[i]->waitForOutput(ready)) << terminals[i];
        }
    }
    PeerProcess& aliceHost = *running[0];
    PeerProcess& bobHost = *running[1];
    PeerProcess& aliceClient = *running[3];
    PeerProcess& bobClient = *running[4];
    const auto journal = [&](const char* user) { return ReadFile(top + "/chat/" + user + ".jsonl"); };
    for (const char* user : {"alice", "bob"}) {
        ASSERT_TRUE(WaitFor(
            std::string(user) + " signed on", [&] { return !Events(journal(user), "signed-on").empty(); },
            [&] { return journal(user); }, kStep));
    }

    for (PeerProcess* client : {&aliceClient, &bobClient}) {
        ASSERT_TRUE(client->sendInput(everyClient[0] + "\n"));
    }
    ASSERT_TRUE(WaitOutput(aliceHost, "peer bob speaks the secure-message protocol 1.2"));
    ASSERT_TRUE(WaitOutput(bobHost, "peer alice speaks the secure-message protocol 1.2"));

    ASSERT_TRUE(aliceClient.sendInput(aliceTypes[0] + "\n"));
    EXPECT_TRUE(WaitOutput(aliceHost, "code 5 ("));
    EXPECT_TRUE(WaitOutput(bobHost, "code 5 ("));
    ASSERT_TRUE(WaitFor(
        "bob's client gets alice's message", [&] { return !Events(journal("bob"), "message").empty(); },
        [&] { return journal("bob"); }, kStep));
    const std::string received = Field(Events(journal("bob"), "message").back(), "text");
    EXPECT_TRUE(received.starts_with("hello bob")) << received;
    EXPECT_NE(received.find("Conversation encrypted by"), std::string::npos) << "the banner";
    const std::string record = ReadFile(top + "/chat/record.jsonl");
    EXPECT_FALSE(record.empty());
    EXPECT_FALSE(qelchat::InRecord(record, "hello bob")) << "the server saw it in clear";

    // The hostile step reaches the server's control port.
    ASSERT_EQ(RunBlock(top, Swapped(control, swaps), output), 0) << control << output;
    EXPECT_NE(output.find(R"({"ok": true})"), std::string::npos) << output;
    EXPECT_TRUE(WaitOutput(aliceHost, "code 14 ("));
}

} // namespace
