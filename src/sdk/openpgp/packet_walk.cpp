#include "sdk/openpgp/packet_walk.h"

#include <algorithm>
#include <array>

#include "sdk/keys/key_id.h"

namespace qel::sdk {
namespace {

bool KnownTag(u8 tag)
{
    return (tag >= 1 && tag <= 19) || (tag >= 60 && tag <= 63);
}

bool StartTag(u8 tag)
{
    switch (tag) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 11: case 18: return true;
    default: return false;
    }
}

// Reads a new-format length at data[at]; false when truncated.
bool NewLength(std::span<const u8> data, size_t& at, size_t& length, bool& partial)
{
    if (at >= data.size())
        return false;
    const u8 first = data[at++];
    partial = false;
    if (first < 192) {
        length = first;
    } else if (first < 224) {
        if (at >= data.size())
            return false;
        length = (size_t{first} - 192) * 256 + data[at++] + 192;
    } else if (first == 255) {
        if (data.size() - at < 4)
            return false;
        length = size_t{data[at]} << 24 | size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3];
        at += 4;
    } else {
        length = size_t{1} << (first & 0x1F);
        partial = true;
    }
    return true;
}

}  // namespace

PacketStatus ReadPacket(std::span<const u8> data, size_t at, Packet& packet)
{
    if (at >= data.size() || (data[at] & 0x80) == 0)
        return PacketStatus::NotAPacket;
    const u8 header = data[at];
    packet = Packet{};
    packet.offset = at;
    size_t pos = at + 1;
    size_t length = 0;
    if (header & 0x40) {
        packet.tag = header & 0x3F;
        if (!KnownTag(packet.tag))
            return PacketStatus::NotAPacket;
        bool partial = false;
        if (!NewLength(data, pos, length, partial))
            return PacketStatus::Truncated;
        packet.partial = partial;
        if (length > data.size() - pos)
            return PacketStatus::Truncated;
        packet.body = data.subspan(pos, length);
        pos += length;
        // Partial chunks follow until a final length.
        while (partial) {
            if (!NewLength(data, pos, length, partial) || length > data.size() - pos)
                return PacketStatus::Truncated;
            pos += length;
        }
    } else {
        packet.tag = (header >> 2) & 0x0F;
        if (!KnownTag(packet.tag))
            return PacketStatus::NotAPacket;
        const int type = header & 3;
        if (type == 3) {
            length = data.size() - pos;  // indeterminate: to the end
        } else {
            const size_t bytes = size_t{1} << type;
            if (data.size() - pos < bytes)
                return PacketStatus::Truncated;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | data[pos + i];
            pos += bytes;
        }
        if (length > data.size() - pos)
            return PacketStatus::Truncated;
        packet.body = data.subspan(pos, length);
        pos += length;
    }
    packet.end = pos;
    return PacketStatus::Ok;
}

bool StartsLikeOpenPGP(std::span<const u8> data)
{
    Packet packet;
    const PacketStatus status = ReadPacket(data, 0, packet);
    if (status == PacketStatus::NotAPacket)
        return false;
    // A truncated first packet still counts as OpenPGP input (damaged).
    if (status == PacketStatus::Truncated) {
        const u8 header = data[0];
        const u8 tag = header & 0x40 ? header & 0x3F : (header >> 2) & 0x0F;
        return StartTag(tag);
    }
    return StartTag(packet.tag);
}

PacketRun WalkPackets(std::span<const u8> data)
{
    PacketRun run;
    size_t at = 0;
    while (at < data.size()) {
        Packet packet;
        const PacketStatus status = ReadPacket(data, at, packet);
        if (status != PacketStatus::Ok) {
            run.stop = status;
            break;
        }
        run.packets.push_back(packet);
        at = packet.end;
    }
    run.end = at;
    return run;
}

PacketRun WalkMessage(std::span<const u8> data)
{
    PacketRun run;
    size_t at = 0;
    bool haveData = false;
    while (at < data.size()) {
        Packet packet;
        const PacketStatus status = ReadPacket(data, at, packet);
        if (status != PacketStatus::Ok) {
            run.stop = status;
            break;
        }
        if (haveData && packet.tag != 2) {
            run.stop = PacketStatus::NotAPacket;  // the message is complete
            break;
        }
        run.packets.push_back(packet);
        at = packet.end;
        haveData = haveData || packet.tag == 8 || packet.tag == 9 || packet.tag == 11 || packet.tag == 18;
    }
    // A message cut short behind its data packet is trailing garbage, not damage.
    if (run.stop == PacketStatus::Truncated && haveData)
        run.stop = PacketStatus::NotAPacket;
    run.end = at;
    return run;
}

u32 SectionTypeOfPackets(const std::vector<Packet>& packets)
{
    if (packets.empty())
        return kQELSection_Plain;
    switch (packets.front().tag) {
    case 1: case 3: case 9: case 18: return kQELSection_Encrypted;
    case 5: case 6: return kQELSection_KeyBlock;
    case 2:
        for (const Packet& p : packets)
            if (p.tag != 2)
                return kQELSection_Signed;
        return kQELSection_DetachedSignature;
    default: return kQELSection_Signed;
    }
}

SessionKeys ReadSessionKeys(const std::vector<Packet>& packets)
{
    SessionKeys keys;
    for (const Packet& p : packets) {
        if (p.tag == 1) {
            std::array<u8, 8> id{};
            if (p.body.size() >= 9 && p.body[0] == 3)
                std::copy_n(p.body.begin() + 1, 8, id.begin());
            keys.keyIDs.push_back(OpenPGPKeyID(std::span<const u8, 8>(id)));
        } else if (p.tag == 3) {
            ++keys.passphraseCount;
        } else {
            break;  // the session-key packets lead the message
        }
    }
    return keys;
}

}  // namespace qel::sdk
