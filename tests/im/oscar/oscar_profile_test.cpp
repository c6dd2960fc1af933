// The user's capabilities, profile and status as the server gets them: the
// capability table, the client's user information rewritten, the profile
// banner, and the user information and status text the proxy composes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/text/byte_order.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/presence_fixture.h"

namespace {

using namespace presencetest;

u32 MaskOf(const std::string& list)
{
    QELProxyOSCARTlv tlv{5, static_cast<u16>(list.size()),
                         reinterpret_cast<u8*>(const_cast<char*>(list.data())), nullptr};
    u32 mask = 0;
    EXPECT_EQ(sGetCapabilities(&tlv, &mask), 0);
    return mask;
}

// The value of the first TLV of a type in a user-information FLAP.
std::string TlvValue(const std::string& flap, u16 type)
{
    size_t at = 16;
    const auto* b = reinterpret_cast<const u8*>(flap.data());
    while (at + 4 <= flap.size()) {
        const u16 t = QELEndianToUInt16(0, b + at);
        const u16 length = QELEndianToUInt16(0, b + at + 2);
        if (t == type)
            return flap.substr(at + 4, length);
        at += 4 + length;
    }
    return "<none>";
}

TEST(OSCARCapabilities, TheTableAndItsMasks)
{
    u32 rows = 0;
    u32 all = 0;
    for (const QELProxyOSCARCapability* row = sOSCARCaps; row->flag >= 0; ++row, ++rows) {
        EXPECT_EQ(MaskOf(Identifier(rows)), static_cast<u32>(row->flag)) << "row " << rows;
        all |= static_cast<u32>(row->flag);
    }
    EXPECT_EQ(rows, 26u);
    EXPECT_EQ(static_cast<u32>(sOSCARCaps[26].flag), 0x80000000u);
    EXPECT_EQ(Hex(Identifier(0)), Hex(std::string("QEL IMSP") + std::string(6, '\0') + "\x01\x02"));
    EXPECT_EQ(Hex(Identifier(10)).substr(16, 4), "2282");
    EXPECT_EQ(qelOSCARCapFlag(kOSCARCapRow_SecureIM), 0x1000000u);
    EXPECT_EQ(MaskOf(Caps({0, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                           23, 24, 25, 1, 3, 6})),
              all);

    // The own row on its first 8 bytes: another version still counts.
    EXPECT_EQ(MaskOf(std::string("QEL IMSP") + std::string(8, '\x7f')), 0x200000u);
    EXPECT_EQ(MaskOf(std::string("QEL IMSX") + Identifier(0).substr(8)), 0u);
    // Only whole identifiers: a trailing partial one is not read.
    EXPECT_EQ(MaskOf(Identifier(2) + Identifier(4).substr(0, 15)), 0x2u);
    EXPECT_EQ(MaskOf(Identifier(2).substr(0, 8)), 0u);
}

class OSCARProfile : public Presence {
protected:
    // The client's user information, rewritten; the forwarded bytes.
    std::string Rewritten(const std::string& tlvs, QELError expected = 0)
    {
        std::string out;
        EXPECT_EQ(Handle(ClientUserInfo(tlvs), kQELProxyDirection_FromClient, &out), expected);
        return out;
    }
    std::string Banner() const { return std::string(qelOSCARProfileBanner()); }
    std::string Bannered(const std::string& profile)
    {
        u32 length = 0;
        u8* made = sCreateUserInfo(context(), reinterpret_cast<const u8*>(profile.data()),
                                   static_cast<u32>(profile.size()), &length);
        EXPECT_NE(made, nullptr);
        std::string result(reinterpret_cast<char*>(made), length);
        QELFreeData(made);
        return result;
    }
};

TEST_F(OSCARProfile, TheClientsCapabilityListGrowsByTheOwnIdentifier)
{
    struct Case {
        const char* name;
        std::string caps;
        u32 options;
        std::string appended;
        std::vector<u32> logCodes;
    };
    const Case cases[] = {
        {"plain", Caps({1, 2}), 0x001, Identifier(0), {}},
        {"with row 24 announced", Caps({1, 2}), 0x041, Identifier(0) + Identifier(24), {}},
        {"row 24 already there", Caps({24}), 0x041, Identifier(0), {47}},
        {"another encryption", Caps({20}), 0x001, Identifier(0), {46}},
        {"own identifier present", Caps({1}) + std::string("QEL IMSP") + std::string(8, '\x09'), 0x041, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oscar()->optionFlags = c.options;
        oscar()->clientCapabilities = 0;
        logs.clear();
        const std::string in = ClientUserInfo(Tlv(5, c.caps));
        const std::string out = Rewritten(Tlv(5, c.caps));
        ASSERT_EQ(out.size(), in.size() + c.appended.size());
        EXPECT_EQ(QELEndianToUInt16(0, reinterpret_cast<const u8*>(out.data()) + 4),
                  in.size() - 6 + c.appended.size());
        EXPECT_EQ(Hex(TlvValue(out, 5)), Hex(c.caps + c.appended));
        std::vector<u32> codes;
        for (const LogLine& line : logs)
            codes.push_back(line.code);
        EXPECT_EQ(codes, c.logCodes);
    }
    EXPECT_TRUE(host().ServerReceived().empty()) << "no status without option 0x020";
}

TEST_F(OSCARProfile, MalformedOrUnprotectedUserInformation)
{
    oscar()->optionFlags = 0x001;
    // Wrong channel: the connection ends.
    EXPECT_EQ(Handle(Flap(1, 0, Snac(2, 4, Tlv(5, Caps({1})))), kQELProxyDirection_FromClient), -12000);
    // Protection off, or keys not usable: passed unchanged, only the status goes.
    for (u8 keys : {0, 1}) {
        oscar()->keysUsable = keys;
        oscar()->optionFlags = keys ? 0x020 : 0x031;
        host().ServerReceived();
        const std::string in = ClientUserInfo(Tlv(2, "<HTML>hi</HTML>") + Tlv(5, Caps({1})));
        std::string out;
        EXPECT_EQ(Handle(in, kQELProxyDirection_FromClient, &out), 0);
        EXPECT_EQ(Hex(out), Hex(in));
    }
    const auto sent = ToServer();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("QEL Disabled"), std::string::npos);
    EXPECT_NE(sent[1].find("QEL Disabled"), std::string::npos);
}

TEST_F(OSCARProfile, BannerPlacement)
{
    const std::string b = Banner();
    EXPECT_EQ(b.rfind("<BR><HR><BR><B><FONT COLOR=\"#163064\" FACE=\"Arial Black\" LANG=\"0\">QEL</FONT></B>", 0), 0u);
    EXPECT_NE(b.find("Korvane </FONT><FONT COLOR=\"#000000\" FACE=\"Arial\" LANG=\"0\">Enabled <A HREF=\""),
              std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 11), "</A></FONT>");

    const std::string big(1000, 'x');
    struct Case {
        const char* name;
        std::string profile;
        std::string expected;
    };
    const Case cases[] = {
        {"closing tags", "<HTML><BODY>hi</BODY></HTML>", "<HTML><BODY>hi" + b + "</BODY></HTML>"},
        {"lower case tags", "<html><body>hi</body></html>x", "<html><body>hi" + b + "</body></html>x"},
        {"html only", "<HTML>hi</HTML>", "<HTML>hi" + b + "</HTML>"},
        {"body only", "<BODY>hi</body>", "<BODY>hi" + b + "</body>"},
        {"no tag", "hello", "hello" + b},
        {"too long", big, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bannered(c.profile), c.expected);
    }
}

TEST_F(OSCARProfile, UnicodeBannerAtEvenOffsets)
{
    auto wide = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii)
            out += std::string(1, '\0') + c;
        return out;
    };
    oscar()->savedProfileType = sStrDup(context()->sdkContext, "text/x-aolrtf; charset=\"unicode-2-0\"");
    const std::string b = wide(Banner());
    EXPECT_EQ(Bannered(wide("hi</BODY></HTML>") + wide("</body></html>")),
              wide("hi</BODY></HTML>") + b + wide("</body></html>"))
        << "the lower-case tags first";
    EXPECT_EQ(Bannered(wide("hi</BODY></HTML>")), wide("hi") + b + wide("</BODY></HTML>"));
    // The tag's bytes only at an odd offset: no insertion point.
    const std::string odd = "x" + wide("</body></html>") + std::string(1, '\0');
    EXPECT_EQ(Bannered(odd), odd + b);
}

TEST_F(OSCARProfile, TheProfileIsKeptAndBannered)
{
    oscar()->optionFlags = 0x011;
    const std::string out = Rewritten(Tlv(1, "text/aolrtf") + Tlv(2, "<HTML>me</HTML>") + Tlv(5, Caps({1})));
    EXPECT_EQ(TlvValue(out, 2), "<HTML>me" + Banner() + "</HTML>");
    EXPECT_EQ(Hex(TlvValue(out, 5)), Hex(Caps({1, 0})));
    EXPECT_EQ(QELEndianToUInt16(0, reinterpret_cast<const u8*>(out.data()) + 4), out.size() - 6);
    ASSERT_NE(oscar()->savedProfile, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oscar()->savedProfile), oscar()->savedProfileLength),
              "<HTML>me</HTML>");
    EXPECT_STREQ(oscar()->savedProfileType, "text/aolrtf");

    // Capabilities only: the saved profile stays.
    Rewritten(Tlv(5, Caps({2})));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oscar()->savedProfile), oscar()->savedProfileLength),
              "<HTML>me</HTML>");
    EXPECT_STREQ(oscar()->savedProfileType, "text/aolrtf");
}

TEST_F(OSCARProfile, ComposedStatusBytes)
{
    for (bool on : {true, false}) {
        host().ServerReceived();
        EXPECT_EQ(sSetStatus(context(), on), 0);
    }
    const auto sent = ToServer();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& f = sent[i];
        ASSERT_EQ(f.size(), 40u);
        EXPECT_EQ(Hex(f.substr(0, 2)), "2a02");
        EXPECT_EQ(Hex(f.substr(4, 2)), "0022") << "payload 34";
        EXPECT_EQ(Hex(f.substr(6, 6)), "0001001e0000");
        EXPECT_EQ(Hex(f.substr(16, 10)), "001d00140002040e000c");
        EXPECT_EQ(f.substr(26, 12), i == 0 ? "QEL Enabled " : "QEL Disabled");
        EXPECT_EQ(Hex(f.substr(38)), "0000");
    }
}

TEST_F(OSCARProfile, ComposedUserInformation)
{
    oscar()->clientCapabilities = qelOSCARCapFlag(1) | qelOSCARCapFlag(25) | qelOSCARCapFlag(4);
    struct Case {
        bool on;
        u32 options;
        std::string caps;
    };
    const Case cases[] = {
        {true, 0x051, Caps({0, 1, 4, 24, 25})},
        {true, 0x011, Caps({0, 1, 4, 25})},
        {false, 0x051, Caps({1, 4, 25})},
    };
    for (const Case& c : cases) {
        oscar()->optionFlags = c.options;
        host().ServerReceived();
        EXPECT_EQ(sSetUserInfo(context(), c.on), 0);
    }
    // Then with a saved profile: bannered only when on with option 0x010.
    oscar()->savedProfile = reinterpret_cast<u8*>(sStrDup(context()->sdkContext, "<HTML>me</HTML>"));
    oscar()->savedProfileLength = 15;
    oscar()->savedProfileType = sStrDup(context()->sdkContext, "text/html");
    oscar()->optionFlags = 0x011;
    EXPECT_EQ(sSetUserInfo(context(), true), 0);
    oscar()->optionFlags = 0x001;
    EXPECT_EQ(sSetUserInfo(context(), true), 0);

    const auto sent = ToServer();
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string& f = sent[i];
        EXPECT_EQ(Hex(f.substr(0, 2)), "2a02");
        EXPECT_EQ(Hex(f.substr(6, 6)), "000200040000");
        const std::string expected = Tlv(1, "text/aolrtf; charset=\"us-ascii\"") + Tlv(5, cases[i].caps);
        EXPECT_EQ(Hex(f.substr(16)), Hex(expected));
        EXPECT_EQ(QELEndianToUInt16(0, reinterpret_cast<const u8*>(f.data()) + 4), f.size() - 6);
    }
    EXPECT_EQ(Hex(sent[3].substr(16)),
              Hex(Tlv(1, "text/html") + Tlv(2, "<HTML>me" + Banner() + "</HTML>") + Tlv(5, Caps({0, 1, 4, 25}))));
    EXPECT_EQ(TlvValue(sent[4], 2), "<HTML>me</HTML>");
}

TEST_F(OSCARProfile, TheSystemMessageTwo)
{
    ASSERT_EQ(sSendSystemMessageTwo(context()), 0);
    const std::string f = host().ServerReceived();
    ASSERT_EQ(f.size(), 59u);
    EXPECT_EQ(Hex(f.substr(0, 2)), "2a02");
    EXPECT_EQ(Hex(f.substr(4, 2)), "0035");
    EXPECT_EQ(Hex(f.substr(6, 6)), "000400060000");
    for (size_t i = 16; i < 22; ++i)
        EXPECT_TRUE(f[i] >= '0' && f[i] <= '9') << i;
    EXPECT_EQ(Hex(f.substr(22)), Hex(std::string(2, '\0') + U16(1) + U8(12) + "aolsystemmsg" +
                                     Tlv(2, U16(0x0501) + U16(3) + "\x01\x02\x01" + U16(0x0101) +
                                                U16(5) + U32(0) + "2")));
}

} // namespace
