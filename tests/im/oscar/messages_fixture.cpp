#include "im/oscar/messages_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/im_fixture.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_handlers.h"

namespace {

std::atomic<u32> sWaitMs{0};

u16 sU16(const std::string& bytes, size_t at)
{
    return QELEndianToUInt16(0, reinterpret_cast<const u8*>(bytes.data()) + at);
}

std::string sLower(std::string name)
{
    std::string out;
    for (char c : name) {
        if (c != ' ')
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

// The fragment 0x0101 of a TLV 2 value.
std::string sFragment(const std::string& tlv2)
{
    size_t at = 0;
    while (at + 4 <= tlv2.size()) {
        const u16 id = sU16(tlv2, at);
        const u16 length = sU16(tlv2, at + 2);
        if (id == 0x0101)
            return tlv2.substr(at + 4, length);
        at += 4u + length;
    }
    return "";
}

} // namespace

extern "C" u32 QELimTestKeyExchangeWaitMs()
{
    return sWaitMs.load();
}

namespace messagetest {

void SetKeyExchangeWait(u32 ms)
{
    sWaitMs = ms;
}

std::string Fragment(const std::string& text, u16 charset, u16 subset)
{
    return U16(charset) + U16(subset) + text;
}

std::string ClientMessage(const std::string& peer, const std::string& fragment, bool ack,
                          u32 requestID, const std::string& cookie)
{
    const std::string tlv2 = U16(0x0501) + U16(1) + U8(1) + U16(0x0101) +
                             U16(static_cast<u16>(fragment.size())) + fragment;
    std::string data = cookie + U16(1) + U8(static_cast<u8>(peer.size())) + peer + Tlv(2, tlv2);
    if (ack)
        data += Tlv(3, "");
    return Flap(2, 1, Snac(4, 6, data, 0, requestID));
}

std::string ServerMessage(const std::string& sender, const std::string& fragment)
{
    const std::string tlv2 = U16(0x0501) + U16(1) + U8(1) + U16(0x0101) +
                             U16(static_cast<u16>(fragment.size())) + fragment;
    return Flap(2, 1, Snac(4, 7, "COOKIE01" + U16(1) + U8(static_cast<u8>(sender.size())) + sender +
                                     U16(0) + U16(0) + Tlv(2, tlv2), 0, 77));
}

std::string ServerIMSP(const std::string& sender, const std::string& imsp)
{
    const std::string tlv5 = U16(0) + "RDVCOOKI" + Identifier(kOSCARCapRow_Own) + Tlv(0x2711, imsp);
    return Flap(2, 1, Snac(4, 7, "RDVCOOKI" + U16(2) + U8(static_cast<u8>(sender.size())) + sender +
                                     U16(0) + U16(0) + Tlv(5, tlv5), 0, 78));
}

Icbm ParseIcbm(const std::string& flap)
{
    Icbm icbm;
    if (flap.size() < 6 + 10 + 11 || sU16(flap, 6) != 4)
        return icbm;
    icbm.subtype = sU16(flap, 8);
    icbm.requestID = QELEndianToUInt32(0, reinterpret_cast<const u8*>(flap.data()) + 12);
    size_t at = 16;
    icbm.channel = sU16(flap, at + 8);
    const u8 nameLength = static_cast<u8>(flap[at + 10]);
    icbm.name = flap.substr(at + 11, nameLength);
    at += 11u + nameLength;
    if (icbm.subtype == 0x0007)
        at += 4; // warning level, count of user-information TLVs
    if (icbm.subtype == 0x000C)
        return icbm;
    while (at + 4 <= flap.size()) {
        const u16 type = sU16(flap, at);
        const u16 length = sU16(flap, at + 2);
        const std::string value = flap.substr(at + 4, length);
        if (type == 2 && icbm.channel == 1)
            icbm.fragment = sFragment(value);
        if (type == 5 && value.size() > 26 && sU16(value, 26) == 0x2711)
            icbm.imsp = value.substr(30, sU16(value, 28));
        if (type == 3 || type == 0x0B)
            icbm.ack = true;
        at += 4u + length;
    }
    return icbm;
}

LogLine ReadLogLine(const QELProxyIMLogEvent& entry)
{
    LogLine line{entry.category, entry.code, {}};
    const char* kinds = imtest::IMLogArgumentKinds(line.code);
    for (const char* kind = kinds; kind != nullptr && *kind != '\0'; ++kind) {
        if (*kind == 's') {
            const char* text = va_arg(*entry.args, const char*);
            line.args.emplace_back(text != nullptr ? text : "(null)");
        }
        else if (*kind == 'u')
            line.args.push_back(std::to_string(va_arg(*entry.args, unsigned)));
        else
            line.args.push_back(std::to_string(va_arg(*entry.args, int)));
    }
    return line;
}

std::string Lower(const std::string& name)
{
    return sLower(name);
}

std::string ServerDelivery(const std::string& flap, const std::string& sender)
{
    const size_t rest = 16 + 11 + static_cast<u8>(flap[16 + 10]);
    const std::string data = flap.substr(16, 10) + U8(static_cast<u8>(sender.size())) + sender +
                             U16(0) + U16(0) + flap.substr(rest);
    return Flap(2, 1, Snac(4, 7, data, 0, ParseIcbm(flap).requestID));
}

std::vector<Icbm> Side::ClientIcbms() const
{
    std::vector<Icbm> out;
    for (const std::string& flap : SplitFlaps(clientStream))
        out.push_back(ParseIcbm(flap));
    return out;
}

std::vector<LogLine> Side::Logged(u32 code) const
{
    std::vector<LogLine> lines;
    for (const LogLine& line : logs) {
        if (line.code == code)
            lines.push_back(line);
    }
    return lines;
}

size_t Side::Notices(u32 code) const
{
    return static_cast<size_t>(std::count(notices.begin(), notices.end(), code));
}

void Messages::SetUp()
{
    OSCARTest::SetUp();
    // Long enough for both sides' key work on a loaded sanitizer build; a
    // test of the give-up path sets its own short wait.
    SetKeyExchangeWait(15000);
    Seams::handleCommand = [this](QELProxyContext* context) { return Step(context); };
}

void Messages::TearDown()
{
    Seams::handleCommand = nullptr;
    for (Side& side : sides)
        side.connection.reset();
    SetKeyExchangeWait(0);
    OSCARTest::TearDown();
}

void Messages::MakeSides(const std::string& first, const std::string& second,
                         const char* firstKeys, const char* secondKeys)
{
    const std::string names[2] = {first, second};
    const char* keys[2] = {firstKeys, secondKeys};
    relay.clear();
    for (int i = 0; i < 2; ++i) {
        sides[i] = Side{};
        Side& side = sides[i];
        side.name = names[i];
        side.connection = std::make_unique<OSCARConnection>();
        QELProxyOSCARContext* oscar = side.oscar();
        oscar->kind = kOSCARKind_BOS;
        std::snprintf(oscar->im.ownScreenName, sizeof oscar->im.ownScreenName, "%s",
                      side.name.c_str());
        QELProxyIMBuddyList* list = nullptr;
        ASSERT_EQ(qelNewBuddyList(&list), 0);
        ASSERT_EQ(qelAttachBuddyList(side.context(), list), 0);
        ASSERT_EQ(qelReleaseBuddyList(list), 0);
        ASSERT_EQ(qelAddBuddyToList(list, sLower(names[1 - i]).c_str(), nullptr, nullptr), 0);
        ASSERT_TRUE(imtest::LoadKeysInto(side.context()->sdkContext, oscar->im,
                                         imtest::ReadKeyFixture(keys[i])));
        qeltest::TestHost& host = side.connection->host;
        host.OnEvent(kQELProxyEvent_IMLog, [&side](QELProxyEvent& event) {
            side.logs.push_back(ReadLogLine(event.data.imLog));
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_IMSessionNotice, [&side](QELProxyEvent& event) {
            side.notices.push_back(event.data.imSessionNotice.code);
            side.noticePeers.emplace_back(event.data.imSessionNotice.peerScreenName);
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_IMPeerKey, [&side](QELProxyEvent& event) {
            event.data.imPeerKey.verdict = side.verdict;
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_Read, [&side](QELProxyEvent& event) {
            const size_t count = std::min<size_t>(side.pendingRead.size(), event.data.read.capacity);
            std::memcpy(event.data.read.buffer, side.pendingRead.data(), count);
            side.pendingRead.erase(0, count);
            return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
        });
        host.OnEvent(kQELProxyEvent_Select, [this](QELProxyEvent& event) {
            const bool work = HasWork(event.context);
            event.data.select.clientReadable = work ? 1 : 0;
            event.data.select.serverReadable = 0;
            if (!work) // as a host would wait for bytes
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return QELError{0};
        });
        host.OnEvent(kQELProxyEvent_Write, [this, i](QELProxyEvent& event) {
            std::string bytes;
            for (u32 b = 0; b < event.data.write.bufferCount; ++b) {
                bytes.append(reinterpret_cast<const char*>(QELProxyPeekWriteEventBuffer(&event, b)),
                             QELProxyGetWriteEventBufferLength(&event, b));
            }
            if (event.data.write.direction == kQELProxyDirection_ToClient)
                sides[i].clientStream += bytes;
            else
                Carry(i, bytes);
            return QELError{0};
        });
    }
}

void Messages::Carry(int from, const std::string& written)
{
    for (const std::string& flap : SplitFlaps(written)) {
        Icbm icbm = ParseIcbm(flap);
        sides[from].sentToServer.push_back(icbm);
        if (icbm.subtype != 6)
            continue;
        int to = sLower(icbm.name) == sLower(sides[0].name) ? 0 : 1;
        if (sLower(sides[0].name) == sLower(sides[1].name))
            to = 1 - from;
        if (dropToPeer && from == 0)
            continue;
        std::lock_guard lock(relayMutex);
        if (resetEachInitiate && from == 0 && icbm.channel == 2 && icbm.imsp.starts_with('\0')) {
            relay.emplace_back(0, ServerIMSP(sides[1].name, std::string(1, '\x05')));
            continue;
        }
        relay.emplace_back(to, ServerDelivery(flap, sides[from].name));
    }
}

QELError Messages::Step(QELProxyContext* context)
{
    if (onFirstWait) {
        auto run = std::move(onFirstWait);
        onFirstWait = nullptr;
        run();
        return 0;
    }
    for (auto it = nestedClientMessages.begin(); it != nestedClientMessages.end(); ++it) {
        if (sides[it->first].context() == context) {
            const std::string frame = it->second;
            const int from = it->first;
            nestedClientMessages.erase(it);
            lastStepResult = Handle(from, frame, kQELProxyDirection_FromClient);
            return 0;
        }
    }
    auto next = TakeFrame(context);
    if (!next)
        return 0;
    const QELError result = Deliver(next->first, next->second);
    return result == 2 ? 0 : result;
}

int Messages::SideOf(QELProxyContext* context) const
{
    return sides[0].connection && sides[0].context() == context ? 0 : 1;
}

bool Messages::HasWork(QELProxyContext* context)
{
    if (!ownFramesOnly && (!nestedClientMessages.empty() || onFirstWait))
        return true;
    std::lock_guard lock(relayMutex);
    if (relay.size() < holdUntil)
        return false;
    if (!ownFramesOnly)
        return !relay.empty();
    const int side = SideOf(context);
    return std::any_of(relay.begin(), relay.end(), [side](const auto& f) { return f.first == side; });
}

std::optional<std::pair<int, std::string>> Messages::TakeFrame(QELProxyContext* context)
{
    std::lock_guard lock(relayMutex);
    if (relay.size() < holdUntil)
        return std::nullopt;
    holdUntil = 0; // released together
    const int side = SideOf(context);
    for (auto it = relay.begin(); it != relay.end(); ++it) {
        if (!ownFramesOnly || it->first == side) {
            auto frame = *it;
            relay.erase(it);
            return frame;
        }
    }
    return std::nullopt;
}

QELError Messages::Handle(int to, const std::string& frame, u8 direction)
{
    Side& side = sides[to];
    // Read through the host, as the loop reads a frame (and logs it).
    QELProxyOSCARCmd* command = sNewOscarCmd(side.context());
    command->streamKind = kOSCARStream_FLAP;
    command->direction = direction;
    command->bytes = sNewByteStream(side.context(), nullptr, static_cast<u32>(frame.size()), 0);
    side.pendingRead = frame;
    QELError result = sReadFixedLength(side.context(), command->bytes, direction, kOSCARStream_FLAP);
    command->bytes->position = 0;
    if (result == 0)
        result = sLoadFlap(side.context(), command);
    if (result == 0)
        result = sLoadSnac(side.context(), command);
    if (result == 0)
        result = sParseSNAC(side.context(), command);
    const std::string out = Bytes(command);
    sFreeOscarCmd(&command);
    if (result != 0)
        return result;
    if (direction == kQELProxyDirection_FromServer)
        side.clientStream += out;
    else
        Carry(to, out);
    return 0;
}

QELError Messages::Send(int from, const std::string& fragment, bool ack, u32 requestID)
{
    return Handle(from, ClientMessage(sides[1 - from].name, fragment, ack, requestID),
                  kQELProxyDirection_FromClient);
}

QELError Messages::Deliver(int to, const std::string& frame)
{
    return Handle(to, frame, kQELProxyDirection_FromServer);
}

QELError Messages::Pump()
{
    while (!relay.empty()) {
        auto [to, frame] = relay.front();
        relay.pop_front();
        const QELError result = Deliver(to, frame);
        if (result != 0 && result != 2)
            return result;
    }
    return 0;
}

QELProxyIMState Messages::State(int side)
{
    imtest::LockedBuddy buddy(sides[side].oscar()->im.buddyList, sLower(sides[1 - side].name));
    return buddy.get() != nullptr ? buddy->state : 99;
}

void Messages::SetState(int side, QELProxyIMState state)
{
    imtest::LockedBuddy buddy(sides[side].oscar()->im.buddyList, sLower(sides[1 - side].name));
    if (buddy.get() != nullptr)
        buddy->state = state;
}

} // namespace messagetest
