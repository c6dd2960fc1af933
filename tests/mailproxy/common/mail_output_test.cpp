// The mail layer's output road: buffers that leave as write events when full
// or flushed, write failures, the delayed flush on an injected clock (also
// across the clock's wrap), formatted and chunked sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailproxy/common/mail_chunked_send.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/mail_fixture.h"

namespace {

constexpr u8 kToClient = kQELProxyDirection_ToClient;
constexpr u8 kToServer = kQELProxyDirection_ToServer;

bool AllZero(const u8* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Answers every write with `client` or `server` by its direction.
void FailWrites(qeltest::TestHost& host, QELError client, QELError server)
{
    host.OnEvent(kQELProxyEvent_Write, [client, server](QELProxyEvent& event) {
        return event.data.write.direction == kQELProxyDirection_ToClient ? client : server;
    });
}

class MailOutput : public MailContextTest {};

TEST_F(MailOutput, AFullBufferLeavesBeforeTheNextByteAndIsWiped)
{
    const std::string block(kQELProxyMailOutputBufferSize, 'a');
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToClient, block.data(), u32(block.size())), 0);
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 0u);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToClient, "b", 1), 0);
    EXPECT_EQ(Writes(kToClient), std::vector<std::string>{block});
    EXPECT_EQ(mail->clientOutput.used, 1u);
    EXPECT_EQ(mail->clientOutput.bytes[0], 'b');
    EXPECT_TRUE(AllZero(mail->clientOutput.bytes + 1, kQELProxyMailOutputBufferSize - 1));

    // An empty buffer raises nothing; any direction but 2 is the server's.
    EXPECT_EQ(QELProxyMailFlushOutputBuffer(mail, kToServer), 0);
    EXPECT_EQ(QELProxyMailFlushOutputBuffer(mail, 7), 0);
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 1u);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, 3, "to server", 9), 0);
    EXPECT_EQ(QELProxyMailFlushOutputBuffers(mail, 1, 1), 0);
    EXPECT_EQ(Writes(kToClient).back(), "b");
    EXPECT_EQ(Writes(kToServer), std::vector<std::string>{"to server"});
    EXPECT_TRUE(AllZero(mail->clientOutput.bytes, kQELProxyMailOutputBufferSize));
    EXPECT_TRUE(AllZero(mail->serverOutput.bytes, kQELProxyMailOutputBufferSize));
}

TEST_F(MailOutput, SeveralSegmentsLeaveAsOneBlock)
{
    const QELIOVecItem segments[] = {{reinterpret_cast<const u8*>("250-"), 4, 0},
                                     {nullptr, 0, 0},
                                     {reinterpret_cast<const u8*>("SIZE\r\n"), 6, 0}};
    ASSERT_EQ(QELProxyMailSendBuffersFlush(mail, kToClient, 3, segments), 0);
    EXPECT_EQ(Writes(kToClient), std::vector<std::string>{"250-SIZE\r\n"});
    const QELIOVecItem missing[] = {{nullptr, 3, 0}};
    EXPECT_EQ(QELProxyMailSendBuffersFlush(mail, kToClient, 1, missing), kQELError_BadParameters);
    EXPECT_EQ(QELProxyMailSendBufferFlush(nullptr, kToClient, "x", 1), kQELError_BadParameters);
}

TEST_F(MailOutput, WriteFailuresAreReturnedAndDropTheBytes)
{
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToClient, "reply", 5), 0);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToServer, "command", 7), 0);
    FailWrites(host, kQELError_ReadFailed, kQELError_WriteFailed);
    // Both fail: the client's error is the answer, and both buffers are empty.
    EXPECT_EQ(QELProxyMailFlushOutputBuffers(mail, 1, 1), kQELError_ReadFailed);
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 2u);
    EXPECT_EQ(mail->clientOutput.used + mail->serverOutput.used, 0u);
    EXPECT_EQ(QELProxyMailFlushOutputBuffers(mail, 1, 1), 0); // nothing left to write

    // A closed server marks the session disconnected and is not logged as a
    // problem; any other failure is.
    mail->serverConnected = 1;
    FailWrites(host, 0, kQELError_NotConnected);
    EXPECT_EQ(QELProxyMailSendBufferFlush(mail, kToServer, "QUIT\r\n", 6), kQELError_NotConnected);
    EXPECT_EQ(mail->serverConnected, 0);
    EXPECT_FALSE(AnyEntryHolds("problems sending data"));
    mail->serverConnected = 1;
    FailWrites(host, 0, kQELError_WriteFailed);
    EXPECT_EQ(QELProxyMailSendFormattedFlush(mail, kToServer, "NOOP\r\n"), kQELError_WriteFailed);
    EXPECT_EQ(mail->serverConnected, 1);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "problems sending data to server (-11989)"));
    FailWrites(host, kQELError_NotConnected, 0);
    EXPECT_EQ(QELProxyMailSendBufferFlush(mail, kToClient, "x", 1), kQELError_NotConnected);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "problems sending data to client (-11969)"));
}

// The delayed flush judged on the injected clock: from a start far from the
// 32-bit wrap, from one whose due time lies past the wrap, and from one whose
// due time lies before it with the next send after it.
struct ClockCase {
    u32 start;
    u32 late; // ms after the due time of the send that flushes
};

class DelayedFlush : public MailJournalContextTest,
                     public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DelayedFlush, TheFirstSendAfterTheIntervalFlushes)
{
    const auto [start, late] = GetParam();
    mailtest::SetClock(start, 0);
    mail->flushIntervalMs = 100;
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToServer, "a", 1), 0);
    EXPECT_EQ(mail->firstUnflushedMs, start);
    for (u32 step : {1u, 98u}) {
        mailtest::AdvanceClock(step, 0);
        ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToServer, "b", 1), 0);
    }
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 0u);
    mailtest::AdvanceClock(1 + late, 0);
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToServer, "c", 1), 0);
    EXPECT_EQ(Writes(kToServer), std::vector<std::string>{"abbc"});
    EXPECT_EQ(mail->firstUnflushedMs, 0u);
    const auto notes = recorder.Named("TimeFlush");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(u32(recorder.Node(notes[0]).Integer("now")), start + 100 + late);
    EXPECT_EQ(u32(recorder.Node(notes[0]).Integer("due")), start + 100);

    // The next byte starts a new interval.
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToClient, "d", 1), 0);
    EXPECT_EQ(mail->firstUnflushedMs, start + 100 + late);
}

INSTANTIATE_TEST_SUITE_P(Clock, DelayedFlush,
                         ::testing::Values(ClockCase{1000, 0}, ClockCase{0xFFFFFFFFu - 70, 0},
                                           ClockCase{0xFFFFFFFFu - 150, 60}));

TEST_F(MailOutput, FormattedSends)
{
    struct Case {
        const char* what;
        std::function<QELError(QELProxyMailContext*)> send;
        QELError result;
        std::vector<std::string> writes; // toward the client
        std::string pending;             // left in the client buffer
    };
    const Case cases[] = {
        {"a reply around a buffer leaves as one block",
         [](auto* m) { return QELProxyMailSendFormattedFlush(m, 2, "250 %b\r\n", "hello", 5u); },
         0, {"250 hello\r\n"}, ""},
        {"%%b is text and takes no pair",
         [](auto* m) { return QELProxyMailSendFormattedFlush(m, 2, "%%b %d", 7); }, 0, {"%b 7"},
         ""},
        {"%#b is sent raw",
         [](auto* m) { return QELProxyMailSendFormattedFlush(m, 2, "<%#b>", "\x01\x02", 2u); }, 0,
         {std::string("<\x01\x02>")}, ""},
        {"a format of exactly %b flushes in the NoFlush form",
         [](auto* m) { return QELProxyMailSendFormattedNoFlush(m, 2, "%b", "raw\r\n", 5u); }, 0,
         {"raw\r\n"}, ""},
        {"conversions mixed",
         [](auto* m) {
             return QELProxyMailSendFormattedNoFlush(m, 2, "%d %b %s %b", 42, "ab", 2u, "str",
                                                     "\0z", 2u);
         },
         0, {}, std::string("42 ab str \0z", 12)},
        {"a refused format sends nothing",
         [](auto* m) { return QELProxyMailSendFormattedFlush(m, 2, "%n %b", nullptr, "x", 1u); },
         kQELError_Unknown, {}, ""},
        {"a null format",
         [](auto* m) { return QELProxyMailSendFormattedFlush(m, 2, nullptr); },
         kQELError_BadParameters, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::TestHost caseHost;
        qeltest::HostedContext context(caseHost, kQELProxyService_MsgWorkOnly);
        QELProxyMailContext* m = Mail(context.get());
        EXPECT_EQ(c.send(m), c.result);
        std::vector<std::string> writes;
        for (const qeltest::HostEvent& event : caseHost.Events())
            if (event.type == kQELProxyEvent_Write)
                writes.push_back(event.bytes);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->clientOutput.bytes),
                              m->clientOutput.used),
                  c.pending);
    }
}

// Records the progress calls; the clock moves 2 s with every write.
struct Progress {
    struct Call {
        u32 now, sent, total;
    };
    std::vector<Call> calls;
    QELError answer = 0;

    static QELError Report(void* user, u32 now, u32 sent, u32 total)
    {
        auto* self = static_cast<Progress*>(user);
        self->calls.push_back({now, sent, total});
        return self->answer;
    }
};

class ChunkedSend : public MailContextTest {
protected:
    void SetUp() override
    {
        MailContextTest::SetUp();
        mailtest::SetClock(1, 100);
        host.OnEvent(kQELProxyEvent_Write, [this](QELProxyEvent& event) {
            writes.emplace_back(reinterpret_cast<const char*>(QELProxyPeekWriteEventBuffer(&event, 0)),
                                QELProxyGetWriteEventBufferLength(&event, 0));
            mailtest::AdvanceClock(0, 2);
            return QELError{0};
        });
        for (size_t i = 0; i < 30000; ++i)
            message.push_back(static_cast<char>('a' + i % 26));
        const u8* bytes = reinterpret_cast<const u8*>(message.data());
        segments[0] = {bytes, 10000, 0};
        segments[1] = {bytes + 10000, 15000, 0};
        segments[2] = {bytes + 25000, 5000, 0};
    }

    std::string message;
    QELIOVecItem segments[3];
    std::vector<std::string> writes;
    Progress progress;
};

TEST_F(ChunkedSend, ChunksSpanSegmentsAndReportEveryThreeSeconds)
{
    ASSERT_EQ(QELProxyMailSendBufferNoFlush(mail, kToServer, "DATA\r\n", 6), 0);
    ASSERT_EQ(QELProxyMailSendBuffersIdle(mail, kToServer, 3, segments, &Progress::Report,
                                          &progress),
              0);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], "DATA\r\n"); // buffered bytes leave first
    EXPECT_EQ(writes[1].size(), 12288u);
    EXPECT_EQ(writes[2].size(), 12288u);
    EXPECT_EQ(writes[3].size(), 5424u);
    EXPECT_EQ(writes[1] + writes[2] + writes[3], message);
    // After the first chunk (at 104), then not at 106, then at 108.
    ASSERT_EQ(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls[0].now, 104u);
    EXPECT_EQ(progress.calls[0].sent, 12288u);
    EXPECT_EQ(progress.calls[1].now, 108u);
    EXPECT_EQ(progress.calls[1].sent, 30000u);
    EXPECT_EQ(progress.calls[1].total, 30000u);
}

TEST_F(ChunkedSend, ACallbackStopsTheSend)
{
    progress.answer = -7;
    EXPECT_EQ(QELProxyMailSendBuffersIdle(mail, kToClient, 3, segments, &Progress::Report,
                                          &progress),
              -7);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(progress.calls.size(), 1u);
    // Without a callback everything goes; a failing write ends the send.
    writes.clear();
    EXPECT_EQ(QELProxyMailSendBuffersIdle(mail, kToClient, 3, segments, nullptr, nullptr), 0);
    EXPECT_EQ(writes.size(), 3u);
    FailWrites(host, kQELError_WriteFailed, 0);
    EXPECT_EQ(QELProxyMailSendBuffersIdle(mail, kToClient, 3, segments, nullptr, nullptr),
              kQELError_WriteFailed);
    EXPECT_EQ(host.Count(kQELProxyEvent_Write), 5u);
}

} // namespace
