// Size tests of the roads a large message takes: a read window grown the
// way the mail layer's reader grows it, the SMTP DATA road and the POP3
// RETR road, each with a message of many short lines and with one long
// line. Each road runs at 4 MiB and at 16 MiB; linear work takes about four
// times as long for the larger one, while a window that copies itself
// whole at every growth step took ten to sixteen times as long. Times
// are the process's processor time, the best of a few runs, so a busy
// machine weighs less. The suite's name starts with "Linear", so the size
// tests can be picked out by a filter.
#include <gtest/gtest.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/buffers/byte_window.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_session.h"

namespace {

constexpr size_t kSmall = 4u << 20;
constexpr size_t kLarge = 16u << 20;
constexpr double kMostRatio = 5.0;

enum class Shape { ShortLines, OneLongLine };

// A message body of `size` bytes: lines of 70 bytes, or a single line.
std::string Body(size_t size, Shape shape)
{
    std::string body;
    body.reserve(size + 80);
    if (shape == Shape::OneLongLine) {
        body.assign(size - 2, 'L');
        return body + "\r\n";
    }
    for (size_t i = 0; body.size() < size; ++i)
        body += std::string(68, static_cast<char>('a' + i % 26)) + "\r\n";
    return body;
}

double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The best processor time of `runs` runs of road(size).
double Best(const std::function<void(size_t)>& road, size_t size, int runs)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = ProcessSeconds();
        road(size);
        best = std::min(best, ProcessSeconds() - start);
    }
    return best;
}

void ExpectLinear(const char* name, const std::function<void(size_t)>& road)
{
    // Large blocks always come fresh from the system, as in a new process:
    // otherwise the allocator's moving threshold hands the smaller road
    // reused memory and the larger one new pages, whose faults are costly
    // on virtual machines, and the ratio measures the allocator.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // Tests run side by side, so one pair of measurements can be pushed
    // past the bound by a neighbour; work that grows faster than its input
    // stays far above it in every attempt.
    double ratio = 0;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || ratio > kMostRatio); ++attempt) {
        const double small = Best(road, kSmall, 3);
        if (::testing::Test::HasFatalFailure())
            return;
        const double large = Best(road, kLarge, 3);
        ratio = large / std::max(small, 1e-6);
        std::printf("%-28s 4 MiB %.3f s, 16 MiB %.3f s, ratio %.2f\n", name, small, large, ratio);
    }
    EXPECT_LE(ratio, kMostRatio) << name;
}

// ---- The byte window alone ---------------------------------------------------

// The reader's loop over a window in wipe mode: a full window grows by a
// step that doubles from 8 KiB to 64 KiB, each read fills the room
// offered, and every line end is found from where the last search
// stopped. Nothing is consumed, as the DATA road keeps the whole message.
void WindowRoad(const std::string& message)
{
    QELProxyData* w = nullptr;
    ASSERT_EQ(QELProxyNewData(64u << 10, 100u << 20, &w), kQELError_NoErr);
    QELProxyDataSetWipe(w, 1);
    size_t fed = 0;
    u64 step = 8192;
    const u8 crlf[] = {'\r', '\n'};
    while (fed < message.size()) {
        if (w->dataLength == w->bufferSize) {
            ASSERT_EQ(QELProxyDataSetBufferSize(w, w->bufferSize + step, 1), kQELError_NoErr);
            step = std::min<u64>(step * 2, 64u << 10);
        }
        u8* at = nullptr;
        u32 room = 0;
        ASSERT_EQ(QELProxyDataWriteBuffer(w, &at, &room), kQELError_NoErr);
        const size_t count = std::min<size_t>(room, message.size() - fed);
        std::memcpy(at, message.data() + fed, count);
        fed += count;
        ASSERT_EQ(QELProxyDataSetSize(w, w->dataLength + count), kQELError_NoErr);
        for (i64 end; (end = QELProxyDataFindBufferOffset(w, static_cast<i64>(w->cursor), crlf, 2)) >= 0;)
            w->cursor = static_cast<u64>(end) + 2;
        // A line end may straddle two reads.
        w->cursor = w->dataLength > w->cursor ? std::max(w->cursor, w->dataLength - 1) : w->cursor;
    }
    EXPECT_EQ(w->dataLength, message.size());
    QELProxyFreeData(w);
}

TEST(LinearRoads, ByteWindow)
{
    for (const Shape shape : {Shape::ShortLines, Shape::OneLongLine}) {
        ExpectLinear(shape == Shape::ShortLines ? "window, short lines" : "window, one long line",
                     [shape](size_t size) { WindowRoad(Body(size, shape)); });
    }
}

// ---- SMTP DATA and POP3 RETR through the in-process host ---------------------

class LinearMailRoads : public MailLayerTest {
protected:
    void SetUp() override
    {
        MailLayerTest::SetUp();
        // The traffic log would copy every byte into the captured entries.
        gGlobalLogLevel = kQELProxyLogLevel_Standard;
    }
};

// One message through the SMTP proxy, passed on unchanged, to a scripted
// server.
void SMTPRoad(const std::string& body)
{
    smtptest::ScriptedSession session;
    const std::string message = "Subject: large\r\n\r\n" + body;
    ASSERT_EQ(session.Run("EHLO client.test\r\nMAIL FROM:<alice@example.org>\r\n"
                          "RCPT TO:<bob@example.net>\r\nDATA\r\n" +
                          message + ".\r\nQUIT\r\n"),
              kQELError_NoErr);
    ASSERT_EQ(session.Messages().size(), 1u);
    ASSERT_GE(session.Messages()[0].size(), message.size());
}

TEST_F(LinearMailRoads, SMTPData)
{
    for (const Shape shape : {Shape::ShortLines, Shape::OneLongLine}) {
        ExpectLinear(shape == Shape::ShortLines ? "SMTP DATA, short lines" : "SMTP DATA, one long line",
                     [shape](size_t size) { SMTPRoad(Body(size, shape)); });
    }
}

// One message retrieved through the POP3 proxy from a scripted server;
// each run names a new message, so none comes from the proxy's cache.
void POP3Road(const std::string& body)
{
    static int run = 0;
    const std::string uid = "large-" + std::to_string(++run);
    const std::string message = "Subject: large\r\n\r\n" + body;
    qeltest::TestHost host;
    host.ServerSends("+OK ready\r\n");
    host.ClientSends("USER bob\r\nPASS pw\r\nRETR 1\r\nQUIT\r\n");
    std::string pending;
    const std::string sizes = "1 " + std::to_string(message.size()) + "\r\n";
    host.OnServerWrite([&](std::string_view written) {
        std::string answer;
        pending += written;
        for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (line == "STAT")
                answer += "+OK 1 " + std::to_string(message.size()) + "\r\n";
            else if (line == "UIDL")
                answer += "+OK\r\n1 " + uid + "\r\n.\r\n";
            else if (line == "LIST")
                answer += "+OK\r\n" + sizes + ".\r\n";
            else if (line == "RETR 1")
                answer += "+OK\r\n" + message + ".\r\n"; // no line starts with a dot
            else
                answer += "+OK\r\n";
        }
        return answer;
    });
    qeltest::HostedContext proxy(host, kQELProxyService_POP3);
    ASSERT_EQ(proxy.created(), kQELError_NoErr);
    ASSERT_EQ(QELProxyMailSetServerIdentityOption(proxy.get(), 0x7F000001, 110), 0);
    ASSERT_EQ(QELProxyMailSetTLSWithServerOption(proxy.get(), kQELProxyMailTLS_DontAllow), 0);
    ASSERT_EQ(proxy.Run(), kQELError_NoErr);
    ASSERT_GE(host.ClientReceived().size(), message.size());
}

TEST_F(LinearMailRoads, POP3Retr)
{
    for (const Shape shape : {Shape::ShortLines, Shape::OneLongLine}) {
        ExpectLinear(shape == Shape::ShortLines ? "POP3 RETR, short lines" : "POP3 RETR, one long line",
                     [shape](size_t size) { POP3Road(Body(size, shape)); });
    }
}

} // namespace
