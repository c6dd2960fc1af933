// One 10 MiB message sent on unchanged (action 3) by the SMTP proxy.
// Relay: a minimal SMTP client sends it through the built qelhost to
// Postfix's smtp-sink, against the same client straight to smtp-sink (both
// peers started here on free loopback ports and ended by their ids; the
// case is skipped when either program is missing). Two ways through
// qelhost: the first message into a qelhost started for it (each iteration
// starts one, untimed), and a warm one into a qelhost that already relayed
// a message; each against the same bytes straight to the same sink. A last
// case relays one 100 MiB message through a fresh qelhost and reports the
// qelhost's peak resident memory (VmHWM) as a multiple of the message. In
// process: the DATA road of the same message through a host answering from
// memory, against a memcpy of its bytes; argument 1 lets the read window
// grow in steps of 16 MiB instead of the default 64 KiB
// ("max-buffer-resize"), which costs nothing extra once the window's
// storage grows geometrically.
#include "QELproxy.h"
#include "QELsdk.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kSize = 10u << 20;
constexpr const char* kSink = "/usr/sbin/smtp-sink";

// About 10 MiB of text lines, none beginning with a dot, so the client
// sends it without stuffing.
const std::string& Message()
{
    static const std::string message = [] {
        std::string m = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: relay\r\n\r\n";
        for (int i = 0; m.size() < kSize; ++i)
            m += "line " + std::to_string(i) + " " + std::string(64, 'a' + i % 26) + "\r\n";
        return m;
    }();
    return message;
}

// ---- Peers ------------------------------------------------------------------

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u16>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A program in a process group of its own, output into a file; ended by
// its id (SIGTERM to its group, then SIGKILL) and reaped.
class Peer {
public:
    Peer(const std::vector<std::string>& argv, const std::string& output)
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0], &files, &attributes, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
    }
    ~Peer()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Polls (50 ms, at most 10 s) until `ready` holds.
template <class Ready>
bool WaitFor(Ready ready)
{
    for (int i = 0; i < 200; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A qelhost in front of the sink with a folder of its own; "" in `problem`
// when it serves.
struct Proxy {
    Proxy(int sinkPort, const std::string& extra = "")
    {
        std::string folder = (std::filesystem::temp_directory_path() / "qelbench.XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            problem = "no temporary folder";
            return;
        }
        dir = folder;
        port = FreePort();
        std::ofstream(dir + "/qelhost.conf")
            << "log-level = 2\nio-timeout = 120\n[listener smtp]\nservice = smtp\nlisten = 127.0.0.1:"
            << port << "\nserver = 127.0.0.1:" << sinkPort
            << "\nhost-name = bench.test\ntls-server = never\n" << extra;
        ::chmod((dir + "/qelhost.conf").c_str(), 0644);
        process = std::make_unique<Peer>(
            std::vector<std::string>{QEL_BENCH_QELHOST, "--config", dir + "/qelhost.conf"}, dir + "/qelhost.log");
        const bool ready =
            WaitFor([&] { return ReadFile(dir + "/qelhost.log").find("serving") != std::string::npos; });
        if (!process->started() || !ready)
            problem = "qelhost did not start: " + ReadFile(dir + "/qelhost.log");
    }
    ~Proxy()
    {
        process.reset();
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // The peak resident memory so far, in bytes (0 when unknown).
    size_t PeakBytes() const
    {
        std::istringstream status(ReadFile("/proc/" + std::to_string(process->pid()) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        }
        return 0;
    }

    std::string problem;
    std::string dir;
    int port = 0;
    std::unique_ptr<Peer> process;
};

// smtp-sink and a long-lived qelhost in front of it, started on first use;
// "" in `problem` when both serve.
struct RelayPeers {
    RelayPeers()
    {
        if (::access(kSink, X_OK) != 0 || ::access(QEL_BENCH_QELHOST, X_OK) != 0) {
            problem = std::string("needs ") + kSink + " and " + QEL_BENCH_QELHOST;
            return;
        }
        std::string folder = (std::filesystem::temp_directory_path() / "qelbench.XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            problem = "no temporary folder";
            return;
        }
        dir = folder;
        sinkPort = FreePort();
        std::vector<std::string> sinkArgs{kSink};
        if (::geteuid() == 0) // smtp-sink refuses to keep root
            sinkArgs.insert(sinkArgs.end(), {"-u", "nobody"});
        sinkArgs.insert(sinkArgs.end(), {"127.0.0.1:" + std::to_string(sinkPort), "100"});
        sink = std::make_unique<Peer>(sinkArgs, dir + "/sink.out");
        const bool sinkReady = WaitFor([&] {
            const int fd = Connect(sinkPort);
            ::close(fd);
            return fd >= 0;
        });
        if (!sink->started() || !sinkReady) {
            problem = "smtp-sink did not start: " + ReadFile(dir + "/sink.out");
            return;
        }
        proxy = std::make_unique<Proxy>(sinkPort);
        problem = proxy->problem;
    }
    ~RelayPeers()
    {
        proxy.reset();
        sink.reset();
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string problem;
    std::string dir;
    int sinkPort = 0;
    std::unique_ptr<Peer> sink;
    std::unique_ptr<Proxy> proxy;
};

RelayPeers& Peers()
{
    static RelayPeers peers;
    return peers;
}

// ---- A minimal SMTP client ----------------------------------------------------

class Client {
public:
    explicit Client(int port) : fd_(Connect(port)) {}
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The reply's last line (its code and text).
    std::string reply()
    {
        for (;;) {
            const size_t end = buffer_.find("\r\n");
            if (end == std::string::npos) {
                char chunk[4096];
                const ssize_t got = fd_ >= 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : -1;
                if (got <= 0)
                    return "closed";
                buffer_.append(chunk, static_cast<size_t>(got));
                continue;
            }
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            if (line.size() < 4 || line[3] != '-')
                return line;
        }
    }
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }
    // One message; the final reply to its data.
    std::string mail(const std::string& message)
    {
        reply();
        for (const char* command : {"EHLO client.test\r\n", "MAIL FROM:<alice@example.org>\r\n",
                                    "RCPT TO:<bob@example.org>\r\n", "DATA\r\n"}) {
            send(command);
            const std::string answer = reply();
            if (answer[0] != '2' && answer[0] != '3')
                return answer;
        }
        send(message);
        send(".\r\n");
        std::string final = reply();
        send("QUIT\r\n");
        reply();
        return final;
    }

private:
    int fd_;
    std::string buffer_;
};

bool Accepted(const std::string& final, benchmark::State& state)
{
    if (final.substr(0, 3) == "250")
        return true;
    state.SkipWithError(("message not accepted: " + final).c_str());
    return false;
}

// Straight to the sink, or through the long-lived qelhost after one
// message it relayed untimed.
void Relay(benchmark::State& state, bool throughProxy)
{
    RelayPeers& peers = Peers();
    if (!peers.problem.empty()) {
        state.SkipWithError(peers.problem.c_str());
        return;
    }
    const int port = throughProxy ? peers.proxy->port : peers.sinkPort;
    if (throughProxy && !Accepted(Client(port).mail(Message()), state))
        return;
    for (auto _ : state) {
        Client client(port);
        if (!Accepted(client.mail(Message()), state))
            return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}

void BM_SMTPRelayThroughQelhostWarm(benchmark::State& state)
{
    Relay(state, true);
}
BENCHMARK(BM_SMTPRelayThroughQelhostWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration's message is the first of a qelhost started (untimed) for
// it.
void BM_SMTPRelayThroughQelhostFirst(benchmark::State& state)
{
    RelayPeers& peers = Peers();
    if (!peers.problem.empty()) {
        state.SkipWithError(peers.problem.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<Proxy>(peers.sinkPort);
        if (!fresh->problem.empty()) {
            state.SkipWithError(fresh->problem.c_str());
            return;
        }
        state.ResumeTiming();
        Client client(fresh->port);
        const std::string final = client.mail(Message());
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
        if (!Accepted(final, state))
            return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}
BENCHMARK(BM_SMTPRelayThroughQelhostFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SMTPRelayStraightToSink(benchmark::State& state)
{
    Relay(state, false);
}
BENCHMARK(BM_SMTPRelayStraightToSink)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 100 MiB message through a fresh qelhost whose listener takes it; the
// counter "peak_per_message" is the qelhost's VmHWM over the message size.
void BM_SMTPRelay100MiBPeakMemory(benchmark::State& state)
{
    RelayPeers& peers = Peers();
    if (!peers.problem.empty()) {
        state.SkipWithError(peers.problem.c_str());
        return;
    }
    static const std::string large = [] {
        std::string m = "Subject: large\r\n\r\n";
        const std::string line = std::string(78, 'q') + "\r\n";
        while (m.size() < (100u << 20))
            m += line;
        return m;
    }();
    double ratio = 0;
    for (auto _ : state) {
        Proxy fresh(peers.sinkPort, "max-message-size = 209715200\n");
        if (!fresh.problem.empty()) {
            state.SkipWithError(fresh.problem.c_str());
            return;
        }
        Client client(fresh.port);
        if (!Accepted(client.mail(large), state))
            return;
        ratio = static_cast<double>(fresh.PeakBytes()) / static_cast<double>(large.size());
    }
    state.counters["peak_per_message"] = ratio;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large.size()));
}
BENCHMARK(BM_SMTPRelay100MiBPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- In process -----------------------------------------------------------------

// A host that serves the client's script from memory by offset and answers
// the server's side like a sink: it counts the message bytes and finds the
// end of data without keeping them.
class MemoryHost {
public:
    // What the client sends: one session with the message.
    static const std::string& Script()
    {
        static const std::string script =
            "EHLO client.test\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n" +
            Message() + ".\r\nQUIT\r\n";
        return script;
    }

    static QELError Handler(QELProxyEvent* event, void* user)
    {
        auto& host = *static_cast<MemoryHost*>(user);
        switch (event->type) {
        case kQELProxyEvent_Read: return host.read(*event);
        case kQELProxyEvent_Write: return host.write(*event);
        case kQELProxyEvent_Select:
            event->data.select.clientReadable = host.clientAt_ < host.client_.size() ? 1 : 0;
            event->data.select.serverReadable = host.serverAt_ < host.server_.size() ? 1 : 0;
            return 0;
        case kQELProxyEvent_ProcessMessage:
            event->data.processMessage.options.action = 3;
            return 0;
        default: return 0;
        }
    }

    size_t delivered() const { return delivered_; }
    bool accepted() const { return clientGot_.find("\r\n250 Requested mail action OK") != std::string::npos; }

private:
    QELError read(QELProxyEvent& event)
    {
        const bool client = event.data.read.direction == kQELProxyDirection_FromClient;
        const std::string& script = client ? client_ : server_;
        size_t& at = client ? clientAt_ : serverAt_;
        const size_t count = std::min<size_t>(script.size() - at, event.data.read.capacity);
        std::memcpy(event.data.read.buffer, script.data() + at, count);
        at += count;
        return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
    }

    QELError write(QELProxyEvent& event)
    {
        const bool client = event.data.write.direction == kQELProxyDirection_ToClient;
        for (u32 i = 0; i < event.data.write.bufferCount; ++i) {
            const auto* data = reinterpret_cast<const char*>(QELProxyPeekWriteEventBuffer(&event, i));
            const std::string_view bytes(data, QELProxyGetWriteEventBufferLength(&event, i));
            if (client)
                clientGot_.append(bytes);
            else
                toServer(bytes);
        }
        return 0;
    }

    // The server's side: one command per write, or message bytes after 354.
    void toServer(std::string_view bytes)
    {
        if (inData_) {
            delivered_ += bytes.size();
            // The last five bytes sent, across writes.
            tail_.append(bytes.substr(bytes.size() > 5 ? bytes.size() - 5 : 0));
            tail_.erase(0, tail_.size() > 5 ? tail_.size() - 5 : 0);
            if (tail_ == "\r\n.\r\n") {
                inData_ = false;
                server_ += "250 2.0.0 Ok\r\n";
            }
            return;
        }
        if (bytes.substr(0, 5) == "EHLO ")
            server_ += "250-sink.test\r\n250 8BITMIME\r\n";
        else if (bytes == "DATA\r\n") {
            server_ += "354 go ahead\r\n";
            inData_ = true;
            tail_.clear();
        } else if (bytes == "QUIT\r\n")
            server_ += "221 bye\r\n";
        else
            server_ += "250 ok\r\n";
    }

    const std::string& client_ = Script();
    std::string server_ = "220 sink.test ESMTP\r\n";
    size_t clientAt_ = 0;
    size_t serverAt_ = 0;
    std::string clientGot_;
    bool inData_ = false;
    std::string tail_;
    size_t delivered_ = 0;
};

// Argument 1: the client window grows in steps of up to 16 MiB instead of
// the default 64 KiB ("max-buffer-resize"), which shows what the window's
// growth costs.
void BM_SMTPDataInProcess(benchmark::State& state)
{
    QELContext* sdk = nullptr;
    if (QELProxyLibInit() != 0 || QELNewContext(kQELAPIVersion, &sdk) != 0) {
        state.SkipWithError("no library or SDK context");
        return;
    }
    QELProxyLibSetEsotericOptions(state.range(0) == 1 ? "max-buffer-resize=16777216;" : "max-buffer-resize=65536;");
    for (auto _ : state) {
        MemoryHost host;
        QELProxyContextRef context = nullptr;
        if (QELProxyNewContext(sdk, kQELProxyService_SMTP, &MemoryHost::Handler, &host, &context) != 0) {
            state.SkipWithError("no SMTP context");
            break;
        }
        QELProxyMailSetHostNameOption(context, "proxy.test");
        QELProxyFilterStream(context);
        QELProxyFreeContext(context);
        if (!host.accepted() || host.delivered() < Message().size()) {
            state.SkipWithError("the message did not go through");
            break;
        }
    }
    QELFreeContext(sdk);
    QELProxyLibSetEsotericOptions("max-buffer-resize=65536;");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}
BENCHMARK(BM_SMTPDataInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemcpyMessage(benchmark::State& state)
{
    std::string copy(Message().size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), Message().data(), Message().size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Message().size()));
}
BENCHMARK(BM_MemcpyMessage)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_SMTPRelayThroughQelhostFirst/iterations:5/real_time",
                                "BM_SMTPRelayStraightToSink/real_time"},
                               {"BM_SMTPRelayThroughQelhostWarm/real_time", "BM_SMTPRelayStraightToSink/real_time"},
                               {"BM_SMTPDataInProcess/0", "BM_MemcpyMessage"},
                               {"BM_SMTPDataInProcess/1", "BM_MemcpyMessage"})
