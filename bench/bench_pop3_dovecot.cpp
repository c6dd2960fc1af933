// RETR of one 10 MiB plain message from Dovecot, each a fresh connection
// (login, RETR, QUIT) per iteration, against straight from Dovecot in the
// same run: the first RETR into a qelhost started (untimed) for it, a warm
// RETR into a qelhost that already downloaded the message once, both on
// listeners whose `[incoming]` says dont-cache so every connection
// downloads again, and the cached RETR of a warm cache against the warm
// download. Dovecot and qelhost (log level 2: "serving" is a standard
// line) are started here through the integration kit on free loopback
// ports and ended by their ids; without dovecot or openssl the cases are
// skipped. A last case retrieves one OpenPGP/MIME message of about 100 MiB,
// encrypted to Alice, through a fresh qelhost that decrypts it, and reports
// the qelhost's peak resident memory (VmHWM) as a multiple of the message.
#include "QELsdk.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "integration/kit/kit.h"
#include "integration/pop3_dovecot.h"

namespace {

using namespace qelkit;
using pop3peers::ProxyRun;

constexpr size_t kSize = 10u << 20;

// About 10 MiB of text lines, none beginning with a dot.
std::string Message()
{
    std::string m = "From: alice@example.org\nTo: bob@example.org\nSubject: bench\n\n";
    for (int i = 0; m.size() < kSize; ++i)
        m += "line " + std::to_string(i) + " " + std::string(64, 'a' + i % 26) + "\n";
    return m;
}

// Dovecot with the message and two qelhost instances in front of it, made
// on first use and ended at exit.
struct Peers {
    Peers()
    {
        if (!qeltest::HaveProgram("dovecot") || !qeltest::HaveProgram("openssl") ||
            !ca.ok()) {
            std::fprintf(stderr, "no dovecot or openssl: %s\n", ca.error().c_str());
            return;
        }
        dovecot = std::make_unique<Dovecot>(dir, cert);
        dovecot->Deliver("1000000001.a", Message());
        if (!Ready(dovecot->process().waitForPort(dovecot->port())))
            return;
        uncached = std::make_unique<ProxyRun>(dir, ca, cert, dovecot->port(), "never", "never",
                                              "2", Settings{},
                                              "[incoming]\ndont-cache = yes\n");
        if (!Ready(uncached->host->waitServing()))
            return;
        // A second qelhost of its own folder: one policy file per folder.
        cached = std::make_unique<ProxyRun>(cachedDir, ca, cert, dovecot->port(), "never",
                                            "never", "2");
        ready = Ready(cached->host->waitServing());
    }
    // Says why a peer is not ready (the kit's message holds its output).
    static bool Ready(const ::testing::AssertionResult& result)
    {
        if (!result)
            std::fprintf(stderr, "%s\n", result.message());
        return static_cast<bool>(result);
    }
    qeltest::TempDir dir;
    qeltest::TempDir cachedDir;
    TestCA ca{dir.Path(), "bench"};
    CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
    std::unique_ptr<ProxyRun> uncached;
    std::unique_ptr<ProxyRun> cached;
    bool ready = false;
};

Peers& ThePeers()
{
    static Peers peers;
    return peers;
}

// A multi-line reply to its end marker; the marker is looked for only in
// what each read added, so the read stays linear in the message.
std::string ReceiveMessage(int fd)
{
    std::string received;
    char chunk[1 << 16];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 60000) <= 0)
            return {};
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return {};
        const size_t from = received.size() < 4 ? 0 : received.size() - 4;
        received.append(chunk, static_cast<size_t>(got));
        if (received.find("\r\n.\r\n", from) != std::string::npos)
            return received;
    }
}

// One connection: login, RETR 1 read to its end marker, QUIT. The bytes
// received, or 0 on any failure.
size_t RetrieveOnce(int port)
{
    UniqueFd fd = ConnectTo(port);
    if (!fd.valid())
        return 0;
    if (ReceiveUntil(fd.get(), "\r\n", 10s).rfind("+OK", 0) != 0)
        return 0;
    for (const std::string& command : {"USER " + Dovecot::kUser + "\r\n",
                                      "PASS " + Dovecot::kPassword + "\r\n"}) {
        if (!SendAll(fd.get(), command) ||
            ReceiveUntil(fd.get(), "\r\n", 10s).rfind("+OK", 0) != 0)
            return 0;
    }
    if (!SendAll(fd.get(), "RETR 1\r\n"))
        return 0;
    const std::string message = ReceiveMessage(fd.get());
    if (message.rfind("+OK", 0) != 0 || message.size() < kSize)
        return 0;
    SendAll(fd.get(), "QUIT\r\n");
    ReceiveUntil(fd.get(), "\r\n", 10s);
    return message.size();
}

void Run(benchmark::State& state, int port)
{
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t got = RetrieveOnce(port);
        if (got == 0) {
            state.SkipWithError("RETR failed");
            return;
        }
        bytes += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RetrDirect(benchmark::State& state)
{
    Peers& peers = ThePeers();
    if (!peers.ready) {
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    Run(state, peers.dovecot->port());
}
BENCHMARK(BM_RetrDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration's RETR is the first of a qelhost started for it.
void BM_RetrThroughProxyFirst(benchmark::State& state)
{
    Peers& peers = ThePeers();
    if (!peers.ready) {
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qeltest::TempDir dir;
        auto fresh = std::make_unique<ProxyRun>(dir, peers.ca, peers.cert, peers.dovecot->port(),
                                                "never", "never", "2", Settings{},
                                                "[incoming]\ndont-cache = yes\n");
        if (!Peers::Ready(fresh->host->waitServing())) {
            state.SkipWithError("qelhost did not start");
            return;
        }
        state.ResumeTiming();
        const size_t got = RetrieveOnce(fresh->port);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
        if (got == 0) {
            state.SkipWithError("RETR failed");
            return;
        }
        bytes += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RetrThroughProxyFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A qelhost that downloaded the message once already downloads it again.
void BM_RetrThroughProxyWarm(benchmark::State& state)
{
    Peers& peers = ThePeers();
    if (!peers.ready || RetrieveOnce(peers.uncached->port) == 0) {
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    Run(state, peers.uncached->port);
}
BENCHMARK(BM_RetrThroughProxyWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RetrThroughProxyCached(benchmark::State& state)
{
    Peers& peers = ThePeers();
    if (!peers.ready || RetrieveOnce(peers.cached->port) == 0) { // fills the cache
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    Run(state, peers.cached->port);
}
BENCHMARK(BM_RetrThroughProxyCached)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// About 100 MiB of OpenPGP/MIME, its entity encrypted to Alice's key by the
// crypto layer; empty when the key or the encryption fails.
std::string LargeEncryptedMessage()
{
    const std::string key = ReadText(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.pub.asc");
    QELKeyDB* db = nullptr;
    if (QELImport(qelbench::Context(), &db, QELOInputBuffer(key.data(), static_cast<u32>(key.size())),
                  QELOInputFormat(1), QELOLastOption) != 0)
        return {};
    // Armor takes four bytes for three, plus the line ends.
    std::string entity = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string line = "One hundred mebibytes of text for the recipient, line after line.\r\n";
    while (entity.size() < (size_t{73} << 20))
        entity += line;
    void* out = nullptr;
    u32 length = 0;
    const QELError error =
        QELEncode(qelbench::Context(), QELOInputBuffer(entity.data(), static_cast<u32>(entity.size())),
                  QELOEncryptToKeyDBObj(qelbench::FirstKey(db)), QELOArmorOutput(1),
                  QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
    QELFreeKeyDB(db);
    if (error != 0)
        return {};
    std::string armored;
    armored.reserve(length);
    for (const char* c = static_cast<const char*>(out); c != static_cast<const char*>(out) + length; ++c) {
        if (*c != '\r')
            armored += *c;  // the maildir holds LF line ends
    }
    QELFreeData(out);
    return "From: bob@example.com\nTo: alice@example.com\nSubject: large\nMIME-Version: 1.0\n"
           "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\n\n"
           "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n\n"
           "--enc\nContent-Type: application/octet-stream\n\n" +
           armored + "\n--enc--\n";
}

u64 PeakBytes(pid_t pid)
{
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// One RETR of the large message through a fresh qelhost holding Alice's
// secret key; "peak_per_message" is its VmHWM over the message's size.
void BM_RetrDecrypt100MiBPeakMemory(benchmark::State& state)
{
    if (!qeltest::HaveProgram("dovecot") || !qeltest::HaveProgram("openssl")) {
        state.SkipWithError("dovecot or openssl not available");
        return;
    }
    const std::string message = LargeEncryptedMessage();
    if (message.empty()) {
        state.SkipWithError("the message could not be encrypted");
        return;
    }
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "bench"};
    CertFiles cert = ca.issue("server");
    Dovecot dovecot(dir, cert);
    dovecot.Deliver("1000000001.a", message);
    if (!Peers::Ready(dovecot.process().waitForPort(dovecot.port()))) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    // qelhost reads secret keys only from files no one else may read.
    const std::string keys = dir.File("alice.sec.asc");
    WriteFile(keys, ReadText(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc"), 0600);
    double ratio = 0;
    for (auto _ : state) {
        qeltest::TempDir hostDir;
        ProxyRun fresh(hostDir, ca, cert, dovecot.port(), "never", "never", "2",
                       {{"max-message-size", "419430400"}},
                       "[keys]\nopenpgp = " + keys + "\n[incoming]\ndont-cache = yes\ndecrypt = yes\n");
        if (!Peers::Ready(fresh.host->waitServing())) {
            state.SkipWithError("qelhost did not start");
            return;
        }
        if (RetrieveOnce(fresh.port) == 0) {
            state.SkipWithError("RETR failed");
            return;
        }
        ratio = static_cast<double>(PeakBytes(fresh.host->pid())) / static_cast<double>(message.size());
    }
    state.counters["message_MiB"] = static_cast<double>(message.size()) / (1 << 20);
    state.counters["peak_per_message"] = ratio;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_RetrDecrypt100MiBPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS(
    {"BM_RetrThroughProxyFirst/iterations:5/real_time", "BM_RetrDirect/real_time"},
    {"BM_RetrThroughProxyWarm/real_time", "BM_RetrDirect/real_time"},
    {"BM_RetrThroughProxyCached/real_time", "BM_RetrThroughProxyWarm/real_time"})
