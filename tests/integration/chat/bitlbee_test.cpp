// BitlBee, an OSCAR client of someone else's making, as Alice's client
// behind her qelhost's door, Bob on the scripted client behind his: it logs
// in and signs on, reads Bob's protected messages, writes protected ones,
// and nothing the proxy composed makes it drop the connection.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include "integration/chat/chat_peers.h"

namespace qelchat {
namespace {

const std::string kScripts = QEL_OSCAR_SCRIPTS;

class BitlbeeChatInterop : public ChatInterop {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("bitlbee");
        // Before anything else: a BitlBee without the oscar protocol cannot
        // take part, and the test fails saying so.
        qeltest::TempDir check;
        PeerProcess offered({qeltest::kPython, kScripts + "/bitlbee_irc.py", "--dir", check.Path(), "--journal",
                             check.File("check.jsonl"), "--check"},
                            check.File("check.out"));
        ASSERT_EQ(offered.waitExit(kStep), 0) << offered.output();
        ChatInterop::SetUp();
    }

    std::string Journal() const { return ReadFile(alice_.folder + "/bitlbee.jsonl"); }

    // BitlBee logged in as Alice through her door.
    void StartBitlbee()
    {
        const std::string folder = alice_.folder + "/bitlbee";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        bitlbee_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{qeltest::kPython, kScripts + "/bitlbee_irc.py", "--dir", folder,
                                     "--socks-port", ReadFile(alice_.folder + "/door"), "--server", address_,
                                     "--screen-name", alice_.name, "--password", "pw-of-Alice", "--journal",
                                     alice_.folder + "/bitlbee.jsonl", "--timeout", "20"},
            alice_.folder + "/bitlbee.out");
        ASSERT_TRUE(WaitFor(
            "BitlBee logs in", [&] { return !Events(Journal(), "online").empty() || !Events(Journal(), "done").empty(); },
            [&] { return Journal(); }, kStep));
        ASSERT_FALSE(Events(Journal(), "online").empty()) << Journal() << ReadFile(folder + "/bitlbee.err");
    }

    void Order(const std::string& json)
    {
        const size_t before = Events(Journal(), "order-done").size();
        ASSERT_TRUE(bitlbee_->sendInput(json + "\n"));
        ASSERT_TRUE(WaitFor(
            "BitlBee: " + json, [&] { return Events(Journal(), "order-done").size() > before; },
            [&] { return Journal() + bitlbee_->output(); }, kStep));
    }

    // What BitlBee showed on IRC from `nick`, its lines joined.
    std::string Shown(const std::string& nick) const
    {
        std::string shown;
        for (const std::string& line : Events(Journal(), "message"))
            if (strcasecmp(Field(line, "from").c_str(), nick.c_str()) == 0)
                shown += Field(line, "text") + "\n";
        return shown;
    }

    std::unique_ptr<PeerProcess> bitlbee_;
};

TEST_F(BitlbeeChatInterop, ChatsProtectedThroughTheDoorAndStaysConnected)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(StartBitlbee());
    // It signed on as a full client where the login sent it.
    const std::string server = ReadFile(dir_.File("server.jsonl"));
    EXPECT_NE(server.find("\"event\": \"sign-on-step\", \"family\": 1, \"subtype\": 2"), std::string::npos)
        << server;
    ASSERT_NO_FATAL_FAILURE(Login(bob_));
    ASSERT_TRUE(WaitListed(alice_, bob_, 0));
    ASSERT_TRUE(WaitListed(bob_, alice_, 0));

    // Bob writes first: BitlBee shows his text and the banner.
    const std::string hello = "Hello Alice, Bob here";
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, hello));
    ASSERT_TRUE(WaitFor(
        "BitlBee shows Bob's message", [&] { return Shown("bob").find(hello) != std::string::npos; },
        [&] { return Journal() + alice_.log(); }, kStep));
    EXPECT_NE(Shown("bob").find("Conversation encrypted by"), std::string::npos) << Journal();
    ASSERT_TRUE(WaitLog(alice_, Notice(5)));
    ASSERT_TRUE(WaitLog(bob_, Notice(5)));

    // Ten answers from BitlBee reach Bob in order and intact.
    const auto text = [](int i) { return "BitlBee answer number " + std::to_string(i); };
    for (int i = 1; i <= 10; ++i) {
        ASSERT_NO_FATAL_FAILURE(Order("{\"do\": \"send\", \"to\": \"bob\", \"text\": \"" + text(i) + "\"}"));
        ASSERT_TRUE(WaitMessages(bob_, "Alice", static_cast<size_t>(i)));
    }
    const std::vector<Received> atBob = Messages(bob_, "Alice");
    ASSERT_EQ(atBob.size(), 10u);
    for (int i = 1; i <= 10; ++i)
        EXPECT_NE(atBob[i - 1].text.find(text(i)), std::string::npos) << atBob[i - 1].line;

    // Over the server only secure messages, none of the texts.
    for (const std::string& line : FromClient("Alice", "Bob"))
        EXPECT_FALSE(Field(line, "kind").empty()) << line;
    const std::string record = Record();
    EXPECT_FALSE(InRecord(record, hello));
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(InRecord(record, text(i))) << i;

    // Still connected at the end, never signed off on the way.
    ASSERT_NO_FATAL_FAILURE(Order("{\"do\": \"status\"}"));
    EXPECT_NE(Events(Journal(), "status").back().find("connected"), std::string::npos) << Journal();
    for (const std::string& line : Events(Journal(), "root")) {
        EXPECT_EQ(line.find("Signing off"), std::string::npos) << line;
        EXPECT_EQ(line.find("Login error"), std::string::npos) << line;
    }
    bitlbee_->sendInput("{\"do\": \"quit\"}\n");
    EXPECT_EQ(bitlbee_->waitExit(kStep), 0) << bitlbee_->output();
}

} // namespace
} // namespace qelchat
