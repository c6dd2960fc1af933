// OSCAR wire records: parsing bounded by the bytes and the enclosing value,
// renumbered writes, TLV replacement, the string routines and push-back.
#include <gtest/gtest.h>

#include <cstring>

#include "im/oscar/oscar_fixture.h"

namespace {

using namespace oscartest;

class OSCARWire : public OSCARTest {
protected:
    QELProxyOSCARCmd* Command(const std::string& bytes, u16 kind = kOSCARStream_FLAP)
    {
        QELProxyOSCARCmd* command = MakeCommand(connection->context(), bytes, kind);
        commands.push_back(command);
        return command;
    }
    void TearDown() override
    {
        for (QELProxyOSCARCmd*& command : commands)
            sFreeOscarCmd(&command);
        connection.reset();
        OSCARTest::TearDown();
    }
    QELProxyContext* context() { return connection->context(); }

    // Loads FLAP, SNAC and the TLV chain of a channel-2 command.
    QELError LoadAll(QELProxyOSCARCmd* command, u32 budget = 0xFFFF, u32 limit = 0xFFFF)
    {
        if (const QELError err = sLoadFlap(context(), command))
            return err;
        if (const QELError err = sLoadSnac(context(), command))
            return err;
        command->tlvs = static_cast<QELProxyOSCARTlv*>(
            QELNewData(QELProxyPeekMemoryMgr(context()), sizeof(QELProxyOSCARTlv)));
        return sLoadTlvChain(context(), command, command->tlvs, budget, limit,
                             qelOSCARPayloadEnd(command));
    }

    static std::vector<u16> Types(const QELProxyOSCARTlv* tlv)
    {
        std::vector<u16> types;
        for (; tlv != nullptr; tlv = tlv->next)
            types.push_back(tlv->type);
        return types;
    }

    std::unique_ptr<OSCARConnection> connection = std::make_unique<OSCARConnection>();
    std::vector<QELProxyOSCARCmd*> commands;
};

TEST_F(OSCARWire, ParsesFlapSnacAndTlvs)
{
    const std::string tlvs = Tlv(1, "alice") + Tlv(0x25, std::string(16, 'h')) + Tlv(3, "");
    QELProxyOSCARCmd* command = Command(Flap(2, 7, Snac(0x17, 2, tlvs, 0x8000 | 1, 0x01020304).insert(10, U16(3) + "ext")));
    ASSERT_EQ(LoadAll(command), 0);
    EXPECT_EQ(command->flap->channel, 2);
    EXPECT_EQ(command->flap->sequence, 7);
    EXPECT_EQ(command->flap->payloadLength, 10u + 5 + tlvs.size());
    EXPECT_EQ(command->snac->family, 0x17);
    EXPECT_EQ(command->snac->subtype, 2);
    EXPECT_EQ(command->snac->requestID, 0x01020304u);
    EXPECT_EQ(command->snac->extensionLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(command->snac->extension), 3), "ext");
    EXPECT_EQ(Types(command->tlvs), (std::vector<u16>{1, 0x25, 3}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(command->tlvs->value), 5), "alice");
    EXPECT_EQ(sLoadSnac(context(), command), 0) << "a loaded SNAC stays";
    EXPECT_EQ(qelOSCARFindTlv(command->tlvs, 3)->length, 0);
    EXPECT_EQ(qelOSCARFindTlv(command->tlvs, 9), nullptr);
}

TEST_F(OSCARWire, TlvChainsStopAtTheEndTheBudgetAndTheLimit)
{
    const std::string tlvs = Tlv(1, "aa") + Tlv(2, "bbbb") + Tlv(3, "c") + Tlv(4, "");
    const struct {
        const char* what;
        u32 budget;
        u32 limit;
        std::vector<u16> types;
    } cases[] = {
        {"end of the bytes", 0xFFFF, 0xFFFF, {1, 2, 3, 4}},
        {"count limit", 0xFFFF, 2, {1, 2}},
        {"budget: the first TLV is 6 bytes", 6, 0xFFFF, {1}},
        {"budget: a started TLV is loaded whole", 7, 0xFFFF, {1, 2}},
        {"budget of 0", 0, 0xFFFF, {1}},
    };
    for (const auto& c : cases) {
        QELProxyOSCARCmd* command = Command(Flap(2, 0, Snac(1, 2, tlvs)));
        ASSERT_EQ(LoadAll(command, c.budget, c.limit), 0) << c.what;
        EXPECT_EQ(Types(command->tlvs), c.types) << c.what;
    }
    // Bytes after the FLAP payload are not part of its chain.
    QELProxyOSCARCmd* command = Command(Flap(2, 0, Snac(1, 2, Tlv(1, "x"))) + Tlv(9, "next frame"));
    ASSERT_EQ(LoadAll(command), 0);
    EXPECT_EQ(Types(command->tlvs), (std::vector<u16>{1}));
}

TEST_F(OSCARWire, AnOverLongTlvIsRefusedWhereverItLies)
{
    // At the top level: its length runs past the FLAP payload.
    std::string flap = Flap(2, 0, Snac(1, 2, Tlv(1, "abc")));
    flap[flap.size() - 4] = 4; // length 4 where 3 bytes follow
    EXPECT_EQ(LoadAll(Command(flap)), kQELError_BadParameters) << "top level";
    // Inside TLV 5's value: the inner chain ends with TLV 5.
    const std::string inner = Tlv(0x0C, "hello");
    std::string bad = inner;
    bad[3] = 6;
    QELProxyOSCARCmd* command = Command(Flap(2, 0, Snac(4, 6, Tlv(5, bad) + Tlv(7, "after"))));
    ASSERT_EQ(LoadAll(command), 0);
    QELProxyOSCARTlv* five = command->tlvs;
    command->bytes->position = static_cast<u32>(five->value - command->bytes->bytes);
    QELProxyOSCARTlv innerTlv{};
    const u32 end = command->bytes->position + five->length;
    EXPECT_EQ(sLoadTlvChain(context(), command, &innerTlv, 0xFFFF, 0xFFFF, end), kQELError_BadParameters)
        << "inside TLV 5";
    sFreeTlvChain(&innerTlv.next);
    // The genuine inner chain loads.
    QELProxyOSCARCmd* good = Command(Flap(2, 0, Snac(4, 6, Tlv(5, inner + Tlv(2, "xy")) + Tlv(7, "after"))));
    ASSERT_EQ(LoadAll(good), 0);
    good->bytes->position = static_cast<u32>(good->tlvs->value - good->bytes->bytes);
    QELProxyOSCARTlv first{};
    ASSERT_EQ(sLoadTlvChain(context(), good, &first, 0xFFFF, 0xFFFF,
                            good->bytes->position + good->tlvs->length),
              0);
    EXPECT_EQ(Types(&first), (std::vector<u16>{0x0C, 2}));
    sFreeTlvChain(&first.next);
    // Inside a direct-IM frame: its bytes bound it.
    QELProxyOSCARCmd* frame = Command(std::string("ODC2") + std::string(28, '\0') + U16(1) + U16(10) + "short",
                                      kOSCARStream_DirectIM);
    frame->bytes->position = 32;
    QELProxyOSCARTlv tlv{};
    EXPECT_EQ(sLoadTlv(context(), frame, &tlv, qelOSCARPayloadEnd(frame)), kQELError_BadParameters)
        << "direct-IM frame";
}

TEST_F(OSCARWire, FixedFieldsAreReadOnlyWhenTheirBytesAreThere)
{
    EXPECT_EQ(sLoadFlap(context(), Command("*\x02\x00\x01\x00")), kQELError_BadParameters) << "5 bytes";
    EXPECT_EQ(sLoadFlap(context(), Command(std::string("#\x02\x00\x01\x00\x00", 6))),
              kQELError_BadParameters) << "marker";
    // A SNAC header one byte short of the payload's end.
    QELProxyOSCARCmd* command = Command(Flap(2, 0, std::string(9, '\x01')));
    ASSERT_EQ(sLoadFlap(context(), command), 0);
    EXPECT_EQ(sLoadSnac(context(), command), kQELError_BadParameters);
    // An extension length whose second byte is missing.
    QELProxyOSCARCmd* extended = Command(Flap(2, 0, Snac(1, 2, "\x00", 0x8000)));
    ASSERT_EQ(sLoadFlap(context(), extended), 0);
    EXPECT_EQ(sLoadSnac(context(), extended), kQELError_BadParameters);
    // A TLV header with 3 bytes left, and a payload length beyond the bytes.
    QELProxyOSCARCmd* tlv = Command(Flap(2, 0, Snac(1, 2, "\x00\x01\x00")));
    EXPECT_EQ(LoadAll(tlv), kQELError_BadParameters);
    std::string cut = Flap(2, 0, Snac(1, 2, Tlv(1, "abcdef")));
    QELProxyOSCARCmd* truncated = Command(cut.substr(0, cut.size() - 2));
    EXPECT_EQ(LoadAll(truncated), kQELError_BadParameters) << "never beyond the bytes read";
}

TEST_F(OSCARWire, WritesRenumberEachDirection)
{
    QELProxyOSCARContext* oscar = connection->oscar();
    oscar->sequenceToClient = 0x8000;
    oscar->sequenceToServer = 0x1233;
    const std::string flap = Flap(2, 0x1234, Snac(1, 2, ""));
    QELProxyOSCARCmd* command = Command(flap);
    ASSERT_EQ(sWriteOscarCmd(context(), command, kQELProxyDirection_ToClient), 0);
    ASSERT_EQ(sWriteOscarCmd(context(), command, kQELProxyDirection_ToClient), 0);
    ASSERT_EQ(sWriteOscarCmd(context(), command, kQELProxyDirection_ToServer), 0);
    const std::string client = connection->host.ClientReceived();
    ASSERT_EQ(client.size(), 2 * flap.size());
    EXPECT_EQ(client.substr(2, 2), U16(0x8000));
    EXPECT_EQ(client.substr(flap.size() + 2, 2), U16(0)) << "after 0x8000 comes 0";
    EXPECT_EQ(connection->host.ServerReceived().substr(2, 2), U16(0x1233)) << "its own next number";
    EXPECT_EQ(client.substr(4), flap.substr(4) + flap.substr(0, 2) + U16(0) + flap.substr(4));
    EXPECT_EQ(oscar->sequenceToServer, 0x1234);
    // A FLAP to a read side is refused and nothing is sent.
    for (u8 direction : {kQELProxyDirection_FromClient, kQELProxyDirection_FromServer})
        EXPECT_EQ(sWriteOscarCmd(context(), command, direction), kQELError_BadParameters);
    EXPECT_EQ(connection->host.Count(kQELProxyEvent_Write), 3u);
    // Other stream kinds go as they are, one write with one segment.
    QELProxyOSCARCmd* frame = Command("ODC2 unchanged", kOSCARStream_DirectIM);
    ASSERT_EQ(sWriteOscarCmd(context(), frame, kQELProxyDirection_ToServer), 0);
    EXPECT_EQ(connection->host.ServerReceived().substr(flap.size()), "ODC2 unchanged");
    connection->host.AnswerWith(kQELProxyEvent_Write, -77);
    EXPECT_EQ(sWriteOscarCmd(context(), frame, kQELProxyDirection_ToClient), -77);
}

TEST_F(OSCARWire, ChangingATlvValue)
{
    const std::string before = Snac(1, 5, Tlv(0x0D, U16(0x10)));
    const std::string after = Tlv(6, "cookie");
    QELProxyOSCARCmd* command = Command(Flap(2, 9, before + Tlv(5, "host:12345") + after));
    ASSERT_EQ(LoadAll(command), 0);
    QELProxyOSCARTlv* five = qelOSCARFindTlv(command->tlvs, 5);
    const std::string value = "longer.example.net:5190x";
    ASSERT_EQ(value.size() + 2, 26u);
    ASSERT_EQ(sChangeTlvData(context(), command, five, reinterpret_cast<const u8*>((value + "yz").data()), 26), 0);
    EXPECT_EQ(Bytes(command), Flap(2, 9, before + Tlv(5, value + "yz") + after));
    EXPECT_EQ(command->flap, nullptr);
    EXPECT_EQ(command->tlvs, nullptr);
    EXPECT_EQ(command->bytes->position, 0u);
    ASSERT_EQ(LoadAll(command), 0) << "parsed again";
    // A value that would take the FLAP payload past 0xFFFF changes nothing.
    const std::string kept = Bytes(command);
    const std::string huge(0xFFFF - 20, 'x'); // payload 56 - 26 + 0xFFEB > 0xFFFF
    five = qelOSCARFindTlv(command->tlvs, 5);
    EXPECT_EQ(sChangeTlvData(context(), command, five, reinterpret_cast<const u8*>(huge.data()),
                             static_cast<u32>(huge.size())),
              kQELError_BadParameters);
    const std::string tooLong(0x10000, 'x');
    EXPECT_EQ(sChangeTlvData(context(), command, five, reinterpret_cast<const u8*>(tooLong.data()),
                             0x10000),
              kQELError_BadParameters);
    EXPECT_TRUE(Bytes(command) == kept) << "unchanged";
    EXPECT_NE(command->tlvs, nullptr);
}

TEST_F(OSCARWire, StringRoutines)
{
    const char text[] = "<p>hi</BODY></HTML>tail";
    EXPECT_EQ(sStriNStr(text, "</body></html>", sizeof text - 1), text + 5);
    EXPECT_EQ(sStriNStr(text, "</body></html>", 18), nullptr) << "a haystack shorter than the match";
    EXPECT_EQ(sStriNStr("abc", "abcd", 3), nullptr);
    const u8 hay[] = {1, 2, 3, 1, 2, 4};
    const u8 needle[] = {1, 2, 4};
    EXPECT_EQ(sMemNMem(hay, 6, needle, 3), hay + 3);
    EXPECT_EQ(sMemNMem(hay, 6, needle, 0), nullptr);
    EXPECT_EQ(sMemNMem(hay, 2, needle, 3), nullptr);
    EXPECT_EQ(sMemNMem(nullptr, 6, needle, 3), nullptr);
    const struct {
        const char* name;
        u32 length;
        const char* nick;
    } cases[] = {
        {"Joe Smith", 64, "joesmith"}, {"   ", 64, ""}, {"Caf\xc3\xa9 X", 64, "caf\xc3\xa9x"},
        {"AbCdEf", 3, "abc"}, {"Ab\0Cd", 64, "ab"},
    };
    for (const auto& c : cases) {
        char* nick = sNormalizeAIMNick(context(), c.name, c.length);
        ASSERT_NE(nick, nullptr);
        EXPECT_STREQ(nick, c.nick) << c.name;
        QELFreeData(nick);
    }
    char* copy = sStrDup(QELProxyPeekContext(context()), "copy");
    EXPECT_STREQ(copy, "copy");
    QELFreeData(copy);
    EXPECT_EQ(sStrDup(nullptr, "x"), nullptr);
}

TEST_F(OSCARWire, ReadingHandsOutPushedBackBytesOfThatSideFirst)
{
    connection->host.ClientSends("CDEF");
    connection->host.ServerSends("server");
    ASSERT_EQ(qelOSCARPushBack(context(), kQELProxyDirection_FromClient,
                               reinterpret_cast<const u8*>("AB"), 2), 0);
    QELByteStream* stream = sNewByteStream(context(), nullptr, 6, 0);
    ASSERT_EQ(sReadFixedLength(context(), stream, kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream->bytes), 6), "server") << "not for side 3";
    ASSERT_EQ(sReadFixedLength(context(), stream, kQELProxyDirection_FromClient), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream->bytes), 6), "ABCDEF");
    EXPECT_EQ(stream->position, 0u);
    const std::vector<qeltest::HostEvent> events = connection->host.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].bytes, "CDEF") << "one read for what was missing";
    // Bytes pushed back cover a whole read: no event at all.
    ASSERT_EQ(qelOSCARPushBack(context(), kQELProxyDirection_FromClient,
                               reinterpret_cast<const u8*>("123456789"), 9), 0);
    ASSERT_EQ(sReadFixedLength(context(), stream, kQELProxyDirection_FromClient), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream->bytes), 6), "123456");
    EXPECT_EQ(connection->host.Count(kQELProxyEvent_Read), 2u);
    // A closed side, and a host's failure.
    stream->position = 0;
    EXPECT_EQ(sReadFixedLength(context(), stream, kQELProxyDirection_FromClient), kQELError_NotConnected);
    EXPECT_EQ(sReadFixedLength(context(), stream, 2), kQELError_BadParameters);
    connection->host.AnswerWith(kQELProxyEvent_Read, -55);
    EXPECT_EQ(sReadFixedLength(context(), stream, kQELProxyDirection_FromServer), -55);
    QELFreeData(stream->bytes);
    QELFreeData(stream);
}

} // namespace
