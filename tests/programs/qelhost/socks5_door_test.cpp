// The OSCAR listener's SOCKS5 door, driven by a Python client against a
// running qelhost: the methods, commands and address types it takes and
// refuses, connect failures, a handshake that stalls, and bytes sent right
// after the request. Then SIGHUP re-reading the IM settings, and the
// rendezvous port of [im].
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

const std::string kProbe = std::string(QEL_OSCAR_SCRIPTS) + "/socks_probe.py";

std::string Hex(std::string_view bytes)
{
    std::string out;
    char digits[3];
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

std::string PortHex(int port)
{
    return Hex(std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)});
}

struct DoorCase {
    const char* name;
    std::string greeting;
    std::string request; // hex; "-" for none
    bool reachesDestination;
    std::vector<std::string> output; // lines the probe prints, in order
};

// A qelhost with one door (io-timeout 1 s, so a stalled handshake ends soon).
struct Door {
    Door()
    {
        QelhostConfig config(dir.Path());
        config.global("io-timeout", "1");
        port = config.listener("door", {{"service", "oscar"}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    qeltest::TempDir dir;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

// The destination's side of a case: reads the payload, answers, closes.
std::string Serve(int listener, std::string_view expected)
{
    UniqueFd accepted = AcceptWithin(listener, 5000ms);
    if (!accepted.valid())
        return "<no connection>";
    const std::string got = ReceiveUntil(accepted.get(), expected, 5000ms);
    SendAll(accepted.get(), "PONG\n");
    return got;
}

TEST(Socks5DoorInterop, TableOfHandshakes)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    Door door;
    ASSERT_TRUE(door.host->waitServing());
    int destinationPort = 0;
    UniqueFd destination = ListenOn(0, &destinationPort);
    const std::string port = PortHex(destinationPort);
    const std::string closedPort = PortHex(FreePort());
    // Not an OSCAR stream (its first u16 is above 55): the proxy passes it on
    // and qelhost relays the rest, so the destination sees every byte.
    const std::string payload = "GET /line\n";
    const std::string pong = "received " + Hex("PONG\n");
    const std::vector<DoorCase> cases = {
        {"IPv4", "050100", "050100017f000001" + port, true, {"method 00", "reply 00", pong, "closed"}},
        {"DomainName", "05020200", "0501000309" + Hex("localhost") + port, true,
         {"method 00", "reply 00", pong, "closed"}},
        {"OtherMethodsOnly", "05020102", "-", false, {"method ff", "received -", "closed"}},
        {"Bind", "050100", "050200017f000001" + port, false, {"method 00", "reply 07", "closed"}},
        {"UdpAssociate", "050100", "050300017f000001" + port, false,
         {"method 00", "reply 07", "closed"}},
        {"IPv6", "050100", "05010004" + std::string(30, '0') + "01" + port, false,
         {"method 00", "reply 08", "closed"}},
        {"ClosedPort", "050100", "050100017f000001" + closedPort, false,
         {"method 00", "reply 05", "closed"}},
        {"StallsInTheRequest", "050100", "0501", false, {"method 00", "reply none", "closed"}},
    };
    for (const DoorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = door.dir.File(std::string(c.name) + ".out");
        const auto start = std::chrono::steady_clock::now();
        PeerProcess probe({qeltest::kPython, kProbe, std::to_string(door.port), c.greeting,
                           c.request, c.reachesDestination ? Hex(payload) : "-"},
                          output);
        ASSERT_TRUE(probe.started());
        if (c.reachesDestination) {
            EXPECT_EQ(Serve(destination.get(), payload), payload);
        }
        EXPECT_EQ(probe.waitExit(10000ms), 0) << probe.output();
        const std::string printed = probe.output();
        size_t at = 0;
        for (const std::string& line : c.output) {
            const size_t found = printed.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in:\n" << printed;
            at = found == std::string::npos ? at : found + line.size();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms) << "every refusal closes soon";
    }
    if (HasFailure())
        ADD_FAILURE() << ReadFile(door.dir.File("qelhost.log"));
}

TEST(ImSettingsReload, SIGHUPSwapsInTheNewSettingsOrKeepsTheOld)
{
    qeltest::TempDir dir;
    QelhostConfig config(dir.Path());
    config.listener("door", {{"service", "oscar"}});
    config.section("[im]\nflags = 0x3F1\n");
    const std::string file = config.write();
    const std::string log = dir.File("qelhost.log");
    QelhostProcess host(file, log);
    ASSERT_TRUE(host.waitServing());

    // The peer-key rules come with them.
    WriteFile(file,
              ReadFile(file).replace(ReadFile(file).find("0x3F1"), 5,
                                     "0x1\nallow-key-change = bob, carol\n[im-peer dave]\nkey = " +
                                         std::string(40, 'D')),
              0644);
    host.signal(SIGHUP);
    EXPECT_TRUE(host.waitForOutput("SIGHUP: [im] and [im-user] re-read: flags 0x1, 0 screen names"));
    EXPECT_TRUE(host.waitForOutput("[im-peer]: 1 preset keys, 2 peers may change keys"));

    // A file with an error keeps what holds.
    WriteFile(file, ReadFile(file) + "[im-user broken]\n", 0644);
    host.signal(SIGHUP);
    EXPECT_TRUE(host.waitForOutput("SIGHUP: the [im] settings stay as they were"));
    host.stop();
}

} // namespace

namespace {

using namespace qelkit;

// The rendezvous port belongs to one process: a second qelhost that asks for
// it does not start. A connection there before any rendezvous was reported
// is closed.
TEST(RendezvousPort, ListensOnLoopbackAndRefusesToStartWhenTaken)
{
    qeltest::TempDir dir;
    const int port = FreePort();
    QelhostConfig config(dir.Path());
    config.listener("door", {{"service", "oscar"}});
    config.section("[im]\nrendezvous-port = " + std::to_string(port) + "\n");
    const std::string file = config.write();
    QelhostProcess host(file, dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());
    EXPECT_TRUE(host.waitForOutput("rendezvous port listens on 127.0.0.1:" + std::to_string(port)));

    UniqueFd early = ConnectTo(port);
    ASSERT_TRUE(early.valid());
    EXPECT_TRUE(ClosedWithin(early.get(), 5000ms));
    EXPECT_TRUE(host.waitForOutput("no rendezvous address was reported"));

    qeltest::TempDir other;
    QelhostConfig second(other.Path());
    second.listener("door", {{"service", "oscar"}});
    second.section("[im]\nrendezvous-port = " + std::to_string(port) + "\n");
    QelhostProcess refused(second.write(), other.File("qelhost.log"));
    EXPECT_EQ(refused.waitExit(10000ms), 1);
    EXPECT_NE(refused.output().find("rendezvous-port: cannot listen on 127.0.0.1:" +
                                    std::to_string(port)),
              std::string::npos)
        << refused.output();
    host.stop();
}

} // namespace
