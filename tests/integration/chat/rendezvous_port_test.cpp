// The local rendezvous port over real sockets: B's qelhost owns 127.0.0.1:4445
// (so this program runs under a lock of that port), B's proxy points A's
// rendezvous there, and a connection to it reaches the address A reported.
#include <gtest/gtest.h>

#include <regex>

#include "integration/chat/chat_peers.h"

namespace qelchat {
namespace {

constexpr int kRendezvousPort = 4445;

TEST_F(ChatInterop, RendezvousPortJoinsTheClientToThePeersReportedAddress)
{
    bob_.extraIm = "rendezvous-port = " + std::to_string(kRendezvousPort) + "\n";
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "keys are exchanged"));

    // Where A's side of the rendezvous waits.
    int reported = 0;
    UniqueFd alicesEnd = ListenOn(0, &reported);
    ASSERT_TRUE(alicesEnd.valid());
    const std::string cookie = "2525252525252525";
    ASSERT_NO_FATAL_FAILURE(Order(alice_, R"({"do": "rendezvous", "to": "Bob", "cap": "25", "cookie": ")" + cookie +
                                              R"(", "number": 3, "address": "127.0.0.1", "port": )" +
                                              std::to_string(reported) + "}"));
    const auto notice = [&] {
        for (const std::string& line : Events(bob_.journal(), "rendezvous"))
            if (Field(line, "cookie") == cookie)
                return line;
        return std::string();
    };
    ASSERT_TRUE(WaitFor("B's client gets the rendezvous", [&] { return !notice().empty(); },
                        [&] { return bob_.journal(); }, kStep));
    EXPECT_EQ(Field(notice(), "address"), "127.0.0.1") << notice();
    EXPECT_NE(notice().find("\"port\": " + std::to_string(kRendezvousPort)), std::string::npos) << notice();
    ASSERT_TRUE(WaitLog(bob_, "rendezvous: the peer reported 127.0.0.1:" + std::to_string(reported)));

    // B's client connects where it was pointed; what it sends reaches A's end.
    UniqueFd bobsEnd = ConnectTo(kRendezvousPort);
    ASSERT_TRUE(bobsEnd.valid());
    std::string header(256, '\0');
    header.replace(0, 4, "OFT2");
    header[4] = 1; // length 256
    header[7] = 1; // a prompt of a cookie nobody proposed
    header.replace(8, 8, "\x25\x25\x25\x25\x25\x25\x25\x26");
    ASSERT_TRUE(SendAll(bobsEnd.get(), header + "and the rest\n"));
    UniqueFd joined = AcceptWithin(alicesEnd.get(), kStep);
    ASSERT_TRUE(joined.valid()) << bob_.log();
    EXPECT_EQ(ReceiveUntil(joined.get(), "rest\n", kStep), header + "and the rest\n");
}

} // namespace
} // namespace qelchat
