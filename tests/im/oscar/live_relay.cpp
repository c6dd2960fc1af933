// The live relay between two main connections running on threads of their
// own.
#include "im/oscar/live_relay.h"

#include <algorithm>

#include "im/im_fixture.h"
#include "im/oscar/oscar_presence.h"

namespace livetest {

char Carried::Kind() const
{
    return icbm.channel == 2 && !icbm.imsp.empty() ? static_cast<char>('0' + icbm.imsp[0]) : 'c';
}

std::vector<Icbm> LiveSide::ClientIcbms() const
{
    std::vector<Icbm> out;
    for (const std::string& flap : SplitFlaps(host().ClientReceived()))
        out.push_back(ParseIcbm(flap));
    return out;
}

std::vector<std::string> LiveSide::Texts() const
{
    std::vector<std::string> texts;
    for (const Icbm& icbm : ClientIcbms()) {
        if (icbm.subtype == 7 && icbm.channel == 1)
            texts.push_back(icbm.fragment);
    }
    return texts;
}

size_t LiveSide::Acks(u32 requestID) const
{
    size_t count = 0;
    for (const Icbm& icbm : ClientIcbms())
        count += icbm.subtype == 0x000C && icbm.requestID == requestID ? 1 : 0;
    return count;
}

size_t LiveSide::Notices(u32 code) const
{
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(notices.begin(), notices.end(), code));
}

size_t LiveSide::Logged(u32 code) const
{
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count_if(logs.begin(), logs.end(), [code](const LogLine& l) { return l.code == code; }));
}

void LiveMessages::SetUp()
{
    OSCARTest::SetUp();
    SetKeyExchangeWait(3000);
}

void LiveMessages::TearDown()
{
    Stop();
    for (int i = 0; i < 2; ++i) {
        icons[i].reset();
        sides[i].connection.reset();
    }
    SetKeyExchangeWait(0);
    OSCARTest::TearDown();
}

void LiveMessages::Start(const std::string& first, const std::string& second)
{
    const std::string names[2] = {first, second};
    const char* keys[2] = {"alice.sec.asc", "bob.sec.asc"};
    relayStop = false;
    carried.clear();
    held.clear();
    outbox.clear();
    for (int i = 0; i < 2; ++i) {
        LiveSide& side = sides[i];
        side.name = names[i];
        side.done = false;
        side.result = 0;
        side.logs.clear();
        side.notices.clear();
        side.connection = std::make_unique<OSCARConnection>();
        QELProxyOSCARContext* oscar = side.oscar();
        oscar->kind = kOSCARKind_BOS;
        std::snprintf(oscar->im.ownScreenName, sizeof oscar->im.ownScreenName, "%s",
                      side.name.c_str());
        QELProxyIMBuddyList* list = nullptr;
        ASSERT_EQ(qelNewBuddyList(&list), 0);
        ASSERT_EQ(qelAttachBuddyList(side.context(), list), 0);
        ASSERT_EQ(qelReleaseBuddyList(list), 0);
        ASSERT_EQ(qelAddBuddyToList(list, Lower(names[1 - i]).c_str(), nullptr, nullptr), 0);
        {
            imtest::LockedBuddy buddy(list, Lower(names[1 - i]));
            buddy->peerVersionMajor = 1;
            buddy->peerVersionMinor = 2;
        }
        ASSERT_TRUE(imtest::LoadKeysInto(side.context()->sdkContext, oscar->im,
                                         imtest::ReadKeyFixture(keys[i])));
        qeltest::TestHost& host = side.host();
        host.OnEvent(kQELProxyEvent_IMLog, [&side](QELProxyEvent& event) {
            LogLine line = ReadLogLine(event.data.imLog);
            std::lock_guard lock(side.mutex);
            side.logs.push_back(std::move(line));
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_IMSessionNotice, [&side](QELProxyEvent& event) {
            std::lock_guard lock(side.mutex);
            side.notices.push_back(event.data.imSessionNotice.code);
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_IMPeerKey, [&side](QELProxyEvent& event) {
            event.data.imPeerKey.verdict = side.verdict.load();
            return QELError{0};
        });
        host.OnServerWrite([this, i](std::string_view written) { return Carry(i, std::string(written)); });
        host.GoLive();
    }
    relayThread = std::thread(&LiveMessages::RelayLoop, this);
    for (LiveSide& side : sides) {
        side.thread = std::thread([&side] {
            side.result = side.connection->hosted->Run();
            side.done = true;
        });
    }
}

OSCARConnection& LiveMessages::StartIconService(int side)
{
    icons[side] = std::make_unique<OSCARConnection>();
    OSCARConnection& icon = *icons[side];
    icon.oscar()->kind = kOSCARKind_IconService;
    icon.oscar()->optionFlags = sides[side].oscar()->optionFlags;
    EXPECT_EQ(qelAttachBuddyList(icon.context(), sides[side].oscar()->im.buddyList), 0);
    icon.host.GoLive();
    iconThreads[side] = std::thread([&icon] { EXPECT_EQ(icon.hosted->Run(), 0); });
    return icon;
}

std::string LiveMessages::ShownIconHash(int side)
{
    imtest::LockedBuddy buddy(sides[side].oscar()->im.buddyList, Lower(sides[1 - side].name));
    if (buddy.get() == nullptr || buddy->userValue == nullptr)
        return "";
    const auto* info = static_cast<const AIMUserInfo*>(buddy->userValue);
    return std::string(reinterpret_cast<const char*>(info->substituteHash), sizeof info->substituteHash);
}

void LiveMessages::Stop()
{
    for (LiveSide& side : sides) {
        if (side.connection)
            side.host().Close();
    }
    for (int i = 0; i < 2; ++i) {
        if (icons[i])
            icons[i]->host.Close();
        if (iconThreads[i].joinable())
            iconThreads[i].join();
    }
    for (LiveSide& side : sides) {
        if (side.thread.joinable())
            side.thread.join();
    }
    {
        std::lock_guard lock(relayMutex);
        relayStop = true;
    }
    relayWake.notify_all();
    if (relayThread.joinable())
        relayThread.join();
}

// Runs on the writing side's thread, under its host's mutex: a rule may look
// at that side's host, never at the other's (whose thread may be waiting for
// the relay's mutex here).
std::string LiveMessages::Carry(int from, const std::string& written)
{
    std::string acks;
    for (const std::string& flap : SplitFlaps(written)) {
        Carried message;
        message.from = from;
        message.icbm = ParseIcbm(flap);
        if (message.icbm.subtype != 6)
            continue;
        const std::string to = Lower(message.icbm.name);
        message.to = to == Lower(sides[1 - from].name) ? 1 - from : -1;
        message.delivery = ServerDelivery(flap, sides[from].name);
        Verdict verdict = Verdict::Pass;
        {
            std::lock_guard lock(relayMutex);
            if (rule)
                verdict = rule(message);
            carried.push_back(message);
            if (verdict == Verdict::Hold)
                held.push_back(message);
            else if (verdict == Verdict::Pass && message.to >= 0)
                outbox.emplace_back(message.to, message.delivery);
        }
        relayWake.notify_all();
        if (message.icbm.ack && verdict != Verdict::Drop) {
            // Cookie, channel and name of the message, as the server acknowledges.
            const size_t nameBlock = 1 + static_cast<u8>(flap[26]);
            acks += Flap(2, 1, Snac(4, 0x000C, flap.substr(16, 10) + flap.substr(26, nameBlock), 0,
                                    message.icbm.requestID));
        }
    }
    return acks;
}

void LiveMessages::RelayLoop()
{
    std::unique_lock lock(relayMutex);
    for (;;) {
        relayWake.wait(lock, [this] { return relayStop || !outbox.empty(); });
        if (relayStop)
            return;
        const auto [to, bytes] = outbox.front();
        outbox.pop_front();
        lock.unlock();
        sides[to].host().ServerSends(bytes);
        lock.lock();
    }
}

void LiveMessages::Write(int from, const std::string& fragment, bool ack, u32 requestID)
{
    sides[from].host().ClientSends(ClientMessage(sides[1 - from].name, fragment, ack, requestID));
}

void LiveMessages::Inject(int to, const std::string& frame)
{
    {
        std::lock_guard lock(relayMutex);
        outbox.emplace_back(to, frame);
    }
    relayWake.notify_all();
}

void LiveMessages::Release(const std::vector<size_t>& order)
{
    {
        std::lock_guard lock(relayMutex);
        for (size_t at : order) {
            if (held.at(at).to >= 0)
                outbox.emplace_back(held.at(at).to, held.at(at).delivery);
        }
        held.clear();
    }
    relayWake.notify_all();
}

std::vector<Carried> LiveMessages::Held()
{
    std::lock_guard lock(relayMutex);
    return held;
}

std::vector<Carried> LiveMessages::CarriedFrom(int side)
{
    std::lock_guard lock(relayMutex);
    std::vector<Carried> out;
    for (const Carried& message : carried) {
        if (message.from == side)
            out.push_back(message);
    }
    return out;
}

std::string LiveMessages::KindsSent(int side)
{
    std::string kinds;
    for (const Carried& message : CarriedFrom(side))
        kinds += message.Kind();
    return kinds;
}

QELProxyIMState LiveMessages::State(int side)
{
    imtest::LockedBuddy buddy(sides[side].oscar()->im.buddyList, Lower(sides[1 - side].name));
    return buddy.get() != nullptr ? buddy->state : 99;
}

bool LiveMessages::Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace livetest
