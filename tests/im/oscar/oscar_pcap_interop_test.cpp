// The frames the OSCAR layer composes and rewrites, read by a real OSCAR
// dissector: tshark decodes a capture of them.
#include <gtest/gtest.h>

#include "support/external_tool.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_fixture.h"
#include "im/oscar/pcap_writer.h"

namespace {

using namespace oscartest;

class OSCARPcapInterop : public OSCARTest {};

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST_F(OSCARPcapInterop, TsharkReadsComposedAndRewrittenFrames)
{
    QEL_REQUIRE_PROGRAMS("tshark");
    OSCARConnection connection;
    QELProxyContext* context = connection.context();
    // A login reply before and after its BOS address is changed.
    const std::string reply = Flap(2, 0x1234, Snac(0x17, 3, Tlv(1, "alice") + Tlv(5, "bos.example.net:443") +
                                                                Tlv(6, std::string(16, 'C'))));
    QELProxyOSCARCmd* command = MakeCommand(context, reply, kOSCARStream_FLAP, kQELProxyDirection_FromServer);
    ASSERT_EQ(sWriteOscarCmd(context, command, kQELProxyDirection_ToClient), 0);
    ASSERT_EQ(sLoadFlap(context, command), 0);
    ASSERT_EQ(sLoadSnac(context, command), 0);
    command->tlvs = static_cast<QELProxyOSCARTlv*>(QELNewData(QELProxyPeekMemoryMgr(context), sizeof(QELProxyOSCARTlv)));
    ASSERT_EQ(sLoadTlvChain(context, command, command->tlvs, 0xFFFF, 0xFFFF, qelOSCARPayloadEnd(command)), 0);
    const std::string address = "bos.example.net:5190";
    ASSERT_EQ(sChangeTlvData(context, command, qelOSCARFindTlv(command->tlvs, 5),
                             reinterpret_cast<const u8*>(address.data()), static_cast<u32>(address.size())),
              0);
    ASSERT_EQ(sWriteOscarCmd(context, command, kQELProxyDirection_ToClient), 0);
    sFreeOscarCmd(&command);
    // Renumbered FLAPs toward the server across the wrap.
    connection.oscar()->sequenceToServer = 0x7FFF;
    for (int i = 0; i < 3; ++i) {
        QELProxyOSCARCmd* flap = MakeCommand(context, Flap(2, 0x4444, Snac(1, 0x0E, "")));
        ASSERT_EQ(sWriteOscarCmd(context, flap, kQELProxyDirection_ToServer), 0);
        sFreeOscarCmd(&flap);
    }
    PcapWriter pcap;
    for (const qeltest::HostEvent& event : connection.host.Events()) {
        if (event.type != kQELProxyEvent_Write)
            continue;
        if (event.direction == kQELProxyDirection_ToClient)
            pcap.FromServer(event.bytes);
        else
            pcap.FromClient(event.bytes);
    }
    const std::string output = TsharkVerbose(pcap);
    EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
    EXPECT_EQ(Count(output, "AOL Instant Messenger"), 5u) << output;
    EXPECT_EQ(Count(output, "FNAC Family ID: AIM Signon (0x0017)"), 2u);
    EXPECT_EQ(Count(output, "FNAC Subtype ID: Logon Reply (0x0003)"), 2u);
    EXPECT_NE(output.find("Value: bos.example.net:443"), std::string::npos);
    EXPECT_NE(output.find("Value: bos.example.net:5190"), std::string::npos);
    EXPECT_NE(output.find("Length: 20"), std::string::npos) << "TLV 5 after the change";
    EXPECT_NE(output.find("Length: 19"), std::string::npos) << "TLV 5 before";
    EXPECT_EQ(Count(output, "Value ID: Authorization cookie (0x0006)"), 2u);
    // Client side: 0 and 1; server side: 0x7FFF, 0x8000, then 0.
    for (const char* sequence : {"Sequence Number: 32767", "Sequence Number: 32768"})
        EXPECT_NE(output.find(sequence), std::string::npos) << sequence;
    EXPECT_EQ(Count(output, "    Sequence Number: 0\n"), 2u);
    EXPECT_EQ(Count(output, "    Sequence Number: 1\n"), 1u);
}

TEST_F(OSCARPcapInterop, TheRewrittenLoginReplyAndASignOn)
{
    QEL_REQUIRE_PROGRAMS("tshark");
    PcapWriter pcap;
    {
        OSCARConnection login;
        login.host.ClientSends(LoginRequest("alice", "pw"));
        login.host.ServerSends(LoginReply("alice", "bos.example.net:443", Cookie('c')));
        ASSERT_EQ(login.hosted->Run(), 0);
        pcap.FromClient(login.host.ServerReceived());
        pcap.FromServer(login.host.ClientReceived());
    }
    {
        OSCARConnection bos;
        bos.host.ClientSends(SignOn(Tlv(6, Cookie('c'))));
        ASSERT_EQ(bos.hosted->Run(), 0);
        pcap.FromClient(bos.host.ServerReceived());
    }
    const std::string output = TsharkVerbose(pcap);
    EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
    EXPECT_NE(output.find("Value: bos.example.net:5190"), std::string::npos) << output;
    EXPECT_EQ(output.find(":443"), std::string::npos);
    EXPECT_NE(output.find("FNAC Subtype ID: Logon Reply (0x0003)"), std::string::npos);
    EXPECT_NE(output.find("Channel ID: New Connection"), std::string::npos) << "the sign-on";
}

} // namespace
