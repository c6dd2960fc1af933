// 256 MiB of file data through qelhost's OSCAR door as the data of a peer
// connection that has no record: a file-transfer header whose cookie no
// proposal made, then the bytes. The proxy passes the stream on and stops
// (result 2), and qelhost relays the rest unchanged; against a direct
// loopback TCP copy of the same bytes in the same run. qelhost is started
// through the integration kit on a free loopback port and ended by its id;
// a sink thread of this program reads every byte and answers one byte, so
// each iteration times the whole transfer. The proxy's protected path is
// measured in process by the file-transfer benchmark of the library.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "QELtypes.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

constexpr size_t kFileSize = 256u << 20;
constexpr size_t kChunk = 1u << 20;
constexpr size_t kHeaderSize = 256;

// A file-transfer header (type 0x0101, a cookie of no proposal) for one
// file of kFileSize bytes.
std::string Header()
{
    std::string header(kHeaderSize, '\0');
    auto put16 = [&](size_t at, u16 value) {
        header[at] = static_cast<char>(value >> 8);
        header[at + 1] = static_cast<char>(value);
    };
    auto put32 = [&](size_t at, u32 value) {
        put16(at, static_cast<u16>(value >> 16));
        put16(at + 2, static_cast<u16>(value));
    };
    header.replace(0, 4, "OFT2");
    put16(4, kHeaderSize);
    put16(6, 0x0101);
    header.replace(8, 8, "\x51\x45\x4c\x62\x65\x6e\x63\x68"); // no proposal made it
    put16(20, 1);  // file count
    put16(22, 1);  // files left
    put16(24, 1);  // part count
    put16(26, 1);  // parts left
    put32(28, kFileSize);
    put32(32, kFileSize);
    header.replace(192, 9, "bench.bin");
    return header;
}

// Reads `expected` bytes, answers one byte, closes.
void Sink(int listener, size_t expected, bool& complete)
{
    UniqueFd fd = AcceptWithin(listener, 10s);
    std::vector<char> buffer(kChunk);
    size_t received = 0;
    while (fd.valid() && received < expected) {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 30000) <= 0)
            break;
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        received += static_cast<size_t>(got);
    }
    complete = received == expected;
    if (fd.valid())
        SendAll(fd.get(), "K");
}

// Sends the header (when given) and the file, then waits for the sink's
// byte, which comes back the same way.
bool Send(int fd, const std::string& header)
{
    static const std::string chunk(kChunk, '\xAB'); // not a frame the proxy knows
    if (!header.empty() && !SendAll(fd, header))
        return false;
    for (size_t sent = 0; sent < kFileSize; sent += kChunk)
        if (!SendAll(fd, chunk))
            return false;
    return ReceiveUntil(fd, "K", 30s) == "K";
}

// The SOCKS5 handshake toward 127.0.0.1:port.
bool OpenDoor(int fd, int port)
{
    const char request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8),
                            static_cast<char>(port & 0xFF)};
    if (!SendAll(fd, std::string_view("\x05\x01\x00", 3)) ||
        ReceiveUntil(fd, std::string_view("\x05\x00", 2), 10s) != std::string("\x05\x00", 2) ||
        !SendAll(fd, std::string_view(request, sizeof request)))
        return false;
    std::string reply;
    char byte = 0;
    while (reply.size() < 10 && ::recv(fd, &byte, 1, 0) == 1)
        reply += byte;
    return reply.size() == 10 && reply[1] == 0;
}

struct Peers {
    Peers()
    {
        QelhostConfig config(dir.Path());
        config.global("io-timeout", "30");
        config.global("log-level", "2");
        door = config.listener("door", {{"service", "oscar"}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
        const ::testing::AssertionResult serving = host->waitServing();
        if (!serving)
            std::fprintf(stderr, "%s\n", serving.message());
        ready = static_cast<bool>(serving);
        sink = ListenOn(0, &sinkPort);
    }
    qeltest::TempDir dir;
    std::unique_ptr<QelhostProcess> host;
    int door = 0;
    UniqueFd sink;
    int sinkPort = 0;
    bool ready = false;
};

Peers& ThePeers()
{
    static Peers peers;
    return peers;
}

void Run(benchmark::State& state, bool throughQelhost)
{
    Peers& peers = ThePeers();
    if (!peers.ready) {
        state.SkipWithError("qelhost did not start");
        return;
    }
    const std::string header = Header();
    for (auto _ : state) {
        bool complete = false;
        const size_t expected = kFileSize + (throughQelhost ? header.size() : 0);
        std::thread sink(Sink, peers.sink.get(), expected, std::ref(complete));
        UniqueFd fd = ConnectTo(throughQelhost ? peers.door : peers.sinkPort);
        const bool sent = fd.valid() &&
                          (!throughQelhost || OpenDoor(fd.get(), peers.sinkPort)) &&
                          Send(fd.get(), throughQelhost ? header : std::string());
        fd.reset();
        sink.join();
        if (!sent || !complete) {
            state.SkipWithError("the transfer did not complete");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_FileThroughQelhost(benchmark::State& state)
{
    Run(state, true);
}
BENCHMARK(BM_FileThroughQelhost)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileDirectCopy(benchmark::State& state)
{
    Run(state, false);
}
BENCHMARK(BM_FileDirectCopy)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_FileThroughQelhost/iterations:4/real_time",
                                "BM_FileDirectCopy/iterations:4/real_time"})
