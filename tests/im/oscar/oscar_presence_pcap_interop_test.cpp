// The user information, status and "2" message the proxy composes, and a
// presence notice with a substituted icon hash, read by a real OSCAR
// dissector.
#include <gtest/gtest.h>

#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/pcap_writer.h"
#include "im/oscar/presence_fixture.h"
#include "support/external_tool.h"

namespace {

using namespace presencetest;

class OSCARPresencePcapInterop : public Presence {};

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST_F(OSCARPresencePcapInterop, TsharkReadsComposedFramesAndASubstitutedNotice)
{
    QEL_REQUIRE_PROGRAMS("tshark");
    oscar()->optionFlags = 0x0F1;
    oscar()->clientCapabilities = 0x1; // row 1
    oscar()->savedProfile = reinterpret_cast<u8*>(sStrDup(context()->sdkContext, "<HTML>me</HTML>"));
    oscar()->savedProfileLength = 15;
    ASSERT_EQ(sSetUserInfo(context(), true), 0);
    ASSERT_EQ(sSetStatus(context(), true), 0);
    ASSERT_EQ(sSendSystemMessageTwo(context()), 0);
    AddBuddy("bob");
    const std::string hash = "0123456789abcdef";
    std::string notice;
    ASSERT_EQ(Handle(BuddyNotice(0x0B, "Bob", Tlv(0x0D, Caps({0})) + Tlv(0x1D, IconItem(hash)), 2),
                     kQELProxyDirection_FromServer, &notice),
              0);
    EXPECT_EQ(notice.find(hash), std::string::npos);

    PcapWriter pcap;
    for (const std::string& flap : ToServer())
        pcap.FromClient(flap);
    pcap.FromServer(notice);
    const std::string output = TsharkVerbose(pcap);
    EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
    EXPECT_EQ(output.find("Expert Info"), std::string::npos) << output;
    EXPECT_EQ(Count(output, "AOL Instant Messenger"), 4u) << output;
    for (const char* expected : {
             "FNAC Subtype ID: Set User Info (0x0004)",
             "Value: text/aolrtf; charset=\"us-ascii\"",
             "Value ID: Signature Data (0x0002)",
             "Value ID: Client Capabilities (0x0005)\n        Length: 48",
             "Unknown {51454c20-494d-5350-0000-000000000102}",
             "FNAC Subtype ID: Set Extended Status Request (0x001e)",
             "Value ID: BART Info (0x001d)\n        Length: 20",
             "Data Field Length: 34",
             "FNAC Subtype ID: Outgoing (0x0006)",
             "Buddy Name: aolsystemmsg",
             "Features: 010201",
             "Message: 2",
             "FNAC Subtype ID: Oncoming Buddy (0x000b)",
             "Value ID: Capability Info (0x000d)\n        Length: 16",
         })
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    EXPECT_EQ(Count(output, "Value ID: BART Info (0x001d)"), 2u);
}

} // namespace
