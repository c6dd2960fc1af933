// The IMAP relay of large messages: a 10 MiB APPEND by the same client
// through qelhost's IMAP listener and straight to Dovecot in the same run,
// each a fresh connection (LOGIN, APPEND behind the server's continuation,
// LOGOUT) per iteration, at the default tuning. Cases are registered per
// listener kind. The classic proxy's FETCH cases read a mailbox of 1000
// small plain messages and the 10 MiB one: FETCH 1:1000 (FLAGS
// RFC822.SIZE), which the proxy cuts into clumps and searches first on
// every fresh connection, and BODY.PEEK[] of the large message. Dovecot and qelhost (log level 2) are started here through
// the integration kit on free loopback ports and ended by their ids;
// without dovecot or openssl the cases are skipped.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

constexpr size_t kSize = 10u << 20;
constexpr int kSmall = 1000;

std::string Message()
{
    std::string m = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: bench\r\n\r\n";
    for (int i = 0; m.size() < kSize; ++i)
        m += "line " + std::to_string(i) + " " + std::string(64, 'a' + i % 26) + "\r\n";
    return m;
}

struct Peers {
    Peers()
    {
        if (!qeltest::HaveProgram("dovecot") || !qeltest::HaveProgram("openssl") ||
            !ca.ok()) {
            std::fprintf(stderr, "no dovecot or openssl: %s\n", ca.error().c_str());
            return;
        }
        dovecot = std::make_unique<Dovecot>(dir, cert);
        if (!Ready(dovecot->waitReady()))
            return;
        config.global("log-level", "2");
        objectPort = config.listener(
            "imap", {{"service", "imap"},
                     {"proxy", "object"},
                     {"server", "127.0.0.1:" + std::to_string(dovecot->imapPort())},
                     {"tls-server", "never"},
                     {"tls-client", "never"}});
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
        classicPort = config.listener(
            "classic", {{"service", "imap"},
                        {"proxy", "classic"},
                        {"server", "127.0.0.1:" + std::to_string(dovecot->imapPort())},
                        {"tls-server", "never"},
                        {"tls-client", "never"}});
        for (int n = 0; n < kSmall; ++n)
            dovecot->Deliver(std::to_string(1000000000 + n) + ".s",
                             "Subject: small " + std::to_string(n) + "\n\nbody\n");
        dovecot->Deliver(std::to_string(1000000000 + kSmall) + ".l", message);
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ready = Ready(host->waitServing());
    }
    static bool Ready(const ::testing::AssertionResult& result)
    {
        if (!result)
            std::fprintf(stderr, "%s\n", result.message());
        return static_cast<bool>(result);
    }
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "bench"};
    CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
    QelhostConfig config{dir.Path()};
    int objectPort = 0;
    int classicPort = 0;
    std::unique_ptr<QelhostProcess> host;
    bool ready = false;
    const std::string message = Message();
};

Peers& ThePeers()
{
    static Peers peers;
    return peers;
}

bool Command(int fd, const std::string& line, const std::string& expect)
{
    return SendAll(fd, line) && ReceiveUntil(fd, expect, 60s).find(expect) != std::string::npos;
}

// One connection: LOGIN, APPEND of the message, LOGOUT; false on any failure.
bool AppendOnce(int port, const std::string& message)
{
    UniqueFd fd = ConnectTo(port);
    if (!fd.valid() || ReceiveUntil(fd.get(), "\r\n", 10s).rfind("* OK", 0) != 0)
        return false;
    if (!Command(fd.get(), "a LOGIN " + Dovecot::kUser + " " + Dovecot::kPassword + "\r\n",
                 "a OK"))
        return false;
    if (!Command(fd.get(), "b APPEND INBOX {" + std::to_string(message.size()) + "}\r\n",
                 "+ "))
        return false;
    if (!SendAll(fd.get(), message) || !Command(fd.get(), "\r\n", "b OK"))
        return false;
    Command(fd.get(), "c LOGOUT\r\n", "c OK");
    return true;
}

// One connection: LOGIN, SELECT INBOX, the FETCH read to its tagged OK,
// LOGOUT; false on any failure.
bool FetchOnce(int port, const std::string& fetch)
{
    UniqueFd fd = ConnectTo(port);
    if (!fd.valid() || ReceiveUntil(fd.get(), "\r\n", 10s).rfind("* OK", 0) != 0)
        return false;
    if (!Command(fd.get(), "a LOGIN " + Dovecot::kUser + " " + Dovecot::kPassword + "\r\n",
                 "a OK") ||
        !Command(fd.get(), "s SELECT INBOX\r\n", "s OK") ||
        !Command(fd.get(), "f " + fetch + "\r\n", "\r\nf OK"))
        return false;
    Command(fd.get(), "c LOGOUT\r\n", "c OK");
    return true;
}

void RunFetch(benchmark::State& state, bool direct, const std::string& fetch)
{
    Peers& peers = ThePeers();
    if (!peers.ready) {
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    const int port = direct ? peers.dovecot->imapPort() : peers.classicPort;
    for (auto _ : state) {
        if (!FetchOnce(port, fetch)) {
            state.SkipWithError("FETCH failed");
            return;
        }
    }
}

const std::string kFlagsAndSizes = "FETCH 1:1000 (FLAGS RFC822.SIZE)";
const std::string kLargeBody = "FETCH 1001 BODY.PEEK[]";

void BM_FetchFlagsAndSizesDirect(benchmark::State& state)
{
    RunFetch(state, true, kFlagsAndSizes);
}
BENCHMARK(BM_FetchFlagsAndSizesDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Listener kind "classic".
void BM_FetchFlagsAndSizesThroughClassicProxy(benchmark::State& state)
{
    RunFetch(state, false, kFlagsAndSizes);
}
BENCHMARK(BM_FetchFlagsAndSizesThroughClassicProxy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_FetchLargeBodyDirect(benchmark::State& state)
{
    RunFetch(state, true, kLargeBody);
}
BENCHMARK(BM_FetchLargeBodyDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchLargeBodyThroughClassicProxy(benchmark::State& state)
{
    RunFetch(state, false, kLargeBody);
}
BENCHMARK(BM_FetchLargeBodyThroughClassicProxy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void Run(benchmark::State& state, bool direct)
{
    Peers& peers = ThePeers();
    if (!peers.ready) {
        state.SkipWithError("dovecot, openssl or qelhost not available");
        return;
    }
    const int port = direct ? peers.dovecot->imapPort() : peers.objectPort;
    size_t bytes = 0;
    for (auto _ : state) {
        if (!AppendOnce(port, peers.message)) {
            state.SkipWithError("APPEND failed");
            return;
        }
        bytes += peers.message.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_AppendDirect(benchmark::State& state)
{
    Run(state, true);
}
BENCHMARK(BM_AppendDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Listener kind "object": the object-based proxy's plain APPEND relay.
void BM_AppendThroughObjectProxy(benchmark::State& state)
{
    Run(state, false);
}
BENCHMARK(BM_AppendThroughObjectProxy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS(
    {"BM_AppendThroughObjectProxy/iterations:5/real_time", "BM_AppendDirect/iterations:5/real_time"},
    {"BM_FetchFlagsAndSizesThroughClassicProxy/iterations:5/real_time",
     "BM_FetchFlagsAndSizesDirect/iterations:5/real_time"},
    {"BM_FetchLargeBodyThroughClassicProxy/iterations:5/real_time",
     "BM_FetchLargeBodyDirect/iterations:5/real_time"})
