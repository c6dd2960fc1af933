// Buddy icons: substitute hashes toward the client, real ones toward the
// server, icons offered to the host and replaced, in replies of the icon
// service and in rendezvous from peers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"
#include "im/oscar/presence_fixture.h"

namespace {

using namespace presencetest;

const std::string kHash = "0123456789abcdef";

u16 At16(const std::string& bytes, size_t at)
{
    return QELEndianToUInt16(0, reinterpret_cast<const u8*>(bytes.data()) + at);
}

// What the host does with the icon event.
struct IconHost {
    enum Mode { Pass, Same, Replace } mode = Pass;
    size_t length = 0;
    QELError answer = 0;
    std::vector<void*> blocks; // every block handed out
    std::vector<std::string> offered;
    std::vector<std::string> peers; // the lent peer name of each offer
};

class OSCARBuddyIcons : public Presence {
protected:
    void SetUp() override
    {
        Presence::SetUp();
        oscar()->optionFlags = 0x081;
        AddBuddy("bob");
        host().OnEvent(kQELProxyEvent_IMBuddyIcon, [this](QELProxyEvent& event) {
            auto& e = event.data.imBuddyIcon;
            icons.offered.emplace_back(reinterpret_cast<char*>(e.icon), e.iconLength);
            const char* peer = QELProxyIMBuddyIconEventPeekPeerName(&event);
            icons.peers.emplace_back(peer != nullptr ? peer : "(none)");
            if (icons.mode == IconHost::Replace) {
                void* block = QELNewData(QELProxyPeekMemoryMgr(context()), icons.length + 1);
                std::memset(block, 'R', icons.length);
                icons.blocks.push_back(block);
                e.icon = static_cast<u8*>(block);
                e.iconLength = static_cast<u32>(icons.length);
            }
            return icons.answer;
        });
    }
    // A presence notice for `name` with one icon hash; the forwarded hash.
    std::string Notice(const std::string& name, const std::string& hash)
    {
        std::string out;
        EXPECT_EQ(Handle(BuddyNotice(0x0B, name, Tlv(0x1D, U16(0) + U8(0) + U8(0) + IconItem(hash)), 1),
                         kQELProxyDirection_FromServer, &out),
                  0);
        return out.substr(out.size() - 16);
    }
    AIMUserInfo Info(const std::string& name)
    {
        AIMUserInfo info{};
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(list(), name.c_str());
        if (buddy != nullptr && buddy->userValue != nullptr)
            info = *static_cast<AIMUserInfo*>(buddy->userValue);
        QELMutexUnlock(&list()->mutex);
        return info;
    }
    static std::string Substitute(const AIMUserInfo& info)
    {
        return std::string(reinterpret_cast<const char*>(info.substituteHash), 16);
    }
    IconHost icons;
};

TEST_F(OSCARBuddyIcons, NoticesShowSubstitutesAndRequestsCarryTheRealHash)
{
    const std::string first = Notice("Bob", kHash);
    const std::string second = Notice("Bob", kHash);
    EXPECT_NE(first, kHash);
    EXPECT_NE(first, second) << "a new substitute per notice";
    const AIMUserInfo info = Info("bob");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.realHash), 16), kHash);
    EXPECT_EQ(Substitute(info), second);
    {
        QELProxyIMBuddy* bob = qelGetBuddyFromList(list(), "bob");
        EXPECT_EQ(bob->freeUserValue, qelProxyOSCARFreeAIMUserInfo);
        QELMutexUnlock(&list()->mutex);
    }
    EXPECT_EQ(Notice("Carol", kHash), kHash) << "not listed";

    AddBuddy("dave");
    std::string out;
    const std::string request = Flap(2, 1, Snac(0x10, 4, IconRequest("B O B", second) +
                                                         IconRequest("carol", second) +
                                                         IconRequest("dave", second)));
    EXPECT_EQ(Handle(request, kQELProxyDirection_FromClient, &out), 0);
    EXPECT_EQ(Hex(out), Hex(Flap(2, 1, Snac(0x10, 4, IconRequest("B O B", kHash) + IconRequest("carol", second) +
                                                        IconRequest("dave", second)))))
        << "only a listed buddy with icon information";
    // A short hash length takes as many bytes; a walk stops at a bad entry.
    const std::string odd = Flap(2, 1, Snac(0x10, 4, IconRequest("bob", second.substr(0, 4)) + U8(255) +
                                                     IconRequest("bob", second).substr(1)));
    EXPECT_EQ(Handle(odd, kQELProxyDirection_FromClient, &out), 0);
    EXPECT_EQ(out.substr(25, 4), kHash.substr(0, 4));
    EXPECT_EQ(out.substr(out.size() - 16), second);
}

TEST_F(OSCARBuddyIcons, WithoutTheOptionNothingChanges)
{
    oscar()->optionFlags = 0x001;
    EXPECT_EQ(Notice("Bob", kHash), kHash);
    const std::string reply = IconReply("bob", kHash, "ICON");
    std::string out;
    EXPECT_EQ(Handle(reply, kQELProxyDirection_FromServer, &out), 0);
    EXPECT_EQ(out, reply);
    EXPECT_TRUE(icons.offered.empty());
}

TEST_F(OSCARBuddyIcons, RepliesAndTheHostsAnswers)
{
    const std::string substitute = Notice("Bob", kHash);
    const std::string icon(300, 'I');
    const std::string reply = IconReply("Bob", kHash, icon);
    struct Case {
        const char* name;
        IconHost::Mode mode;
        size_t length;
        bool replaced;
    };
    const Case cases[] = {
        {"answered 0", IconHost::Pass, 0, false},
        {"length 0", IconHost::Replace, 0, false},
        {"100 bytes", IconHost::Replace, 100, true},
        {"same length", IconHost::Replace, 300, true},
        {"70 000 bytes", IconHost::Replace, 70000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        icons.mode = c.mode;
        icons.length = c.length;
        icons.blocks.clear();
        icons.offered.clear();
        std::string out;
        EXPECT_EQ(Handle(reply, kQELProxyDirection_FromServer, &out), 0);
        ASSERT_EQ(icons.offered.size(), 1u);
        EXPECT_EQ(icons.offered[0], icon);
        // Replaced or not, the client never sees the real hash.
        const size_t hashAt = 6 + 10 + 1 + 3 + 4;
        EXPECT_EQ(out.substr(hashAt, 16), substitute);
        if (!c.replaced) {
            EXPECT_EQ(out, std::string(reply).replace(hashAt, 16, substitute));
        } else {
            EXPECT_EQ(At16(out, hashAt + 16), c.length);
            EXPECT_EQ(out.substr(hashAt + 18), std::string(c.length, 'R'));
            EXPECT_EQ(At16(out, 4), At16(reply, 4) + c.length - icon.size());
        }
        // The library freed the host's block (debug builds of the crypto
        // layer assert on a block that is not live).
        for (void* block : icons.blocks)
            EXPECT_DEBUG_DEATH(EXPECT_EQ(QELFreeData(block), -12000), "not a block");
    }
    // An unlisted buddy is not offered; a non-zero answer ends the connection.
    icons.offered.clear();
    EXPECT_EQ(Handle(IconReply("carol", kHash, icon), kQELProxyDirection_FromServer), 0);
    EXPECT_TRUE(icons.offered.empty());
    icons.mode = IconHost::Pass;
    icons.answer = -11990;
    EXPECT_EQ(Handle(reply, kQELProxyDirection_FromServer), -11990);
}

TEST_F(OSCARBuddyIcons, ThePeersNameIsLentOnlyDuringItsEvent)
{
    Notice("Bob", kHash);
    EXPECT_EQ(Handle(IconReply("B o B", kHash, "ICON"), kQELProxyDirection_FromServer), 0);
    ASSERT_EQ(icons.peers.size(), 1u);
    EXPECT_EQ(icons.peers[0], "bob") << "normalized";

    // Another event, also one raised on the same context, and the icon
    // event's own record once its handler returned, read nothing.
    const char* duringOther = "unset";
    host().OnEvent(kQELProxyEvent_IMLog, [&](QELProxyEvent& event) {
        duringOther = QELProxyIMBuddyIconEventPeekPeerName(&event);
        return QELError{0};
    });
    EXPECT_EQ(qelProxyIMLog(context(), 21, 1, "Bob"), 0);
    EXPECT_EQ(duringOther, nullptr);
    QELProxyEvent stray{};
    stray.type = kQELProxyEvent_IMBuddyIcon;
    stray.context = context();
    EXPECT_EQ(QELProxyIMBuddyIconEventPeekPeerName(&stray), nullptr);
    EXPECT_EQ(QELProxyIMBuddyIconEventPeekPeerName(nullptr), nullptr);
}

TEST_F(OSCARBuddyIcons, MalformedRepliesPassUnchanged)
{
    const std::string good = IconReply("bob", kHash, "ICON");
    std::string longIcon = good;
    longIcon[6 + 10 + 1 + 3 + 4 + 16 + 1] = 5; // one byte more than there is
    std::string badMarker = good;
    badMarker[6 + 10 + 1 + 3 + 3] = 15;
    // A SNAC header extension before the data: the icon still ends inside.
    const std::string extended = Flap(2, 1, U16(0x10) + U16(5) + U16(0x8000) + U32(0) + U16(2) + "xx" +
                                                good.substr(16, good.size() - 16 - 2));
    for (const std::string& frame : {longIcon, badMarker, good.substr(0, 30), extended}) {
        std::string out;
        EXPECT_EQ(Handle(frame, kQELProxyDirection_FromServer, &out), 0);
        EXPECT_EQ(Hex(out), Hex(frame));
    }
    EXPECT_TRUE(icons.offered.empty());
}

// A rendezvous from "Bob" with an icon in TLV 0x2711; `inner` follows it
// inside TLV 5, then an acknowledgement request (TLV 3) in the SNAC.
std::string IconRendezvous(const std::string& service, const std::string& inner = "")
{
    const std::string tlv5 = U16(0) + "COOKIE!!" + Identifier(kOSCARCapRow_BuddyIcon) + Tlv(0x0A, U16(1)) +
                             service + inner;
    return Flap(2, 1, Snac(4, 7, std::string("COOKIE!!") + U16(2) + U8(3) + "Bob" + U16(0) + U16(0) +
                                     Tlv(5, tlv5) + Tlv(3, "")));
}

std::string ServiceData(u32 iconLength, const std::string& icon, const std::string& after = "")
{
    return Tlv(0x2711, U32(1) + U32(iconLength) + U32(2) + icon + after);
}

class OSCARIconRendezvous : public OSCARBuddyIcons {
protected:
    // The result, and the bytes forwarded.
    QELError Run(const std::string& frame, std::string& out)
    {
        QELProxyOSCARCmd* command = MakeCommand(context(), frame, kOSCARStream_FLAP, kQELProxyDirection_FromServer);
        EXPECT_EQ(sLoadFlap(context(), command), 0);
        EXPECT_EQ(sLoadSnac(context(), command), 0);
        const u32 tlvs = 16 + 8 + 2 + 1 + 3 + 4;
        EXPECT_EQ(qelOSCARLoadTlvs(context(), command, tlvs, 0xFFFF), 0);
        const QELError result =
            sHandleIconRendezvous(context(), command, qelOSCARFindTlv(command->tlvs, 5), "Bob");
        out = Bytes(command);
        sFreeOscarCmd(&command);
        return result;
    }
};

TEST_F(OSCARIconRendezvous, ReplacementsKeepWhatFollowsTheIcon)
{
    const std::string inner = Tlv(0x0F, "") + Tlv(0x2712, "us-ascii");
    for (size_t length : {5u, 2u, 40u}) {
        SCOPED_TRACE(length);
        icons.mode = IconHost::Replace;
        icons.length = length;
        std::string out;
        EXPECT_EQ(Run(IconRendezvous(ServiceData(5, "ICON!", "tail"), inner), out), 0);
        EXPECT_EQ(out, IconRendezvous(ServiceData(static_cast<u32>(length), std::string(length, 'R'), "tail"), inner))
            << "every length consistent, the rest kept";
    }
    for (void* block : icons.blocks)
        EXPECT_DEBUG_DEATH(EXPECT_EQ(QELFreeData(block), -12000), "not a block");
    EXPECT_EQ(icons.peers, std::vector<std::string>(3, "bob"));
}

TEST_F(OSCARIconRendezvous, OutOfBoundsIconsAreNeverOffered)
{
    icons.mode = IconHost::Replace;
    icons.length = 64;
    std::vector<std::string> frames;
    const std::string icon(20, 'I');
    for (u32 shortBy = 1; shortBy <= 11; ++shortBy) // icon length = TLV length - 11 ... - 1
        frames.push_back(IconRendezvous(ServiceData(static_cast<u32>(icon.size()) + shortBy, icon)));
    frames.push_back(IconRendezvous(Tlv(0x2711, std::string(11, '\0'))));
    frames.push_back(IconRendezvous(ServiceData(0xFFFFFFFF, icon)));
    // TLV 0x2711 last, the bytes ending at its value.
    std::string last = IconRendezvous(ServiceData(30, icon));
    last.resize(last.size() - 4);
    QELUInt16ToEndian(static_cast<u16>(last.size() - 6), 0, reinterpret_cast<u8*>(last.data()) + 4);
    frames.push_back(last);
    for (const std::string& frame : frames) {
        std::string out;
        EXPECT_EQ(Run(frame, out), 0);
        EXPECT_EQ(Hex(out), Hex(frame));
    }
    EXPECT_TRUE(icons.offered.empty());
}

TEST_F(OSCARIconRendezvous, OnlyForAListedSenderWithTheOptionAndProtection)
{
    icons.mode = IconHost::Replace;
    icons.length = 3;
    const std::string frame = IconRendezvous(ServiceData(5, "ICON!"));
    std::string out;
    for (u32 options : {0x001u, 0x080u}) {
        oscar()->optionFlags = options;
        EXPECT_EQ(Run(frame, out), 0);
    }
    oscar()->optionFlags = 0x081;
    EXPECT_EQ(qelRemoveBuddyFromList(list(), "bob"), 0);
    EXPECT_EQ(Run(frame, out), 0);
    EXPECT_EQ(out, frame);
    EXPECT_TRUE(icons.offered.empty());
}

TEST_F(OSCARBuddyIcons, NoticesAndIconServiceOnTwoThreads)
{
    // The icon-service connection of the same login shares the list.
    OSCARConnection icon;
    QELProxyOSCARPart(icon.context())->kind = kOSCARKind_IconService;
    QELProxyOSCARPart(icon.context())->optionFlags = 0x081;
    ASSERT_EQ(qelAttachBuddyList(icon.context(), list()), 0);
    Notice("Bob", kHash);
    std::thread bos([&] {
        for (int i = 0; i < 50; ++i)
            Notice("Bob", kHash);
    });
    std::vector<std::string> requests;
    for (int i = 0; i < 50; ++i) {
        const std::string shown = Substitute(Info("bob"));
        QELProxyOSCARCmd* command = MakeCommand(icon.context(), Flap(2, 1, Snac(0x10, 4, IconRequest("bob", shown))),
                                                kOSCARStream_FLAP, kQELProxyDirection_FromClient);
        EXPECT_EQ(sLoadFlap(icon.context(), command), 0);
        EXPECT_EQ(sLoadSnac(icon.context(), command), 0);
        EXPECT_EQ(sParseSNAC(icon.context(), command), 0);
        requests.push_back(Bytes(command));
        sFreeOscarCmd(&command);
        QELProxyOSCARCmd* reply = MakeCommand(icon.context(), IconReply("bob", kHash, "ICON"), kOSCARStream_FLAP,
                                              kQELProxyDirection_FromServer);
        EXPECT_EQ(sLoadFlap(icon.context(), reply), 0);
        EXPECT_EQ(sLoadSnac(icon.context(), reply), 0);
        EXPECT_EQ(sParseSNAC(icon.context(), reply), 0);
        sFreeOscarCmd(&reply);
    }
    bos.join();
    for (const std::string& request : requests)
        EXPECT_EQ(request.substr(request.size() - 16), kHash);
}

} // namespace
