// The command loop: how frames are recognised and read, what the poll
// answers change, and what is forwarded.
#include <gtest/gtest.h>

#include <cstring>

#include "core/log/locks.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_chains.h"

namespace {

using namespace oscartest;

class OSCARLoop : public OSCARTest {
protected:
    void TearDown() override
    {
        connection.reset();
        OSCARTest::TearDown();
    }
    // Runs the connection over the scripted bytes; its filter result.
    QELError Run() { return connection->hosted->Run(); }
    size_t Reads() const { return connection->host.Count(kQELProxyEvent_Read); }
    qeltest::TestHost& host() { return connection->host; }
    QELProxyOSCARContext* oscar() { return connection->oscar(); }

    // Serves the client's bytes itself, recording what each read asked for.
    void ServeClient(const std::string& bytes)
    {
        host().OnEvent(kQELProxyEvent_Read, [this, bytes, at = size_t{0}](QELProxyEvent& event) mutable {
            capacities.push_back(event.data.read.capacity);
            const size_t count = std::min<size_t>(event.data.read.capacity, bytes.size() - at);
            std::memcpy(event.data.read.buffer, bytes.data() + at, count);
            at += count;
            return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
        });
    }

    // A file-transfer connection in its data phase with bytes remaining.
    QELProxyOFT2Data* DataPhase(u32 remaining)
    {
        QELProxyOFT2Data* record = nullptr;
        EXPECT_EQ(qelNewOFT2Data(&record), 0);
        record->state = 2;
        record->bytesRemaining = remaining;
        EXPECT_EQ(sInsertOFT2Data(record), 0);
        oscar()->kind = kOSCARKind_FileTransfer;
        oscar()->connectionRecord = record;
        return record;
    }

    std::unique_ptr<OSCARConnection> connection = std::make_unique<OSCARConnection>();
    std::vector<u32> capacities;
};

std::string ODC2(u16 header, const std::string& cookie, const std::string& payload)
{
    std::string frame = "ODC2" + U16(header) + std::string(6, '\0') + cookie +
                        std::string(8, '\0') + U32(static_cast<u32>(payload.size()));
    frame.resize(header, '\0');
    return frame + payload;
}

TEST_F(OSCARLoop, AFlapIsRenumberedAndForwardedInTwoReads)
{
    const std::string first = Flap(2, 0x1234, Snac(1, 2, ""));
    const std::string second = Flap(2, 0x0042, Snac(1, 3, Tlv(1, "x")));
    host().ClientSends(first + second);
    host().ServerSends(Flap(2, 0x9999, Snac(1, 3, "")));
    EXPECT_EQ(Run(), 0);
    const std::string toServer = host().ServerReceived();
    ASSERT_EQ(toServer.size(), first.size() + second.size());
    EXPECT_EQ(toServer.substr(2, 2), U16(0));
    EXPECT_EQ(toServer.substr(first.size() + 2, 2), U16(1));
    EXPECT_EQ(host().ClientReceived().substr(2, 2), U16(0));
    EXPECT_EQ(Reads(), 2u * 3 + 1) << "two per frame, then the close";
}

TEST_F(OSCARLoop, FrameRules)
{
    const std::string zero(8, '\0');
    const struct {
        const char* what;
        std::string bytes;
        u32 kind; // the connection's kind before
        QELError result;
        size_t reads; // before the close
    } cases[] = {
        {"b: ODC2 without payload", ODC2(32, zero, ""), kOSCARKind_New, 0, 2},
        {"b: ODC2 with payload", ODC2(40, zero, "hello"), kOSCARKind_New, 0, 3},
        // (a zero cookie: a cookie that no record explains ends filtering)
        {"c: OFT2 on a new connection", "OFT2" + U16(256) + std::string(250, '\0'), kOSCARKind_New, 0, 2},
        {"c: OFT2 on a file-transfer connection", "OFT2" + U16(256) + std::string(250, '\0'),
         kOSCARKind_FileTransfer, 0, 2},
        {"c: OFT2 on a BOS connection", "OFT2" + U16(256) + std::string(250, 'h'), kOSCARKind_BOS,
         kQELError_BadParameters, 1},
        {"g: a 50-byte frame of another stream", U16(0x30) + std::string(0x30, 'g'), kOSCARKind_New, 0, 2},
        {"b: ODC2 header of 31", ODC2(31, zero, ""), kOSCARKind_New, kQELError_BadParameters, 1},
        {"c: OFT2 header of 5", "OFT2" + U16(5) + "x", kOSCARKind_New, kQELError_BadParameters, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connection = std::make_unique<OSCARConnection>();
        oscar()->kind = c.kind;
        host().ClientSends(c.bytes);
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(Reads(), c.reads + (c.result == 0 ? 1 : 0));
        if (c.result == 0) {
            EXPECT_EQ(host().ServerReceived(), c.bytes);
        }
    }
}

TEST_F(OSCARLoop, AnOFT2FrameMakesANewConnectionAFileTransfer)
{
    host().ClientSends("OFT2" + U16(256) + std::string(250, '\0'));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(oscar()->kind, kOSCARKind_FileTransfer);
}

TEST_F(OSCARLoop, RawFileDataMovesInChunks)
{
    const struct {
        u32 remaining;
        std::vector<size_t> frames; // bytes forwarded per command
    } cases[] = {
        {0x20006, {0x20000, 6}}, {0x20005, {0x20005}}, {1, {1}}, {5, {5}}, {6, {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        connection = std::make_unique<OSCARConnection>();
        QELProxyOFT2Data* record = DataPhase(c.remaining);
        // Exactly the file's bytes: a read asking for more would meet the
        // close before anything is forwarded.
        host().ClientSends(std::string(c.remaining, 'f'));
        EXPECT_EQ(Run(), 0);
        std::vector<size_t> writes;
        for (const auto& event : host().Events())
            if (event.type == kQELProxyEvent_Write)
                writes.push_back(event.bytes.size());
        EXPECT_EQ(writes, c.frames);
        EXPECT_EQ(record->bytesRemaining, 0u);
    }
}

TEST_F(OSCARLoop, ProtectedFileFramesFromThePeer)
{
    const std::string frame = "QELOFT2" + U32(30) + std::string(30, 'd');
    host().ServerSends(frame);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host().ClientReceived(), frame);
    EXPECT_EQ(Reads(), 3u + 1);
}

TEST_F(OSCARLoop, LengthsAbovetheCapsAreRefusedBeforeAnyRead)
{
    const struct {
        const char* what;
        std::string bytes;
        bool fromPeer;
        u32 cap;
    } cases[] = {
        {"direct-IM payload above 8 MiB", ODC2(32, std::string(8, '\0'), "").replace(28, 4, U32(8 * 1024 * 1024 + 1)),
         false, 8 * 1024 * 1024},
        {"protected file frame above one Data message", "QELOFT2" + U32(0x20005 + 26) + "xxxx", true,
         0x20005 + 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connection = std::make_unique<OSCARConnection>();
        capacities.clear();
        if (c.fromPeer) {
            host().ServerSends(c.bytes);
        } else {
            ServeClient(c.bytes);
        }
        EXPECT_EQ(Run(), kQELError_BadParameters);
        for (u32 capacity : capacities)
            EXPECT_LE(capacity, c.cap);
    }
}

TEST_F(OSCARLoop, AnUnknownStreamPassesItsFirstBytesAndEnds)
{
    host().ClientSends(U16(0x0100) + "abcd" + "more bytes");
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(host().ServerReceived(), U16(0x0100) + "abcd");
    EXPECT_EQ(host().Count(kQELProxyEvent_IMUnknownStream), 1u);
}

TEST_F(OSCARLoop, AShortFrameKeepsTheBytesAfterIt)
{
    // A 3-byte frame; its first read took 3 bytes of the next frame, which
    // start the next command without a poll.
    host().ClientSends(U16(1) + "a" + U16(4) + "bcde");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host().ServerReceived(), U16(1) + "a" + U16(4) + "bcde");
    EXPECT_EQ(host().Count(kQELProxyEvent_IMPoll), 2u) << "the first command and the close";
    const std::vector<qeltest::HostEvent> events = host().Events();
    std::vector<std::string> reads;
    for (const auto& event : events)
        if (event.type == kQELProxyEvent_Read)
            reads.push_back(event.bytes);
    EXPECT_EQ(reads, (std::vector<std::string>{U16(1) + "a" + U16(4) + "b", "cde", ""}));
}

TEST_F(OSCARLoop, PollAnswers)
{
    // A BOS connection whose list holds a buddy in the middle of an exchange.
    QELProxyIMBuddyList* list = nullptr;
    auto prepare = [&](u32 kind) {
        connection = std::make_unique<OSCARConnection>();
        oscar()->kind = kind;
        ASSERT_EQ(qelNewBuddyList(&list), 0);
        ASSERT_EQ(qelAttachBuddyList(connection->context(), list), 0);
        ASSERT_EQ(qelReleaseBuddyList(list), 0);
        ASSERT_EQ(qelAddBuddyToList(list, "bob", nullptr, nullptr), 0);
        list->head->state = kQELProxyIMState_Established;
        list->head->peerKey = 1;
        host().ClientSends(Flap(2, 0, Snac(1, 2, "")));
    };
    prepare(kOSCARKind_BOS);
    host().AnswerPollFlags(0x3F0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(oscar()->optionFlags, 0x3F0u);
    EXPECT_EQ(list->head->state, kQELProxyIMState_None) << "protection off clears every buddy";
    EXPECT_EQ(list->head->peerKey, 0);
    // The user information (55 bytes) and the status text (40) off, then
    // the command goes on.
    const std::string sent = host().ServerReceived();
    ASSERT_EQ(sent.size(), 55u + 40u + 16u);
    EXPECT_NE(sent.find("QEL Disabled"), std::string::npos);
    EXPECT_EQ(Hex(sent.substr(sent.size() - 10)), Hex(Snac(1, 2, "")));

    prepare(kOSCARKind_Login);
    host().AnswerPollFlags(0x3F0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(oscar()->optionFlags, 0x3F0u);
    EXPECT_EQ(list->head->state, kQELProxyIMState_Established) << "only stored";

    prepare(kOSCARKind_BOS);
    host().OnEvent(kQELProxyEvent_IMPoll, [](QELProxyEvent& event) {
        event.data.imPoll.optionFlags = 0x100;
        return QELError{-77};
    });
    EXPECT_EQ(Run(), -77);
    EXPECT_EQ(oscar()->optionFlags, 0x100u) << "the answered flags even so";
    EXPECT_EQ(host().ServerReceived(), "");

    for (u8 side : {0, 2}) {
        prepare(kOSCARKind_New);
        host().OnEvent(kQELProxyEvent_IMPoll, [side](QELProxyEvent& event) {
            event.data.imPoll.side = side;
            return QELError{0};
        });
        EXPECT_EQ(Run(), kQELError_BadParameters) << int{side};
        EXPECT_EQ(Reads(), 0u);
    }
#ifdef NDEBUG
    // A clearing that fails is the command's result, after the flags changed.
    prepare(kOSCARKind_BOS);
    u8* planted = list->head->keyI2R;
    list->head->keyI2R = static_cast<u8*>(std::malloc(64));
    host().AnswerPollFlags(0x3F0);
    EXPECT_EQ(Run(), kQELError_BadParameters);
    EXPECT_EQ(oscar()->optionFlags, 0x3F0u);
    std::free(list->head->keyI2R);
    list->head->keyI2R = planted;
#endif
}

} // namespace
