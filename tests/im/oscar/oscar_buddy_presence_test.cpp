// Presence notices of the user's buddies: listing peers that announce the
// own capability, dropping those that stop or sign off, and the user's
// other sessions.
#include <gtest/gtest.h>

#include "core/log/locks.h"
#include "im/buddy/key_text.h"
#include "im/im_fixture.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/presence_fixture.h"

namespace {

using namespace presencetest;

class OSCARBuddyPresence : public Presence {
protected:
    void SetUp() override
    {
        Presence::SetUp();
        oscar()->optionFlags = 0x001;
    }
    QELError Arrived(const std::string& name, const std::string& caps)
    {
        return Handle(BuddyNotice(0x0B, name, Tlv(1, U16(0x10)) + Tlv(0x0D, caps), 2),
                      kQELProxyDirection_FromServer);
    }
    std::string Version(const std::string& name)
    {
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list(), name.c_str());
        const std::string text = buddy == nullptr ? "none"
                                                  : std::to_string(buddy->peerVersionMajor) + "." +
                                                        std::to_string(buddy->peerVersionMinor);
        QELMutexUnlock(&list()->mutex);
        return text;
    }
};

TEST_F(OSCARBuddyPresence, APeerWithTheOwnCapabilityIsListedWithItsVersion)
{
    const std::string older = std::string("QEL IMSP") + std::string(6, '\0') + "\x01\x01";
    const std::string newer = std::string("QEL IMSP") + std::string(6, '\0') + "\x01\x03";
    EXPECT_EQ(Arrived("Bob Smith", Caps({1}) + older + Caps({2}) + newer), 0);
    EXPECT_EQ(Version("bobsmith"), "1.3") << "the last identifier counts";
    ASSERT_EQ(Logged(22).size(), 1u);
    EXPECT_EQ(Logged(22)[0].args, (std::vector<std::string>{"Bob Smith", "1", "3"}));
    // The same presence again (the server repeats it whenever either side
    // updates its own): nothing new to log.
    EXPECT_EQ(Arrived("Bob Smith", newer), 0);
    EXPECT_EQ(Logged(22).size(), 1u);
    // Listed again: the version follows, the buddy stays one.
    EXPECT_EQ(Arrived("bobsmith", older), 0);
    EXPECT_EQ(Version("bobsmith"), "1.1");
    ASSERT_EQ(Logged(22).size(), 2u);
    EXPECT_EQ(Logged(22)[1].args, (std::vector<std::string>{"bobsmith", "1", "1"}));
    // Without TLV 0x0D nothing changes.
    EXPECT_EQ(Handle(BuddyNotice(0x0B, "Bob Smith", Tlv(1, U16(0)), 1), kQELProxyDirection_FromServer), 0);
    EXPECT_TRUE(Listed("bobsmith"));
}

TEST_F(OSCARBuddyPresence, APeerWithoutItIsDropped)
{
    AddBuddy("bob");
    AddBuddy("carol");
    std::string keyText;
    {
        QELProxyIMBuddy* carol = qelGetBuddyFromList(list(), "carol");
        const std::string armored = imtest::ReadKeyFixture("carol.pub.asc");
        EXPECT_EQ(QELImport(list()->sdkContext, &carol->peerKeyDB,
                            QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())), QELOLastOption),
                  0);
        char text[128];
        qelKeyIDText(qelFirstKeyOfKeyDB(carol->peerKeyDB), text);
        keyText = text;
        QELMutexUnlock(&list()->mutex);
    }
    ASSERT_FALSE(keyText.empty());
    EXPECT_EQ(Arrived("Bob", Caps({1, 24})), 0);
    EXPECT_EQ(Arrived("Carol", Caps({1})), 0);
    EXPECT_EQ(Arrived("Dave", Caps({1})), 0) << "not listed: nothing";
    EXPECT_FALSE(Listed("bob"));
    EXPECT_FALSE(Listed("carol"));
    ASSERT_EQ(Logged(21).size(), 1u);
    EXPECT_EQ(Logged(21)[0].args, std::vector<std::string>{"Bob"}) << "the name as received";
    ASSERT_EQ(Logged(20).size(), 1u);
    EXPECT_EQ(Logged(20)[0].args, (std::vector<std::string>{"Carol", keyText}));
    EXPECT_TRUE(notices.empty());
}

TEST_F(OSCARBuddyPresence, LosingTheCapabilityEndsAProtectedSessionVisibly)
{
    AddBuddy("bob", kQELProxyIMState_Established);
    AddBuddy("carol", kQELProxyIMState_Established);
    bool listedAtNotice = false;
    host().OnEvent(kQELProxyEvent_IMSessionNotice, [&](QELProxyEvent& event) {
        notices.push_back(event.data.imSessionNotice);
        listedAtNotice = Listed("bob");
        return QELError{0};
    });
    EXPECT_EQ(Arrived("Bob", Caps({1})), 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 12u);
    EXPECT_EQ(notices[0].service, 5190);
    EXPECT_STREQ(notices[0].ownScreenName, "Alice");
    EXPECT_STREQ(notices[0].peerScreenName, "Bob");
    EXPECT_TRUE(listedAtNotice) << "raised before the removal";
    EXPECT_FALSE(Listed("bob"));

    // A departure: the peer signed off, no notice.
    EXPECT_EQ(Handle(BuddyNotice(0x0C, "Carol", "", 0), kQELProxyDirection_FromServer), 0);
    EXPECT_FALSE(Listed("carol"));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(Logged(21).size(), 2u);
}

TEST_F(OSCARBuddyPresence, TheUsersOtherSessionIsToldTwoOncePerNotice)
{
    oscar()->sessionCount = 2;
    EXPECT_EQ(Arrived("alice", Caps({1})), 0);
    EXPECT_EQ(Arrived("A lice", Caps({1})), 0);
    auto sent = ToServer();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& f : sent) {
        EXPECT_EQ(f.size(), 59u);
        EXPECT_EQ(f.substr(58), "2");
    }
    oscar()->sessionCount = 1;
    EXPECT_EQ(Arrived("alice", Caps({1})), 0);
    oscar()->sessionCount = 2;
    oscar()->kind = kOSCARKind_IconService;
    EXPECT_EQ(Arrived("alice", Caps({1})), 0);
    EXPECT_EQ(ToServer().size(), 2u);
}

TEST_F(OSCARBuddyPresence, BadNameLengthsEndTheConnection)
{
    const std::string cases[] = {
        Flap(2, 1, Snac(3, 0x0B, U8(20) + "Bob")),                         // name length past the payload
        Flap(2, 1, Snac(3, 0x0C, U8(13) + "Bob")),                         // equal to the payload length
        Flap(2, 1, Snac(3, 0x0B, "")),                                     // no name length at all
        Flap(2, 1, Snac(3, 0x0C, U8(12) + "Bob")) + std::string(5, 'x'),   // past the bytes read
    };
    for (const std::string& frame : cases)
        EXPECT_EQ(Handle(frame, kQELProxyDirection_FromServer), -12000) << Hex(frame);
    // A chain that runs past the payload is passed on.
    EXPECT_EQ(Handle(BuddyNotice(0x0B, "Bob", Tlv(0x0D, Caps({0})).substr(0, 10), 1),
                     kQELProxyDirection_FromServer),
              0);
    EXPECT_FALSE(Listed("bob"));
}

} // namespace
