// Peer connections over real sockets: a file from a buddy who does not run
// the product. The buddy's scripted client listens, the user's scripted
// client connects to it through qelhost's door, with the recording relay
// between qelhost and the buddy; the proxy passes the stream on and qelhost
// relays it, so the file arrives intact and the relay saw it in clear.
// Every wait has a deadline; every process is ended by its id.
#include <gtest/gtest.h>

#include <regex>

#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

const std::string kScript = std::string(QEL_OSCAR_SCRIPTS) + "/oscar_direct.py";
const std::string kCookie = "5145c2a0d1e2f300";

// `size` bytes of a pattern whose first u16 is no short frame length.
std::string FileOfSize(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return data;
}

// The port a listening oscar_direct.py printed.
int ListeningPort(const PeerProcess& peer)
{
    std::smatch found;
    const std::string output = peer.output();
    return std::regex_search(output, found, std::regex("LISTENING (\\d+)")) ? std::stoi(found[1])
                                                                             : 0;
}

TEST(OscarDirectInterop, AFileFromABuddyWithoutTheProductArrivesUnprotected)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    qeltest::TempDir dir;
    QelhostConfig config(dir.Path());
    config.global("io-timeout", "10");
    const int door = config.listener("door", {{"service", "oscar"}});
    QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());

    // 1 and 5: shorter than the first read of a stream the proxy does not
    // know; the proxy stops after the header, so they pass too.
    for (const size_t size :
         {size_t{1}, size_t{5}, size_t{0x20005}, size_t{0x40003}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string name = std::to_string(size);
        const std::string data = FileOfSize(size);
        WriteFile(dir.File(name + ".sent"), data, 0644);
        PeerProcess buddy({qeltest::kPython, kScript, "listen", "--cookie", kCookie,
                           "--send-file", dir.File(name + ".sent"), "--journal",
                           dir.File(name + ".buddy.jsonl")},
                          dir.File(name + ".buddy.out"));
        ASSERT_TRUE(buddy.waitForOutput("LISTENING"));
        RecordingRelay relay(ListeningPort(buddy));
        PeerProcess user({qeltest::kPython, kScript, "connect", "--socks-port",
                          std::to_string(door), "--to", "127.0.0.1:" + std::to_string(relay.port()),
                          "--cookie", kCookie, "--receive-file", dir.File(name + ".received"),
                          "--journal", dir.File(name + ".user.jsonl")},
                         dir.File(name + ".user.out"));
        EXPECT_EQ(user.waitExit(30000ms), 0) << ReadFile(dir.File(name + ".user.jsonl"));
        EXPECT_EQ(buddy.waitExit(10000ms), 0) << ReadFile(dir.File(name + ".buddy.jsonl"));
        EXPECT_TRUE(ReadFile(dir.File(name + ".received")) == data) << "the file differs";
        EXPECT_EQ(relay.connections(), 1);
        EXPECT_NE(relay.backward().find(data), std::string::npos) << "sent in clear";
    }
    const std::string log = ReadFile(dir.File("qelhost.log"));
    EXPECT_NE(log.find("relaying the rest unchanged"), std::string::npos) << log;
    host.stop();
}

} // namespace
