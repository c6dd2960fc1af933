// Direct connections between two users of the product over real sockets:
// A's client proposes, B's client connects through its qelhost's door and
// the recording relay to the listener A's qelhost put into the proposal.
// Both proxies protect what passes; the clients see plaintext and the
// relay must never see it.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>

#include "integration/chat/chat_peers.h"

namespace qelchat {
namespace {

const std::string kDirect = std::string(QEL_OSCAR_SCRIPTS) + "/oscar_direct.py";

int NumberIn(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? std::stoi(found[1]) : 0;
}

int ListeningPort(const PeerProcess& peer)
{
    return NumberIn(peer.output(), "LISTENING (\\d+)");
}

class DirectInterop : public ChatInterop {
protected:
    void StartBoth()
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
        ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
        ASSERT_NO_FATAL_FAILURE(BothOnline());
        ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "keys are exchanged"));
    }

    // A's scripted client listening for one direct connection, playing `role`.
    std::unique_ptr<PeerProcess> AliceListens(const std::string& name, const std::string& cookie,
                                              const std::vector<std::string>& role)
    {
        std::vector<std::string> argv{qeltest::kPython, kDirect, "listen", "--timeout", "60",
                                      "--cookie", cookie, "--journal", dir_.File(name + ".a.jsonl")};
        argv.insert(argv.end(), role.begin(), role.end());
        auto peer = std::make_unique<PeerProcess>(argv, dir_.File(name + ".a.out"));
        EXPECT_TRUE(peer->waitForOutput("LISTENING"));
        return peer;
    }

    // B's scripted client connecting through B's door to 127.0.0.1:port.
    std::unique_ptr<PeerProcess> BobConnects(const std::string& name, const std::string& cookie, int port,
                                             const std::vector<std::string>& role)
    {
        std::vector<std::string> argv{qeltest::kPython, kDirect, "connect", "--timeout", "60", "--socks-port",
                                      ReadFile(bob_.folder + "/door"), "--to", "127.0.0.1:" + std::to_string(port),
                                      "--cookie", cookie, "--journal", dir_.File(name + ".b.jsonl")};
        argv.insert(argv.end(), role.begin(), role.end());
        return std::make_unique<PeerProcess>(argv, dir_.File(name + ".b.out"));
    }

    // A's proposal (or cancel) to B; the port B's client was given for it.
    int Propose(const std::string& cookie, const std::string& fields, int type = 0)
    {
        const size_t before = BobsNotices(cookie).size();
        EXPECT_NO_FATAL_FAILURE(Order(alice_, R"({"do": "rendezvous", "to": "Bob", "cookie": ")" + cookie +
                                                  R"(", "type": )" + std::to_string(type) + fields + "}"));
        const bool arrived = WaitFor(
            "B's client gets the rendezvous " + cookie, [&] { return BobsNotices(cookie).size() > before; },
            [&] { return bob_.journal(); }, kStep);
        EXPECT_TRUE(arrived);
        return arrived ? NumberIn(BobsNotices(cookie).back(), "\"port\": (\\d+)") : 0;
    }

    std::vector<std::string> BobsNotices(const std::string& cookie) const
    {
        std::vector<std::string> found;
        for (const std::string& line : Events(bob_.journal(), "rendezvous"))
            if (Field(line, "cookie") == cookie)
                found.push_back(line);
        return found;
    }

    // The server carried nothing from A to B in clear but the proposals
    // themselves (channel 2), which it must route.
    void ExpectOnlyProtectedFromAlice()
    {
        for (const std::string& line : FromClient("Alice", "Bob"))
            EXPECT_TRUE(!Field(line, "kind").empty() || line.find("\"channel\": 2,") != std::string::npos)
                << line;
    }
};

std::vector<std::string> Texts(const std::string& journal)
{
    std::vector<std::string> texts;
    for (const std::string& line : Events(journal, "received"))
        if (Field(line, "what") == "odc2")
            texts.push_back(Field(line, "text"));
    return texts;
}

TEST_F(DirectInterop, DirectIMIsProtectedAndACancelClosesTheListener)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const std::string cookie = "0d1c2b3a49586776";
    std::vector<std::string> fromAlice;
    std::vector<std::string> fromBob;
    std::vector<std::string> aliceRole{"--await-im", "10"};
    std::vector<std::string> bobRole{"--await-im", "10"};
    for (int i = 1; i <= 10; ++i) {
        fromAlice.push_back("Alice says directly number " + std::to_string(i));
        fromBob.push_back("Bob answers directly number " + std::to_string(i));
        aliceRole.insert(aliceRole.end(), {"--im", fromAlice.back()});
        bobRole.insert(bobRole.end(), {"--im", fromBob.back()});
    }
    auto alice = AliceListens("im", cookie, aliceRole);
    const int clientPort = ListeningPort(*alice);
    ASSERT_NE(clientPort, 0);
    const int pointed =
        Propose(cookie, R"(, "cap": "im", "address": "127.0.0.1", "port": )" + std::to_string(clientPort));
    ASSERT_NE(pointed, 0);
    EXPECT_NE(pointed, clientPort) << "the proposal was not pointed at A's qelhost";
    // The proxy announces the session to B protected, ahead of the proposal.
    ASSERT_TRUE(WaitMessages(bob_, "Alice", 2));
    EXPECT_NE(Messages(bob_, "Alice")[1].text.find("encrypted Direct Connect Session."), std::string::npos)
        << Messages(bob_, "Alice")[1].line;
    ExpectOnlyProtectedFromAlice();
    EXPECT_FALSE(InRecord(Record(), "encrypted Direct Connect Session."));

    RecordingRelay relay(pointed);
    auto bob = BobConnects("im", cookie, relay.port(), bobRole);
    EXPECT_EQ(bob->waitExit(kStep * 2), 0) << ReadFile(dir_.File("im.b.jsonl"));
    EXPECT_EQ(alice->waitExit(kStep), 0) << ReadFile(dir_.File("im.a.jsonl"));
    EXPECT_EQ(Texts(ReadFile(dir_.File("im.b.jsonl"))), fromAlice);
    EXPECT_EQ(Texts(ReadFile(dir_.File("im.a.jsonl"))), fromBob);
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_NE(relay.forward().find("ODC2"), std::string::npos);
    for (const std::string& text : fromAlice)
        EXPECT_EQ(relay.backward().find(text), std::string::npos) << text;
    for (const std::string& text : fromBob)
        EXPECT_EQ(relay.forward().find(text), std::string::npos) << text;

    // Cancelled before B connects: A's qelhost no longer answers there.
    const std::string cancelled = "1f2e3d4c5b6a7988";
    const int unused = Propose(cancelled, R"(, "cap": "im", "address": "127.0.0.1", "port": )" +
                                              std::to_string(clientPort));
    ASSERT_NE(unused, 0);
    ASSERT_NO_FATAL_FAILURE(Propose(cancelled, R"(, "cap": "im")", 1));
    ASSERT_TRUE(WaitLog(alice_, "cancelled a direct connection: its listener is closed"));
    UniqueFd late = ConnectTo(unused);
    if (late.valid()) {
        SendAll(late.get(), "ODC2");
        EXPECT_EQ(ReceiveUntil(late.get(), "\n", 2000ms), "");
    }
}

// Whether `stream` is one "OFT2" header followed by nothing but whole
// "QELOFT2" frames (the tag and a big-endian length).
::testing::AssertionResult HeaderThenFrames(const std::string& stream)
{
    if (stream.size() < 6 || stream.compare(0, 4, "OFT2") != 0)
        return ::testing::AssertionFailure() << "no OFT2 header first";
    size_t at = (static_cast<unsigned char>(stream[4]) << 8) | static_cast<unsigned char>(stream[5]);
    int frames = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 11 || stream.compare(at, 7, "QELOFT2") != 0)
            return ::testing::AssertionFailure() << "no frame at " << at << " of " << stream.size();
        size_t length = 0;
        for (size_t i = 7; i < 11; ++i)
            length = (length << 8) | static_cast<unsigned char>(stream[at + i]);
        at += 11 + length;
        ++frames;
    }
    if (at != stream.size() || frames == 0)
        return ::testing::AssertionFailure() << "a frame runs past the end, or none";
    return ::testing::AssertionSuccess();
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return HexOf(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string FileOfSize(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 13 + i / 509) % 26);
    return data;
}

TEST_F(DirectInterop, ProtectedFileTransferOfEverySize)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    int number = 0;
    // 1 and 5 bytes: shorter than a header, so they wait in the command loop.
    for (const size_t size : {size_t{1}, size_t{5}, size_t{0x20005}, size_t{0x20006}, size_t{0x40003},
                              size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string name = "file" + std::to_string(size);
        const std::string cookie = "f11e00000000000" + std::to_string(++number);
        const std::string data = FileOfSize(size);
        WriteFile(dir_.File(name + ".sent"), data, 0644);
        auto alice = AliceListens(name, cookie, {"--send-file", dir_.File(name + ".sent"), "--file-name", name});
        const int pointed = Propose(cookie, R"(, "cap": "file", "address": "127.0.0.1", "port": )" +
                                                std::to_string(ListeningPort(*alice)) + R"(, "file-name": ")" +
                                                name + R"(", "file-size": )" + std::to_string(size));
        ASSERT_NE(pointed, 0);
        RecordingRelay relay(pointed);
        auto bob = BobConnects(name, cookie, relay.port(), {"--receive-file", dir_.File(name + ".received")});
        EXPECT_EQ(bob->waitExit(kStep * 2), 0) << ReadFile(dir_.File(name + ".b.jsonl"));
        EXPECT_EQ(alice->waitExit(kStep), 0) << ReadFile(dir_.File(name + ".a.jsonl"));
        const std::vector<std::string> stored = Events(ReadFile(dir_.File(name + ".b.jsonl")), "received");
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(Field(stored.back(), "sha256"), Sha256Hex(data));
        EXPECT_TRUE(ReadFile(dir_.File(name + ".received")) == data) << "the file differs";
        EXPECT_EQ(relay.connections(), 1);
        EXPECT_TRUE(HeaderThenFrames(relay.backward()));
    }
    ExpectOnlyProtectedFromAlice();
}

// A Reset injected in B's name after the first chunk of a protected
// transfer: A's proxy ends the peer connection instead of sending the rest
// of the file in clear, and both clients see it close.
TEST_F(DirectInterop, AResetDuringAProtectedTransferEndsItInsteadOfGoingOnInClear)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const size_t size = size_t{1} << 20;
    const std::string cookie = "f11e0000000000aa";
    const std::string data = FileOfSize(size);
    WriteFile(dir_.File("reset.sent"), data, 0644);
    const std::string resume = dir_.File("reset.resume");
    // One chunk of the proxy (0x20000 bytes), then a pause.
    auto alice = AliceListens("reset", cookie,
                              {"--send-file", dir_.File("reset.sent"), "--file-name", "reset",
                               "--pause-after", std::to_string(0x20000), "--resume-file", resume});
    const int pointed = Propose(cookie, R"(, "cap": "file", "address": "127.0.0.1", "port": )" +
                                            std::to_string(ListeningPort(*alice)) +
                                            R"(, "file-name": "reset", "file-size": )" + std::to_string(size));
    ASSERT_NE(pointed, 0);
    RecordingRelay relay(pointed);
    auto bob = BobConnects("reset", cookie, relay.port(), {"--receive-file", dir_.File("reset.received")});
    const size_t firstFrame = 256 + 0x20000 + 36;
    ASSERT_TRUE(WaitFor(
        "the first chunk crosses protected", [&] { return relay.backward().size() >= firstFrame; },
        [&] { return ReadFile(dir_.File("reset.a.jsonl")) + alice_.log(); }, kStep));

    const size_t resets = Count(alice_.log(), Notice(12));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "inject", "from": "Bob", "to": "Alice", "imsp": "05"})"));
    ASSERT_TRUE(WaitLog(alice_, Notice(12), resets + 1));
    WriteFile(resume, "", 0644);

    EXPECT_NE(alice->waitExit(kStep * 2), 0) << ReadFile(dir_.File("reset.a.jsonl"));
    EXPECT_NE(bob->waitExit(kStep * 2), 0) << ReadFile(dir_.File("reset.b.jsonl"));
    // B's client waited for the rest of the file when its side was closed.
    const std::vector<std::string> failed = Events(ReadFile(dir_.File("reset.b.jsonl")), "failed");
    EXPECT_EQ(failed.size(), 1u);
    if (!failed.empty()) {
        EXPECT_NE(Field(failed[0], "text").find("closed after"), std::string::npos) << failed[0];
    }
    EXPECT_TRUE(WaitLog(alice_, "ended during a file transfer"));
    EXPECT_TRUE(WaitLog(alice_, Notice(15)));
    // Nothing after the first frame, and no file byte in clear anywhere.
    const std::string crossed = relay.backward();
    EXPECT_EQ(crossed.size(), firstFrame);
    EXPECT_TRUE(HeaderThenFrames(crossed));
    for (size_t at = 0; at + 64 <= size; at += 0x8000)
        EXPECT_EQ(crossed.find(data.substr(at, 64)), std::string::npos) << "file bytes at " << at;
    EXPECT_EQ(relay.connections(), 1);
}

// B runs no protection: A's proxy lists no session with B, so the proposal
// and the connection pass as the clients made them, byte for byte.
TEST_F(DirectInterop, AnUnprotectedTransferToABuddyWithoutTheProductPassesUnchanged)
{
    bob_.protects = false;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(Login(alice_));
    ASSERT_NO_FATAL_FAILURE(Login(bob_));
    const size_t size = size_t{1} << 20;
    const std::string cookie = "f11e0000000000bb";
    const std::string data = FileOfSize(size);
    WriteFile(dir_.File("plain.sent"), data, 0644);
    auto alice = AliceListens("plain", cookie, {"--send-file", dir_.File("plain.sent"), "--file-name", "plain"});
    const int clientPort = ListeningPort(*alice);
    const int pointed = Propose(cookie, R"(, "cap": "file", "address": "127.0.0.1", "port": )" +
                                            std::to_string(clientPort) + R"(, "file-name": "plain", "file-size": )" +
                                            std::to_string(size));
    EXPECT_EQ(pointed, clientPort) << "the proposal passed as A's client made it";
    RecordingRelay relay(pointed);
    auto bob = BobConnects("plain", cookie, relay.port(), {"--receive-file", dir_.File("plain.received")});
    EXPECT_EQ(bob->waitExit(kStep * 2), 0) << ReadFile(dir_.File("plain.b.jsonl"));
    EXPECT_EQ(alice->waitExit(kStep), 0) << ReadFile(dir_.File("plain.a.jsonl"));
    EXPECT_TRUE(ReadFile(dir_.File("plain.received")) == data) << "the file differs";
    const std::string crossed = relay.backward();
    ASSERT_EQ(crossed.size(), 256 + size);
    EXPECT_TRUE(crossed.compare(256, size, data) == 0) << "the data crossed as it was sent";
    EXPECT_EQ(Count(alice_.log(), Notice(15)) + Count(bob_.log(), Notice(15)), 0u);
}

} // namespace
} // namespace qelchat
