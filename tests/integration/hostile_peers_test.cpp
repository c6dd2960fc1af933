// Hostile and slow peers through qelhost over loopback: servers that never
// end a reply line, clients that never end a command line or trickle bytes,
// a slow server inside RETR; slow clients that fill max-connections; and the
// refusal a connection beyond max-connections reads (Python's smtplib and
// poplib, the OSCAR door's SOCKS5 reply). The fake servers and clients are
// written here; every step has a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "integration/kit/kit.h"

namespace {

using qelkit::UniqueFd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kIoTimeoutSeconds = 2;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server of the test's own: each accepted connection runs `serve` on a
// thread of its own; the destructor shuts every socket down and joins.
class FakeServer {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;

    explicit FakeServer(Serve serve) : serve_(std::move(serve))
    {
        listener_ = qelkit::ListenOn(0, &port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (UniqueFd& fd : sockets_)
                ::shutdown(fd.get(), SHUT_RDWR);
        }
        for (std::thread& thread : threads_)
            thread.join();
    }
    int port() const { return port_; }

private:
    void acceptLoop()
    {
        while (!stop_) {
            UniqueFd fd = qelkit::AcceptWithin(listener_.get(), 100ms);
            if (!fd.valid())
                continue;
            const int raw = fd.get();
            {
                const std::lock_guard lock(mutex_);
                sockets_.push_back(std::move(fd));
            }
            threads_.emplace_back([this, raw] { serve_(raw, stop_); });
        }
    }

    Serve serve_;
    UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<UniqueFd> sockets_;
    std::vector<std::thread> threads_;
};

// Sends all of `bytes` on a non-blocking socket, waiting up to a second for
// room at a time; false once the peer is gone or the stop came.
bool Send(int fd, std::string_view bytes, const std::atomic<bool>& stop)
{
    while (!bytes.empty() && !stop) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 1000);
    }
    return bytes.empty();
}

// One line (through CR LF) from a non-blocking socket, reading a byte at a
// time; empty when the peer closed, the stop came or 30 s passed.
std::string ReadLine(int fd, const std::atomic<bool>& stop)
{
    std::string line;
    const auto deadline = Clock::now() + 30s;
    while (!stop && Clock::now() < deadline) {
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 1) {
            line.push_back(byte);
            if (line.size() >= 2 && line.ends_with("\r\n"))
                return line;
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return {};
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 200);
    }
    return {};
}

// Bytes without a line end until the peer or the stop ends it.
void SendEndlessly(int fd, const std::atomic<bool>& stop)
{
    const std::string chunk(65536, 'x');
    while (Send(fd, chunk, stop)) {
    }
}

// A byte a second until the peer or the stop ends it.
void Trickle(int fd, const std::atomic<bool>& stop, std::string_view bytes)
{
    for (size_t i = 0; !stop; ++i) {
        if (!Send(fd, bytes.substr(i % bytes.size(), 1), stop))
            return;
        for (int slice = 0; slice < 10 && !stop; ++slice)
            std::this_thread::sleep_for(100ms);
    }
}

// A well-behaved SMTP server.
void ServeSMTP(int fd, const std::atomic<bool>& stop)
{
    if (!Send(fd, "220 good.test ESMTP\r\n", stop))
        return;
    for (std::string line; !(line = ReadLine(fd, stop)).empty();) {
        if (line.starts_with("EHLO"))
            Send(fd, "250-good.test\r\n250 8BITMIME\r\n", stop);
        else if (line.starts_with("DATA")) {
            Send(fd, "354 go ahead\r\n", stop);
            while (!(line = ReadLine(fd, stop)).empty() && line != ".\r\n") {
            }
            Send(fd, "250 accepted\r\n", stop);
        } else if (line.starts_with("QUIT")) {
            Send(fd, "221 bye\r\n", stop);
            return;
        } else
            Send(fd, "250 ok\r\n", stop);
    }
}

// A POP3 server with one message; RETR sends its first line, then a byte a
// second.
void ServePOP3(int fd, const std::atomic<bool>& stop)
{
    if (!Send(fd, "+OK ready\r\n", stop))
        return;
    for (std::string line; !(line = ReadLine(fd, stop)).empty();) {
        const bool argument = line.find(' ') != std::string::npos;
        if (line.starts_with("STAT"))
            Send(fd, "+OK 1 100\r\n", stop);
        else if (line.starts_with("UIDL"))
            Send(fd, argument ? "+OK 1 uid-1\r\n" : "+OK\r\n1 uid-1\r\n.\r\n", stop);
        else if (line.starts_with("LIST"))
            Send(fd, argument ? "+OK 1 100\r\n" : "+OK\r\n1 100\r\n.\r\n", stop);
        else if (line.starts_with("CAPA"))
            Send(fd, "+OK\r\nUSER\r\nUIDL\r\n.\r\n", stop);
        else if (line.starts_with("RETR")) {
            Send(fd, "+OK 100 octets\r\nSubject: slow\r\n", stop);
            Trickle(fd, stop, "slow body ");
            return;
        } else if (line.starts_with("QUIT")) {
            Send(fd, "+OK bye\r\n", stop);
            return;
        } else
            Send(fd, "+OK\r\n", stop);
    }
}

// A client connection with bounded reads.
struct Client {
    explicit Client(int port) : fd(qelkit::ConnectTo(port)) {}
    std::string until(std::string_view marker, std::chrono::milliseconds limit = 5000ms)
    {
        return qelkit::ReceiveUntil(fd.get(), marker, limit);
    }
    bool send(std::string_view bytes) { return qelkit::SendAll(fd.get(), bytes); }
    UniqueFd fd;
};

// Reads until the peer closes (at most `limit`): what came and when.
struct Ending {
    std::string received;
    double seconds = 0;
    bool closed = false;
};
Ending ReadToClose(int fd, Clock::time_point from, std::chrono::milliseconds limit = 8000ms)
{
    Ending ending;
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ending.closed = true;
            break;
        }
        ending.received.append(buffer, static_cast<size_t>(got));
    }
    ending.seconds = Since(from);
    return ending;
}

// The process's peak resident memory (VmHWM), in KiB.
long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

std::string Greeted(Client& client)
{
    return client.until("\r\n");
}

// Threads that go on sending for a client until the stop; joined at the end.
struct Helpers {
    void run(std::function<void(const std::atomic<bool>&)> work)
    {
        const std::lock_guard lock(mutex);
        threads.emplace_back([this, work = std::move(work)] { work(stop); });
    }
    ~Helpers()
    {
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
    }
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::thread> threads;
};

// A row of the hostile-peer table: it drives its client and says what the
// client must have read and how long the connection may last.
struct Row {
    const char* name;
    const char* listener;
    // Runs the client's part up to the point the deadline counts from;
    // what goes on sending after it runs on a helper thread.
    std::function<void(Client&, Helpers&)> drive;
    const char* expected; // in what the client read; may be empty
    double atMost;        // seconds from the drive's end to the close
    double atLeast = 0;   // seconds: a slow peer is not cut before its time
};

class HostilePeersInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    }

    // qelhost with one listener per server: name -> server.
    void Start(const std::vector<std::pair<std::string, std::pair<std::string, int>>>& listeners,
               const qelkit::Settings& globals)
    {
        qelkit::QelhostConfig config(dir.Path());
        for (const auto& [key, value] : globals)
            config.global(key, value);
        for (const auto& [name, service] : listeners) {
            qelkit::Settings settings = {{"service", service.first}};
            if (service.first != "oscar") {
                settings.emplace_back("server", "127.0.0.1:" + std::to_string(service.second));
                settings.emplace_back("tls-server", "never");
                settings.emplace_back("host-name", "proxy.test");
            }
            ports[name] = config.listener(name, settings);
        }
        host = std::make_unique<qelkit::QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    qeltest::TempDir dir;
    std::map<std::string, int> ports;
    std::unique_ptr<qelkit::QelhostProcess> host;
};

TEST_F(HostilePeersInterop, EachConnectionEndsWithinItsDeadline)
{
    FakeServer good(ServeSMTP);
    FakeServer endlessEHLO([](int fd, const std::atomic<bool>& stop) {
        if (Send(fd, "220 hostile.test\r\n", stop) && !ReadLine(fd, stop).empty() &&
            Send(fd, "250-hostile.test\r\n250-", stop))
            SendEndlessly(fd, stop);
    });
    FakeServer endlessGreeting([](int fd, const std::atomic<bool>& stop) {
        if (Send(fd, "220 ", stop))
            SendEndlessly(fd, stop);
    });
    FakeServer endlessOK([](int fd, const std::atomic<bool>& stop) {
        if (Send(fd, "+OK ", stop))
            SendEndlessly(fd, stop);
    });
    FakeServer pop3(ServePOP3);
    Start({{"smtp", {"smtp", good.port()}},
           {"ehlo", {"smtp", endlessEHLO.port()}},
           {"greeting", {"smtp", endlessGreeting.port()}},
           {"ok", {"pop3", endlessOK.port()}},
           {"pop3", {"pop3", pop3.port()}}},
          {{"io-timeout", std::to_string(kIoTimeoutSeconds)}, {"max-connections", "64"}});
    const long idle = PeakKiB(host->pid());
    ASSERT_GT(idle, 0);

    const double limit = kIoTimeoutSeconds + 1.5;
    const std::string longLine(70000, 'x');
    const std::vector<Row> rows = {
        {"endless EHLO reply", "ehlo", [](Client&, Helpers&) {}, "421 ", limit},
        {"endless greeting", "greeting", [](Client&, Helpers&) {}, "421 ", limit},
        {"endless POP3 +OK line", "ok", [](Client&, Helpers&) {}, "-ERR", limit},
        {"100 MiB command line", "smtp",
         [](Client& client, Helpers& helpers) {
             ASSERT_EQ(Greeted(client).substr(0, 4), "220 ");
             helpers.run([fd = client.fd.get()](const std::atomic<bool>& stop) {
                 std::string chunk = "MAIL FROM:<" + std::string(1 << 20, 'a');
                 for (int i = 0; i < 100 && Send(fd, chunk, stop); ++i)
                     chunk.assign(1 << 20, 'a');
             });
         },
         "500 5.5.2 Line too long\r\n", limit},
        {"3 over-long commands", "smtp",
         [&](Client& client, Helpers&) {
             ASSERT_EQ(Greeted(client).substr(0, 4), "220 ");
             const std::string line = "NOOP " + longLine + "\r\n";
             ASSERT_TRUE(client.send(line + line + line));
         },
         "500 5.5.2 Line too long\r\n500 5.5.2 Line too long\r\n500 5.5.2 Line too long\r\n421 ",
         limit},
        {"over-long POP3 command", "pop3",
         [&](Client& client, Helpers&) {
             ASSERT_EQ(Greeted(client).substr(0, 3), "+OK");
             ASSERT_TRUE(client.send("USER " + longLine + "\r\nQUIT\r\n"));
         },
         "-ERR line too long\r\n", limit},
        {"slow client in a command line", "smtp",
         [](Client& client, Helpers& helpers) {
             ASSERT_EQ(Greeted(client).substr(0, 4), "220 ");
             helpers.run([fd = client.fd.get()](const std::atomic<bool>& stop) {
                 Trickle(fd, stop, "NOOP");
             });
         },
         "", limit, kIoTimeoutSeconds - 0.5},
        {"slow client inside DATA", "smtp",
         [](Client& client, Helpers& helpers) {
             ASSERT_EQ(Greeted(client).substr(0, 4), "220 ");
             ASSERT_TRUE(client.send("EHLO c.test\r\nMAIL FROM:<a@b.test>\r\n"
                                     "RCPT TO:<c@d.test>\r\nDATA\r\n"));
             ASSERT_NE(client.until("354 ").find("354 "), std::string::npos);
             helpers.run([fd = client.fd.get()](const std::atomic<bool>& stop) {
                 Trickle(fd, stop, "Subject: slow\r\n");
             });
         },
         "", limit, kIoTimeoutSeconds - 0.5},
        {"slow server inside RETR", "pop3",
         [](Client& client, Helpers&) {
             ASSERT_EQ(Greeted(client).substr(0, 3), "+OK");
             ASSERT_TRUE(client.send("USER bob\r\nPASS pw\r\nRETR 1\r\n"));
         },
         "", limit, kIoTimeoutSeconds - 0.5},
    };

    // Every row at once, and a well-behaved client beside them. The
    // helpers end (joined) before the clients' sockets close.
    std::vector<Ending> endings(rows.size());
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Client>> clients;
    Helpers helpers;
    for (const Row& row : rows)
        clients.push_back(std::make_unique<Client>(ports.at(row.listener)));
    for (size_t i = 0; i < rows.size(); ++i)
        threads.emplace_back([&, i] {
            Client& client = *clients[i];
            rows[i].drive(client, helpers);
            endings[i] = ReadToClose(client.fd.get(), Clock::now());
        });
    std::string served;
    std::thread wellBehaved([&] {
        std::this_thread::sleep_for(500ms);
        Client client(ports.at("smtp"));
        served = Greeted(client);
        client.send("EHLO c.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\n");
        served += client.until("354 ");
        client.send("Subject: fine\r\n\r\nfine\r\n.\r\nQUIT\r\n");
        served += client.until("221 ");
    });
    for (std::thread& thread : threads)
        thread.join();
    wellBehaved.join();

    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(endings[i].closed) << endings[i].received.substr(0, 300);
        EXPECT_NE(endings[i].received.find(rows[i].expected), std::string::npos)
            << endings[i].received.substr(0, 300);
        EXPECT_LE(endings[i].seconds, rows[i].atMost);
        EXPECT_GE(endings[i].seconds, rows[i].atLeast);
        EXPECT_EQ(endings[i].received.find("xxxx"), std::string::npos);
    }
    EXPECT_NE(served.find("message accepted"), std::string::npos) << served;
    EXPECT_NE(served.find("221 "), std::string::npos) << served;
    const long peak = PeakKiB(host->pid());
    EXPECT_LT(peak - idle, 64 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
}

// Ten clients that trickle bytes hold every place; under stress their reads
// get stress-io-timeout, so a new client is served soon.
TEST_F(HostilePeersInterop, SlowClientsGiveTheirPlacesUpUnderStress)
{
    FakeServer good(ServeSMTP);
    Start({{"smtp", {"smtp", good.port()}}},
          {{"io-timeout", "20"}, {"stress-io-timeout", "3"}, {"max-connections", "10"}});
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Client>> slow;
    std::vector<std::thread> trickles;
    for (int i = 0; i < 10; ++i) {
        slow.push_back(std::make_unique<Client>(ports.at("smtp")));
        ASSERT_EQ(Greeted(*slow.back()).substr(0, 4), "220 ");
        const int fd = slow.back()->fd.get();
        trickles.emplace_back([fd, &stop] { Trickle(fd, stop, "NOOP"); });
    }
    const auto full = Clock::now();
    std::string greeting;
    while (Since(full) < 8) {
        Client next(ports.at("smtp"));
        greeting = Greeted(next);
        if (greeting.starts_with("220 "))
            break;
        EXPECT_TRUE(greeting.empty() || greeting.starts_with("421 4.3.2")) << greeting;
        std::this_thread::sleep_for(200ms);
    }
    const double waited = Since(full);
    stop = true;
    for (std::thread& thread : trickles)
        thread.join();
    EXPECT_TRUE(greeting.starts_with("220 ")) << greeting;
    EXPECT_LE(waited, 3 + 2.0);
    EXPECT_TRUE(host->waitForOutput("stress: 8 of 10 connections in use"));
    slow.clear();
    EXPECT_TRUE(host->waitForOutput("stress ended", 10s)) << host->output();
}

// Beyond max-connections each protocol's client reads its refusal.
TEST_F(HostilePeersInterop, AConnectionBeyondMaxConnectionsReadsItsRefusal)
{
    FakeServer smtp(ServeSMTP);
    FakeServer pop3(ServePOP3);
    Start({{"smtp", {"smtp", smtp.port()}}, {"pop3", {"pop3", pop3.port()}}, {"door", {"oscar", 0}}},
          {{"io-timeout", "30"}, {"max-connections", "2"}});
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>(ports.at("smtp")));
        ASSERT_EQ(Greeted(*held.back()).substr(0, 4), "220 ");
    }
    const std::string program =
        "import poplib, smtplib\n"
        "try:\n"
        "    smtplib.SMTP('127.0.0.1', " + std::to_string(ports.at("smtp")) + ", timeout=10)\n"
        "    print('smtp served')\n"
        "except smtplib.SMTPConnectError as e:\n"
        "    print('smtp', e.smtp_code, e.smtp_error.decode())\n"
        "try:\n"
        "    poplib.POP3('127.0.0.1', " + std::to_string(ports.at("pop3")) + ", timeout=10)\n"
        "    print('pop3 served')\n"
        "except poplib.error_proto as e:\n"
        "    print('pop3', e.args[0].decode())\n";
    std::string output;
    EXPECT_EQ(qeltest::RunPython(program, "", output), 0) << output;
    EXPECT_NE(output.find("smtp 421 4.3.2 Too many connections, try again later"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("pop3 -ERR [SYS/TEMP] Too many connections"), std::string::npos)
        << output;

    // The door: "no authentication", then general failure to the request.
    Client door(ports.at("door"));
    ASSERT_TRUE(door.send(std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(door.until(std::string("\x05\x00", 2), 3000ms), std::string("\x05\x00", 2));
    ASSERT_TRUE(door.send(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x14\x46", 10)));
    const Ending ending = ReadToClose(door.fd.get(), Clock::now(), 3000ms);
    EXPECT_TRUE(ending.closed);
    ASSERT_GE(ending.received.size(), 2u);
    EXPECT_EQ(ending.received.substr(0, 2), std::string("\x05\x01", 2));
    EXPECT_TRUE(host->waitForOutput("closed at once: 2 connections are open"));
}

} // namespace
