// The IMAP relay of large messages: a 10 MiB APPEND by the same client
// through qelhost's IMAP listener and straight to Dovecot in the same run,
// each a fresh connection (LOGIN, APPEND behind the server's continuation,
// LOGOUT) per iteration, at the default tuning. Cases are registered per
// listener kind. Dovecot and qelhost (log level 2) are started here through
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

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_AppendThroughObjectProxy/iterations:5/real_time",
                                "BM_AppendDirect/iterations:5/real_time"})
