// Credentials of OSCAR frames stay out of the debug journal and the level-4
// log: a frame kind on the secret list, read in one event or split inside a
// TLV header and inside a value, and written on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/journal_recorder.h"
#include "im/oscar/oscar_fixture.h"
#include "im/oscar/oscar_secrets.h"

namespace {

using namespace oscartest;

const u16 kShown[] = {1};
// A frame kind of this test's own: every value but TLV 1's is secret.
const QELProxyOSCARSecretFrame kPlanted{
    kQELProxyDirection_FromClient, 2, 0x0042, 0x0001, 0, nullptr, kOSCARSecret_AllBut, kShown, 1};

const std::string kPassword = "hunter2-pass-word";
const std::string kOther = "other-secret-bytes";

class OSCARSecrets : public OSCARTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), 0);
        OSCARTest::SetUp();
        ASSERT_TRUE(recorder.Attach()) << "the journal library did not load";
        QELProxyLibSetLoggingEventHandler(&OSCARSecrets::Log, this);
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_DebugData);
        qelOSCARRegisterSecretFrame(&kPlanted);
        connection = std::make_unique<OSCARConnection>();
    }
    void TearDown() override
    {
        connection.reset();
        qelOSCARUnregisterSecretFrame(&kPlanted);
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_Standard);
        QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
        OSCARTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }

    static QELError Log(QELProxyEvent* event, void* user)
    {
        auto* self = static_cast<OSCARSecrets*>(user);
        std::lock_guard lock(self->logMutex);
        self->logged += std::string(event->data.log.text, event->data.log.length) + "\n";
        return 0;
    }

    // Reads the frame from the client in chunks of the given sizes, then
    // writes it to the server.
    void ReadAndWrite(const std::string& frame, std::vector<size_t> chunks)
    {
        connection->host.OnEvent(kQELProxyEvent_Read, [&frame, chunks, at = size_t{0},
                                                       next = size_t{0}](QELProxyEvent& event) mutable {
            size_t count = next < chunks.size() ? chunks[next++] : frame.size() - at;
            count = std::min<size_t>({count, event.data.read.capacity, frame.size() - at});
            std::memcpy(event.data.read.buffer, frame.data() + at, count);
            at += count;
            return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
        });
        QELProxyOSCARCmd* command = sNewOscarCmd(connection->context());
        command->streamKind = kOSCARStream_FLAP;
        command->direction = kQELProxyDirection_FromClient;
        command->bytes = sNewByteStream(connection->context(), nullptr, static_cast<u32>(frame.size()), 0);
        ASSERT_EQ(sReadFixedLength(connection->context(), command->bytes, kQELProxyDirection_FromClient,
                                   kOSCARStream_FLAP),
                  0);
        ASSERT_EQ(Bytes(command), frame);
        ASSERT_EQ(sWriteOscarCmd(connection->context(), command, kQELProxyDirection_ToServer), 0);
        sFreeOscarCmd(&command);
    }

    // Every traffic dump of the journal, joined.
    std::string Dumps()
    {
        std::string all;
        for (u64 id : recorder.Named("buff"))
            all += recorder.Node(id).Data(kQELDBG_Tag_Bytes) + "\n";
        return all;
    }

    void ExpectNowhere(const std::string& secret)
    {
        const std::string dumps = Dumps();
        for (const std::string& form : {secret, Hex(secret, false), Hex(secret, true)}) {
            EXPECT_EQ(dumps.find(form), std::string::npos) << form << " in\n" << dumps;
            EXPECT_EQ(logged.find(form), std::string::npos) << form << " in\n" << logged;
        }
        // Nor any 6-byte piece of it.
        for (size_t at = 0; at + 6 <= secret.size(); ++at) {
            EXPECT_EQ(dumps.find(secret.substr(at, 6)), std::string::npos);
            EXPECT_EQ(logged.find(secret.substr(at, 6)), std::string::npos);
        }
    }

    JournalRecorder recorder;
    std::unique_ptr<OSCARConnection> connection;
    std::mutex logMutex;
    std::string logged;
};

std::string LoginRequest()
{
    return Flap(2, 1, Snac(0x42, 1, Tlv(1, "alice") + Tlv(0x25, kPassword) + Tlv(0x4242, kOther)));
}

TEST_F(OSCARSecrets, ReadInOneEvent)
{
    ReadAndWrite(LoginRequest(), {});
    ExpectNowhere(kPassword);
    ExpectNowhere(kOther);
    const std::string dumps = Dumps();
    EXPECT_NE(dumps.find("alice"), std::string::npos) << "TLV 1 shows";
    EXPECT_NE(dumps.find("<17 bytes withheld>"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("<18 bytes withheld>"), std::string::npos);
    EXPECT_NE(logged.find("<17 bytes withheld>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("alice"), std::string::npos);
    // The journal's read and write dumps both name the length.
    EXPECT_EQ(recorder.Named("buff").size(), 2u);
    for (u64 id : recorder.Named("buff"))
        EXPECT_EQ(recorder.Node(id).Integer("len"), static_cast<i64>(LoginRequest().size()));
}

TEST_F(OSCARSecrets, ReadInPiecesSplitInsideAHeaderAndAValue)
{
    const std::string frame = LoginRequest();
    const size_t header = 6 + 10 + 9; // inside TLV 1's value... then TLV 0x25's header
    const size_t passwordHeader = 16 + 4 + 5 + 2; // two bytes into TLV 0x25's header
    const size_t passwordValue = passwordHeader + 2 + 7; // seven bytes into the password
    ASSERT_LT(header, passwordHeader);
    ReadAndWrite(frame, {passwordHeader, passwordValue - passwordHeader});
    ExpectNowhere(kPassword);
    ExpectNowhere(kOther);
    EXPECT_EQ(connection->host.Count(kQELProxyEvent_Read), 3u);
}

TEST_F(OSCARSecrets, FramesNotOnTheListShowInFull)
{
    // Another SNAC, even with a text protocol's credential word in it: the
    // text guard does not judge binary frames.
    const std::string frame =
        Flap(2, 2, Snac(0x0004, 0x0006, Tlv(2, "PASS not-a-secret\r\n") + Tlv(0x25, "visible")));
    ReadAndWrite(frame, {});
    const std::string dumps = Dumps();
    EXPECT_NE(dumps.find("PASS not-a-secret"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("visible"), std::string::npos);
    EXPECT_EQ(dumps.find("withheld"), std::string::npos);
    EXPECT_NE(logged.find("PASS not-a-secret"), std::string::npos);
}

TEST_F(OSCARSecrets, WhatGoesToTheClientIsWithheldWhole)
{
    QELProxyOSCARCmd* command = MakeCommand(connection->context(), LoginRequest());
    command->direction = kQELProxyDirection_FromServer;
    ASSERT_EQ(sWriteOscarCmd(connection->context(), command, kQELProxyDirection_ToClient), 0);
    sFreeOscarCmd(&command);
    EXPECT_EQ(Dumps().find("alice"), std::string::npos);
    EXPECT_EQ(logged.find("alice"), std::string::npos);
    EXPECT_NE(logged.find(std::to_string(LoginRequest().size()) + " bytes"), std::string::npos) << logged;
}

TEST(OSCARSecretSpans, UnknownKindsAndBoundariesWithholdWhatArrived)
{
    qelOSCARRegisterSecretFrame(&kPlanted);
    const std::string frame = LoginRequest();
    const struct {
        size_t arrived;
        std::vector<std::pair<u32, u32>> spans;
    } cases[] = {
        {6, {}},              // no payload yet
        {12, {{6, 6}}},       // the SNAC kind is not known yet
        {18, {}},             // TLV 1's header is incomplete
        {16 + 9, {}},         // TLV 1 whole, shown
        {16 + 9 + 2, {{25, 2}}}, // half of TLV 0x25's header
        {16 + 9 + 4 + 3, {{29, 3}}},
        {frame.size(), {{29, 17}, {50, 18}}},
    };
    for (const auto& c : cases) {
        std::vector<QELProxyLogSecretSpan> spans;
        qelOSCARFindSecretSpans(reinterpret_cast<const u8*>(frame.data()), static_cast<u32>(c.arrived),
                                kQELProxyDirection_FromClient, spans);
        std::vector<std::pair<u32, u32>> got;
        for (const auto& span : spans)
            got.emplace_back(span.offset, span.length);
        if (c.arrived == 18) {
            EXPECT_EQ(got, (std::vector<std::pair<u32, u32>>{{16, 2}})) << "a TLV header cut short";
            continue;
        }
        EXPECT_EQ(got, c.spans) << c.arrived;
    }
    // From the server the same frame is not on the list.
    std::vector<QELProxyLogSecretSpan> spans;
    qelOSCARFindSecretSpans(reinterpret_cast<const u8*>(frame.data()), static_cast<u32>(frame.size()),
                            kQELProxyDirection_FromServer, spans);
    EXPECT_TRUE(spans.empty());
    qelOSCARUnregisterSecretFrame(&kPlanted);
}

} // namespace
