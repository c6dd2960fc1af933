// The bytes of a first exchange read by decoders nobody on the project
// wrote: tshark dissects the rendezvous, the delivery and the
// acknowledgement the proxies composed, and gpg in each user's own home
// opens the encrypted parts of the recorded key exchange.
#include <gtest/gtest.h>

#include <regex>

#include "im/oscar/pcap_writer.h"
#include "integration/chat/chat_peers.h"

namespace qelchat {
namespace {

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string U16(size_t value)
{
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A number field of a journal line, or -1.
int Number(const std::string& line, const std::string& key)
{
    std::smatch found;
    if (!std::regex_search(line, found, std::regex("\"" + key + "\": (\\d+)")))
        return -1;
    return std::stoi(found[1]);
}

// The first line a client received with this family and subtype, or "".
std::string Received(const std::string& journal, int family, int subtype)
{
    for (const std::string& line : Events(journal, "received"))
        if (Number(line, "family") == family && Number(line, "subtype") == subtype)
            return line;
    return {};
}

// The FLAP of a journal line as it was on the wire.
std::string FlapOf(const std::string& line)
{
    const std::string payload = Unhex(Field(line, "payload"));
    return std::string(1, '\x2A') + static_cast<char>(Number(line, "channel")) +
           U16(static_cast<size_t>(Number(line, "sequence"))) + U16(payload.size()) + payload;
}

// The secure message of the record's first line of this kind.
std::string Secure(const std::vector<std::string>& lines, const std::string& kind)
{
    for (const std::string& line : lines)
        if (Field(line, "kind") == kind)
            return Unhex(Field(line, "imsp"));
    return {};
}

// What gpg in `home` makes of `encrypted` (empty when it cannot).
std::string GpgDecrypt(const std::string& home, const std::string& folder, const std::string& encrypted)
{
    const std::string file = folder + "/encrypted.gpg";
    WriteFile(file, encrypted, 0600);
    std::string plain;
    const int status = qeltest::RunTool("gpg --homedir '" + home +
                                            "' --batch --pinentry-mode loopback --passphrase '' --decrypt '" +
                                            file + "' 2>'" + file + ".err'",
                                        "", plain);
    std::string ignored;
    qeltest::RunTool("gpgconf --homedir '" + home + "' --kill all", "", ignored);
    EXPECT_EQ(status, 0) << ReadFile(file + ".err");
    return status == 0 ? plain : std::string();
}

TEST_F(ChatInterop, TsharkAndGpgReadTheRecordedFirstExchange)
{
    QEL_REQUIRE_PROGRAMS("tshark");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    const std::string first = "A first message for the decoders";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, first, true));
    ASSERT_TRUE(WaitMessages(bob_, "Alice", 1));
    ASSERT_TRUE(WaitLog(alice_, Notice(5)));
    ASSERT_TRUE(WaitFor(
        "Alice's client is acknowledged", [&] { return !Received(alice_.journal(), 4, 0x0C).empty(); },
        [&] { return alice_.journal(); }, kStep));

    // The proxy's rendezvous (the Initiate as the server got it), its
    // delivery of the first message to Bob's client, and its own
    // acknowledgement to Alice's client.
    const std::vector<std::string> fromAlice = FromClient("Alice", "Bob");
    std::string initiate;
    for (const std::string& line : fromAlice)
        if (Field(line, "kind") == "initiate")
            initiate = Unhex(Field(line, "snac"));
    ASSERT_FALSE(initiate.empty()) << Record();
    const std::string delivery = Received(bob_.journal(), 4, 7);
    const std::string ack = Received(alice_.journal(), 4, 0x0C);
    ASSERT_FALSE(delivery.empty()) << bob_.journal();
    oscartest::PcapWriter pcap;
    pcap.FromClient(std::string("\x2A\x02\x00\x01", 4) + U16(initiate.size()) + initiate);
    pcap.FromServer(FlapOf(delivery));
    pcap.FromServer(FlapOf(ack));
    const std::string dissected = oscartest::TsharkVerbose(pcap);
    EXPECT_EQ(dissected.find("Malformed"), std::string::npos) << dissected;
    EXPECT_EQ(Count(dissected, "FNAC Family ID: AIM Messaging (0x0004)"), 3u) << dissected;
    for (const char* expected :
         {"FNAC Subtype ID: Outgoing (0x0006)", "Message Channel ID: 0x0002",
          "Value ID: Rendez Vous Data (0x0005)", "Unknown {51454c20-494d-5350-0000-000000000102}",
          "Value ID: Extended Data (0x2711)", "FNAC Subtype ID: Incoming (0x0007)",
          "Message Channel ID: 0x0001", "Value ID: User class (0x0001)", "Value ID: Message Block (0x0002)",
          "Features: 71656c",
          "FNAC Subtype ID: Acknowledge (0x000c)", "Buddy Name: bob"})
        EXPECT_NE(dissected.find(expected), std::string::npos) << expected << "\n" << dissected;
    EXPECT_NE(dissected.find("Message: " + first), std::string::npos) << dissected;

    // Bob's Respond holds the responder nonce encrypted to Alice; Alice's
    // Finish the initiator nonce and the first message, encrypted to Bob.
    const std::string respond = Secure(FromClient("Bob", "Alice"), "respond");
    const std::string finish = Secure(fromAlice, "finish");
    ASSERT_GT(respond.size(), 5u) << Record();
    ASSERT_GT(finish.size(), 9u) << Record();
    const size_t length = (static_cast<unsigned char>(respond[1]) << 24) |
                          (static_cast<unsigned char>(respond[2]) << 16) |
                          (static_cast<unsigned char>(respond[3]) << 8) | static_cast<unsigned char>(respond[4]);
    ASSERT_LT(length + 5, respond.size());
    const std::string nonce = GpgDecrypt(alice_.home, alice_.folder, respond.substr(5, length));
    EXPECT_EQ(nonce.size(), 64u);
    const std::string opened = GpgDecrypt(bob_.home, bob_.folder, finish.substr(1, finish.size() - 9));
    ASSERT_GT(opened.size(), 64u);
    EXPECT_NE(opened.find(first, 64), std::string::npos) << HexOf(opened);
    // The server saw the first message only inside the encryption.
    EXPECT_EQ(finish.find(first), std::string::npos);
}

} // namespace
} // namespace qelchat
