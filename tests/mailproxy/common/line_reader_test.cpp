// Line input through the test host: the readers give the same lines however
// the peer's bytes are split into reads, never read past a line, grow the
// window in steps, report a closed or lying peer, and flush delayed output
// before they wait.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/read_helpers.h"

namespace {

using mailtest::PCREPattern;
using mailtest::Text;

constexpr u8 kClient = kQELProxyDirection_FromClient;
constexpr u8 kServer = kQELProxyDirection_FromServer;

// The lines of a stream as CR LF ends them; what follows the last is left.
std::vector<std::string> SplitLines(const std::string& stream)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = stream.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(stream.substr(at, end + 2 - at));
    return lines;
}

class LineReader : public MailContextTest {
protected:
    QELProxyData* Client() const { return mail->clientData; }
    size_t Reads() const { return host.Count(kQELProxyEvent_Read); }
};

enum class Reader { Line, ByteStuffed, POSIX, PCRE };

// Every line the reader returns, consumed as a protocol would, until the
// peer closes; stuffed lines are marked with a leading '+', the end line '!'.
std::vector<std::string> ReadAll(QELProxyMailContext* mail, Reader reader)
{
    static PCREPattern line("^(?<line>(?:[^\\r]|\\r(?!\\n))*\\r\\n)");
    std::vector<std::string> lines;
    for (;;) {
        QELProxyMailMatch match{}, stuffed{};
        QELError err = 0;
        switch (reader) {
        case Reader::Line:
            err = QELProxyMailReadLine(mail, kClient, &match, 1, 1);
            break;
        case Reader::ByteStuffed:
            err = QELProxyMailMatchReadByteStuffedLine(mail, kClient, &match, &stuffed);
            if (err == 0) {
                QELProxyMailMatch whole{};
                whole = {0, static_cast<i64>(mail->clientData->cursor), 0, mail->clientData};
                lines.push_back((match.start >= 0 ? "!" : stuffed.start >= 0 ? "+" : "") +
                                Text(whole));
                QELProxyMailConsumeReadBuffer(mail, kClient);
                continue;
            }
            break;
        case Reader::POSIX:
            err = QELProxyMailMatchReadLine(mail, kClient, &gQELProxyMailLineRegEx, 0, "%0m",
                                            &match);
            break;
        case Reader::PCRE:
            err = QELProxyMailMatchPCREReadLine(mail, kClient, line.get(), "m:line", &match,
                                                nullptr);
            break;
        }
        if (err != 0) {
            EXPECT_EQ(err, kQELError_NotConnected);
            return lines;
        }
        EXPECT_EQ(static_cast<u64>(match.end), mail->clientData->cursor);
        lines.push_back(Text(match));
        QELProxyMailConsumeReadBuffer(mail, kClient);
    }
}

TEST_F(LineReader, EveryReaderGivesTheSameLinesWhateverTheReads)
{
    const std::string stream = "EHLO a\r\n\r\nbare\rCR\r\nbare\nLF\r\nCR CR\r\r\n.\r\n..\r\n"
                               "..x\r\n.x\r\nx.\r\nx\n\r\r\n";
    const std::vector<std::string> lines = SplitLines(stream);
    const std::vector<std::string> byteStuffed = {
        "EHLO a\r\n", "\r\n",    "bare\rCR\r\n", "bare\nLF\r\n", "CR CR\r\r\n", "!.\r\n",
        "+..\r\n",    "+..x\r\n", ".x\r\n",       "x.\r\n",       "x\n\r\r\n"};
    for (Reader reader : {Reader::Line, Reader::ByteStuffed, Reader::POSIX, Reader::PCRE}) {
        for (size_t chunk : {0, 1, 2, 3, 7}) {
            SCOPED_TRACE("reader " + std::to_string(int(reader)) + ", reads of " +
                         std::to_string(chunk));
            qeltest::TestHost peer;
            peer.ClientSends(stream + "partial");
            peer.SetReadChunk(chunk);
            qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
            const std::vector<std::string> got = ReadAll(Mail(context.get()), reader);
            EXPECT_EQ(got, reader == Reader::ByteStuffed ? byteStuffed : lines);
        }
    }
}

TEST_F(LineReader, LessRegexOffAndOnFindTheSameLineEnds)
{
    std::mt19937 rng(21);
    std::string stream;
    for (int i = 0; i < 4000; ++i)
        stream.push_back("a\r\n"[rng() % 3]);
    std::vector<size_t> sizes;
    for (size_t total = 0; total < stream.size(); total += sizes.back())
        sizes.push_back(1 + rng() % 5);
    std::vector<std::vector<std::string>> results;
    for (const char* option : {"less-regex=0", "less-regex=1"}) {
        ASSERT_EQ(QELProxyLibSetEsotericOptions(option), kQELError_NoErr);
        qeltest::TestHost peer;
        peer.ClientSends(stream);
        peer.SetReadSizes(sizes);
        qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
        results.push_back(ReadAll(Mail(context.get()), Reader::Line));
    }
    EXPECT_EQ(results[0], SplitLines(stream));
    EXPECT_EQ(results[1], results[0]);
}

TEST_F(LineReader, WithoutWaitAPartialLineRaisesNothing)
{
    host.ClientSends("NOOP\r\nHEL");
    QELProxyMailMatch match{};
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 0, 1), 0);
    EXPECT_EQ(Text(match), "NOOP\r\n");
    EXPECT_EQ(Client()->cursor, 0u); // not advanced
    Client()->cursor = 6;
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 0), 0);
    EXPECT_EQ(match.start, 6);
    EXPECT_EQ(match.end, 6);
    EXPECT_EQ(Client()->cursor, 6u);
    EXPECT_EQ(Reads(), 1u);
}

TEST_F(LineReader, ReadBufferTakesExactlyTheCount)
{
    host.ClientSends("0123456789tail");
    host.SetReadSizes({3, 3, 4});
    QELProxyMailMatch match{};
    EXPECT_EQ(QELProxyMailReadBuffer(proxy->get(), kClient, 0, &match), 0);
    EXPECT_EQ(match.start, 0);
    EXPECT_EQ(match.end, 0);
    EXPECT_EQ(Reads(), 0u);
    EXPECT_EQ(QELProxyMailReadBuffer(proxy->get(), kClient, 10, &match), 0);
    EXPECT_EQ(Text(match), "0123456789");
    EXPECT_EQ(Reads(), 3u);
    EXPECT_EQ(Client()->cursor, 10u);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_DebugData,
                       "attempting to read 10 bytes into client read buffer"));
    EXPECT_EQ(QELProxyMailReadBuffer(proxy->get(), kServer, 1, nullptr), kQELError_NotConnected);
    HeaderOnlyContext other;
    EXPECT_EQ(QELProxyMailReadBuffer(other.get(), kClient, 1, &match), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailReadBuffer(nullptr, kClient, 1, &match), kQELError_BadParameters);
}

TEST_F(LineReader, AClosedOrLyingPeerEndsTheRead)
{
    QELProxyMailMatch match{};
    mail->serverConnected = 1;
    EXPECT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), kQELError_NotConnected);
    EXPECT_EQ(mail->serverConnected, 1);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "problems reading data from client (-11969)"));
    EXPECT_EQ(QELProxyMailReadLine(mail, kServer, &match, 1, 1), kQELError_NotConnected);
    EXPECT_EQ(mail->serverConnected, 0);
    EXPECT_FALSE(Logged(kQELProxyLogLevel_Debug, "problems reading data from server"));

    // A host that reports more than it was lent: no byte is taken.
    host.OnEvent(kQELProxyEvent_Read, [](QELProxyEvent& event) {
        event.data.read.count = event.data.read.capacity + 1;
        return QELError{0};
    });
    EXPECT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), kQELError_BadParameters);
    EXPECT_EQ(Client()->dataLength, 0u);
    host.OnEvent(kQELProxyEvent_Read, [](QELProxyEvent&) { return kQELError_ReadFailed; });
    EXPECT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), kQELError_ReadFailed);
}

TEST_F(LineReader, ByteStuffedLinesAreClassifiedByTheirFirstBytes)
{
    struct Case {
        const char* line;
        bool end;
        bool stuffed;
    } const cases[] = {
        {".\r\n", true, false},   {"..\r\n", false, true}, {"..x\r\n", false, true},
        {".x\r\n", false, false}, {"\r\n", false, false},  {"x.\r\n", false, false},
        {".\r\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        qeltest::TestHost peer;
        peer.ClientSends(c.line);
        qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
        QELProxyMailContext* m = Mail(context.get());
        QELProxyMailMatch end{1, 1, 1, nullptr}, stuffed{1, 1, 1, nullptr};
        ASSERT_EQ(QELProxyMailMatchReadByteStuffedLine(m, kClient, &end, &stuffed), 0);
        EXPECT_EQ(Text(end), c.end ? c.line : "<unset>");
        EXPECT_EQ(Text(stuffed), c.stuffed ? "." : "<unset>");
        if (c.stuffed) {
            EXPECT_EQ(stuffed.start, 0);
        }
        EXPECT_EQ(m->clientData->cursor, std::string(c.line).size());
    }
}

// The window's growth while a line does not end: the capacity each read
// event offers.
class Growth : public LineReader,
               public ::testing::WithParamInterface<std::pair<const char*, std::vector<u32>>> {};

TEST_P(Growth, AFullWindowGrowsInSteps)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions(GetParam().first), kQELError_NoErr);
    std::vector<u32> capacities;
    host.OnEvent(kQELProxyEvent_Read, [&capacities](QELProxyEvent& event) {
        capacities.push_back(event.data.read.capacity);
        std::fill_n(event.data.read.buffer, event.data.read.capacity, 'x');
        event.data.read.count = capacities.size() < 6 ? event.data.read.capacity : 0;
        return QELError{0};
    });
    // A message line: command lines stop at their bound first.
    QELProxyMailMatch end{}, stuffed{};
    EXPECT_EQ(QELProxyMailMatchReadByteStuffedLine(mail, kClient, &end, &stuffed),
              kQELError_NotConnected);
    EXPECT_EQ(capacities, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Growth,
    ::testing::Values(std::make_pair("max-buffer-resize=65536",
                                     std::vector<u32>{65536, 8192, 16384, 32768, 65536, 65536}),
                      std::make_pair("max-buffer-resize=0",
                                     std::vector<u32>{65536, 8192, 8192, 8192, 8192, 8192})));

TEST_F(LineReader, AFullWindowAtItsMaximumRefuses)
{
    for (const char* option : {"max-buffer-resize=65536", "max-buffer-resize=0"}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(QELProxyLibSetEsotericOptions(option), kQELError_NoErr);
        qeltest::TestHost peer;
        peer.ClientSends(std::string(70000, 'x'));
        qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
        ASSERT_EQ(QELProxyMailSetMaxMessageSizeOption(context.get(), 65536), kQELError_NoErr);
        QELProxyMailMatch end{}, stuffed{};
        EXPECT_EQ(QELProxyMailMatchReadByteStuffedLine(Mail(context.get()), kClient, &end,
                                                       &stuffed),
                  kQELError_BufferTooSmall);
        EXPECT_EQ(Mail(context.get())->clientData->dataLength, 65536u);
    }
}

TEST_F(LineReader, DelayedOutputWaitsOnlyWhileDataIsWaiting)
{
    mailtest::SetClock(5000, 0);
    mail->flushIntervalMs = 100;
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kQELProxyDirection_ToClient, "250 ok\r\n", 8), 0);
    mailtest::AdvanceClock(30, 0);
    std::vector<u32> timeouts;
    u8 readable = 1;
    host.OnEvent(kQELProxyEvent_Select, [&](QELProxyEvent& event) {
        timeouts.push_back(event.data.select.timeout);
        EXPECT_EQ(event.data.select.direction, kClient);
        event.data.select.clientReadable = readable;
        return QELError{0};
    });
    host.ClientSends("NOOP\r\n");
    host.SetReadChunk(3);
    QELProxyMailMatch match{};
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), 0);
    // Data waited both times: the reply stays buffered.
    EXPECT_EQ(timeouts, (std::vector<u32>{70, 70}));
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 0u);

    readable = 0;
    host.ClientSends("QUIT\r\n");
    host.SetReadChunk(0);
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), 0);
    const std::vector<u32> types = host.EventTypes();
    const std::vector<u32> order(types.end() - 3, types.end());
    EXPECT_EQ(order, (std::vector<u32>{kQELProxyEvent_Select, kQELProxyEvent_Write,
                                       kQELProxyEvent_Read}));
    // A select refused by the host is the read's failure.
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kQELProxyDirection_ToClient, "x", 1), 0);
    host.OnEvent(kQELProxyEvent_Select, [](QELProxyEvent&) { return QELError{-11086}; });
    EXPECT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), -11086);
}

TEST_F(LineReader, ConsumedLinesAreZeroedInTheWindow)
{
    host.ClientSends("PASS secret\r\nNOOP\r\n");
    QELProxyMailMatch match{};
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), 0);
    const u8* line = QELProxyMailDataStart(mail, kClient);
    QELProxyMailConsumeReadBuffer(mail, kClient);
    EXPECT_EQ(Client()->cursor, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(QELProxyMailDataStart(mail, kClient)), 6),
              "NOOP\r\n");
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(line[i], 0) << i;
    QELProxyMailSaveCursor(mail, kClient, &match);
    EXPECT_EQ(match.start, 0);
    EXPECT_EQ(match.end, 0);
    EXPECT_EQ(match.source, Client());
}

// A peer that never ends its line: every read event fills what it is lent.
void SendEndlessly(qeltest::TestHost& peer, u64* total)
{
    peer.OnEvent(kQELProxyEvent_Read, [total](QELProxyEvent& event) {
        std::fill_n(event.data.read.buffer, event.data.read.capacity, 'x');
        event.data.read.count = event.data.read.capacity;
        *total += event.data.read.capacity;
        return QELError{0};
    });
}

QELError ReadWith(Reader reader, QELProxyMailContext* mail, u8 side)
{
    static PCREPattern line("^(?<line>(?:[^\\r]|\\r(?!\\n))*\\r\\n)");
    QELProxyMailMatch match{};
    switch (reader) {
    case Reader::Line: return QELProxyMailReadLine(mail, side, &match, 1, 1);
    case Reader::POSIX:
        return QELProxyMailMatchReadLine(mail, side, &gQELProxyMailLineRegEx, 0, "%0m", &match);
    case Reader::PCRE:
        return QELProxyMailMatchPCREReadLine(mail, side, line.get(), "m:line", &match, nullptr);
    case Reader::ByteStuffed: break;
    }
    QELProxyMailMatch stuffed{};
    return QELProxyMailMatchReadByteStuffedLine(mail, side, &match, &stuffed);
}

// The bound is 65,536 bytes before the CR LF, for each line reader and side;
// an endless line is refused after about the bound was read, and a server's
// closes the session. Message lines have no such bound.
TEST_F(LineReader, CommandAndReplyLinesAreBounded)
{
    const std::string atBound(kQELProxyMailMaxLineLength, 'a');
    for (Reader reader : {Reader::Line, Reader::POSIX, Reader::PCRE}) {
        for (u8 side : {kClient, kServer}) {
            SCOPED_TRACE("reader " + std::to_string(int(reader)) + ", side " + std::to_string(side));
            for (size_t chunk : {0, 1000}) {
                qeltest::TestHost peer;
                const std::string bytes = atBound + "\r\n" + atBound + "b\r\n";
                side == kClient ? peer.ClientSends(bytes) : peer.ServerSends(bytes);
                peer.SetReadChunk(chunk);
                qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
                QELProxyMailContext* m = Mail(context.get());
                ASSERT_EQ(ReadWith(reader, m, side), kQELError_NoErr);
                QELProxyMailConsumeReadBuffer(m, side);
                EXPECT_EQ(m->longLineSide, 0);
                EXPECT_EQ(ReadWith(reader, m, side), kQELError_TooLarge);
                EXPECT_EQ(m->longLineSide, side);
                EXPECT_EQ(m->state == kQELProxyMailStateClosing, side == kServer);
            }
            qeltest::TestHost endless;
            u64 total = 0;
            SendEndlessly(endless, &total);
            qeltest::HostedContext context(endless, kQELProxyService_MsgWorkOnly);
            EXPECT_EQ(ReadWith(reader, Mail(context.get()), side), kQELError_TooLarge);
            EXPECT_LE(total, 2 * kQELProxyMailMaxLineLength);
        }
    }
    qeltest::TestHost message;
    message.ClientSends(atBound + atBound + "\r\n");
    qeltest::HostedContext context(message, kQELProxyService_MsgWorkOnly);
    EXPECT_EQ(ReadWith(Reader::ByteStuffed, Mail(context.get()), kClient), kQELError_NoErr);
}

// Skipping keeps nothing of the line, finds a CR LF split over two reads,
// and reports each further bound's worth of bytes without one.
TEST_F(LineReader, SkippingALineKeepsNothing)
{
    const std::string line(4 * kQELProxyMailMaxLineLength, 'x');
    host.ClientSends(line + "\r\nNEXT\r\n");
    std::vector<size_t> sizes(line.size() / 4096, 4096);
    sizes.push_back(line.size() % 4096 + 1); // ends on the CR
    host.SetReadSizes(sizes);
    int refusals = 0;
    QELError err;
    while ((err = QELProxyMailSkipLine(mail, kClient)) == kQELError_TooLarge) {
        ++refusals;
        EXPECT_LE(Client()->dataLength, 4096u);
    }
    ASSERT_EQ(err, kQELError_NoErr);
    EXPECT_EQ(refusals, 3);
    EXPECT_LE(Client()->bufferSize, 2 * kQELProxyMailMaxLineLength);
    QELProxyMailMatch match{};
    ASSERT_EQ(QELProxyMailReadLine(mail, kClient, &match, 1, 1), kQELError_NoErr);
    EXPECT_EQ(Text(match), "NEXT\r\n");
}

// Refusing an over-long line costs about the same whatever its length: the
// reader stops at the bound, and what it read is scanned once.
TEST_F(LineReader, RefusingAnOverLongLineCostsTheSameWhateverItsLength)
{
    auto refuse = [](size_t length) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            qeltest::TestHost peer;
            peer.ClientSends(std::string(length, 'x') + "\r\n");
            peer.SetReadChunk(64); // many reads: a rescan per read would show
            qeltest::HostedContext context(peer, kQELProxyService_MsgWorkOnly);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(ReadWith(Reader::PCRE, Mail(context.get()), kClient), kQELError_TooLarge);
            best = std::min(best, std::chrono::duration<double>(
                                      std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    const double small = refuse(kQELProxyMailMaxLineLength + 1);
    const double large = refuse(4 * kQELProxyMailMaxLineLength);
    EXPECT_LT(large, 5 * small) << small << " s against " << large << " s";
    EXPECT_LT(small, 5 * large) << small << " s against " << large << " s";
}

} // namespace
