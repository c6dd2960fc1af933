// The user's own state: self information from the server, going invisible
// and visible again, and the system sender's messages about other sessions.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

#include "core/log/locks.h"
#include "im/oscar/oscar_compose.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/presence_fixture.h"

namespace {

using namespace presencetest;

class OSCARStatus : public Presence {
protected:
    void SetUp() override
    {
        Presence::SetUp();
        oscar()->optionFlags = 0x031;
        AddBuddy("bob", kQELProxyIMState_Established);
    }
    std::vector<u32> Codes() const
    {
        std::vector<u32> codes;
        for (const LogLine& line : logs)
            codes.push_back(line.code);
        return codes;
    }
    bool Cleared()
    {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list(), "bob");
        const bool cleared = buddy != nullptr && buddy->state == kQELProxyIMState_None;
        QELMutexUnlock(&list()->mutex);
        return cleared;
    }
    // A status change with TLV 6 holding `value`.
    QELError Status(const std::string& value)
    {
        return Handle(Flap(2, 1, Snac(1, 0x1E, Tlv(6, value))), kQELProxyDirection_FromClient);
    }
    // A system message with TLV 0x11 (when given).
    QELError SystemMessage(const std::string& text, const std::string& counts, std::string* out = nullptr)
    {
        const std::string fragments = U16(0x0501) + U16(1) + "\x01" + U16(0x0101) +
                                      U16(static_cast<u16>(text.size() + 4)) + U32(0) + text;
        std::string tlvs = Tlv(2, fragments);
        if (!counts.empty())
            tlvs += Tlv(0x11, counts);
        const std::string data = std::string("12345678") + U16(1) + U8(12) + "aolsystemmsg" + U16(0) +
                                 U16(0) + tlvs;
        return Handle(Flap(2, 1, Snac(4, 7, data)), kQELProxyDirection_FromServer, out);
    }
    static std::string Counted(const std::string& text) { return U16(static_cast<u16>(text.size())) + text; }
};

TEST_F(OSCARStatus, InvisibleSuspendsOnceAndVisibleResumesOnce)
{
    EXPECT_EQ(Status(U16(0) + U16(0)), 0);
    EXPECT_TRUE(host().ServerReceived().empty()) << "visible without suspension does nothing";
    EXPECT_EQ(Status(std::string(3, '\x01')), 0);
    EXPECT_TRUE(host().ServerReceived().empty()) << "a TLV 6 of 3 bytes does nothing";

    EXPECT_EQ(Status(U16(0) + U16(0x0100)), 0);
    EXPECT_EQ(Status(U16(0) + U16(0x0101)), 0);
    EXPECT_EQ(oscar()->keysUsable, 0);
    EXPECT_EQ(oscar()->suspendedWhileInvisible, 1);
    EXPECT_TRUE(Cleared());
    auto sent = ToServer();
    ASSERT_EQ(sent.size(), 2u) << "one user information, one status";
    EXPECT_EQ(sent[0].find("QEL IMSP"), std::string::npos);
    EXPECT_NE(sent[1].find("QEL Disabled"), std::string::npos);
    EXPECT_EQ(Codes(), std::vector<u32>{18});

    EXPECT_EQ(Status(U16(0) + U16(0)), 0);
    EXPECT_EQ(Status(U16(0) + U16(0)), 0);
    EXPECT_EQ(oscar()->keysUsable, 1);
    sent = ToServer();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[2].find("QEL IMSP"), std::string::npos);
    EXPECT_NE(sent[3].find("QEL Enabled "), std::string::npos);
    EXPECT_EQ(Codes(), (std::vector<u32>{18, 19}));
}

TEST_F(OSCARStatus, SystemMessages)
{
    const std::string first = "Your screen name (Alice) has signed in from another location.";
    const std::string firstPlain = "Your screen name (Alice) is in use.";
    const std::string second = "You are currently signed-on from 2 locations.";
    const std::string third = "Your other AIM sessions have been signed-off.";
    struct Step {
        const char* name;
        std::string text;
        std::string counts;
        QELError result;
        u32 keysUsable;
        u32 sessionCount;
        size_t sends;               // frames written to the server
        std::vector<u32> logCodes;
        std::vector<u32> noticeCodes;
    };
    const Step steps[] = {
        {"first text", first, Counted("x") + Counted("2"), 0, 0, 2, 2, {36}, {10}},
        {"second, two sessions", second, Counted("2"), 2, 0, 2, 0, {}, {}},
        {"second, one session", second, Counted("1"), 2, 1, 1, 2, {37}, {11}},
        {"second while keys usable", second, Counted("1"), 0, 1, 1, 0, {}, {}},
        {"first without a phrase", firstPlain, Counted("a") + Counted("3"), 0, 0, 3, 2, {}, {10}},
        {"third", third, "", 2, 1, 1, 2, {37}, {11}},
        {"other text", "Hello there", Counted("5"), 0, 1, 1, 0, {}, {}},
        {"count past the value", first, U16(1) + "x" + U16(9) + "12", 0, 0, 1, 2, {36}, {10}},
        {"second with a short count", second, U16(1), 2, 0, 1, 0, {}, {}},
        {"second string missing", first, Counted("x"), 0, 0, 1, 2, {36}, {10}},
        {"twenty digits", first, Counted("") + Counted("12345678901234567890"), 0, 0, 0xFFFFFFFF, 2, {36}, {10}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        logs.clear();
        notices.clear();
        const size_t before = ToServer().size();
        std::string out;
        EXPECT_EQ(SystemMessage(s.text, s.counts, &out), s.result);
        EXPECT_EQ(oscar()->keysUsable, s.keysUsable);
        EXPECT_EQ(oscar()->sessionCount, s.sessionCount);
        EXPECT_EQ(ToServer().size() - before, s.sends);
        EXPECT_EQ(Codes(), s.logCodes);
        std::vector<u32> codes;
        for (const auto& notice : notices) {
            codes.push_back(notice.code);
            EXPECT_EQ(notice.service, 5190);
            EXPECT_STREQ(notice.ownScreenName, "Alice");
            EXPECT_EQ(notice.sessionCount, s.sessionCount);
        }
        EXPECT_EQ(codes, s.noticeCodes);
        if (s.result == 0 && s.text == first) {
            EXPECT_TRUE(Cleared());
        }
    }
}

TEST_F(OSCARStatus, AFailedSendForwardsTheMessage)
{
    oscar()->keysUsable = 0;
    host().AnswerWith(kQELProxyEvent_Write, -11990);
    EXPECT_EQ(SystemMessage("Your other AIM sessions have been signed-off.", ""), 0);
    EXPECT_EQ(oscar()->keysUsable, 1);
}

TEST_F(OSCARStatus, SystemMessagesOnlyWithProtection)
{
    oscar()->optionFlags = 0x030;
    EXPECT_EQ(SystemMessage("Your screen name (Alice) has signed in from another location.", ""), 0);
    EXPECT_EQ(oscar()->keysUsable, 1);
    EXPECT_TRUE(notices.empty());
}

TEST_F(OSCARStatus, SelfInformation)
{
    const u32 when = 1700000000;
    auto self = [&](const std::string& name, const std::string& tlvs, u16 count) {
        return Flap(2, 1, Snac(1, 0x0F, U8(static_cast<u8>(name.size())) + name + U16(0) + U16(count) + tlvs));
    };
    const std::string tlvs = Tlv(3, U32(when)) + Tlv(0x0A, U32(0xC0A80102)) + Tlv(0x0F, U32(77)) +
                             Tlv(3, U32(5) + "x");
    EXPECT_EQ(Handle(self("Alice", tlvs, 4), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(oscar()->signOnTime, when);
    EXPECT_EQ(oscar()->externalAddress, 0xC0A80102u);
    EXPECT_EQ(oscar()->selfInformationValue, 77u);
    ASSERT_EQ(logs.size(), 2u);
    time_t t = when;
    std::string expected = std::ctime(&t);
    expected.pop_back();
    EXPECT_EQ(logs[0].code, 16u);
    EXPECT_EQ(logs[0].args, std::vector<std::string>{expected});
    EXPECT_EQ(logs[1].code, 17u);
    EXPECT_EQ(logs[1].args, std::vector<std::string>{"192.168.1.2"});

    // The same time and a second address change nothing; the count limits the chain.
    EXPECT_EQ(Handle(self("Alice", Tlv(3, U32(when)) + Tlv(0x0A, U32(1)), 2), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(Handle(self("Alice", Tlv(0x0F, U32(1)) + Tlv(0x0F, U32(2)), 1), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(oscar()->selfInformationValue, 1u);
    EXPECT_EQ(oscar()->externalAddress, 0xC0A80102u);
    EXPECT_EQ(logs.size(), 2u);
    // Name length 255, an incomplete name, a count of 0: nothing.
    EXPECT_EQ(Handle(Flap(2, 1, Snac(1, 0x0F, U8(255) + "x")), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(Handle(Flap(2, 1, Snac(1, 0x0F, U8(20) + "Alice")), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(Handle(self("Alice", Tlv(0x0F, U32(9)), 0), kQELProxyDirection_FromServer), 0);
    EXPECT_EQ(oscar()->selfInformationValue, 1u);
}

TEST_F(OSCARStatus, IdsAndCookiesOnEightThreads)
{
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            u32 id = 0;
            u8 cookie[8];
            EXPECT_EQ(qelOSCARRandomRequestID(context(), &id), 0);
            EXPECT_EQ(qelOSCARRandomCookie(context(), cookie), 0);
            for (int d = 0; d < 6; ++d)
                EXPECT_TRUE(cookie[d] >= '0' && cookie[d] <= '9');
            EXPECT_EQ(cookie[6] | cookie[7], 0);
            std::lock_guard lock(mutex);
            seen.insert(U32(id) + std::string(reinterpret_cast<char*>(cookie), 8));
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(seen.size(), 1u);
}

} // namespace
