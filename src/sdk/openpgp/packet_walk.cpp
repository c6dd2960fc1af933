#include "sdk/openpgp/packet_walk.h"

#include <algorithm>
#include <array>

#include "sdk/keys/key_id.h"
#include "sdk/openpgp/compressed_peek.h"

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

namespace {

// The header of the packet at data[at]: its tag, where its (first) body
// chunk starts and the length that chunk claims.
PacketStatus ReadHeader(std::span<const u8> data, size_t at, u8& tag, size_t& bodyStart, size_t& length,
                        bool& partial)
{
    if (at >= data.size() || (data[at] & 0x80) == 0)
        return PacketStatus::NotAPacket;
    const u8 header = data[at];
    size_t pos = at + 1;
    length = 0;
    partial = false;
    if (header & 0x40) {
        tag = header & 0x3F;
        if (!KnownTag(tag))
            return PacketStatus::NotAPacket;
        if (!NewLength(data, pos, length, partial))
            return PacketStatus::Truncated;
    } else {
        tag = (header >> 2) & 0x0F;
        if (!KnownTag(tag))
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
    }
    bodyStart = pos;
    return PacketStatus::Ok;
}

constexpr u8 kTagSignature = 2;
constexpr u8 kTagOnePassSignature = 4;
constexpr u8 kTagCompressed = 8;
constexpr u8 kTagMarker = 10;
// As deep as rnp itself follows nested packets.
constexpr int kMaxNesting = 32;

bool IsSignature(u8 tag)
{
    return tag == kTagSignature || tag == kTagOnePassSignature;
}

// True when the packets at the start of `bytes` (which may be cut short)
// hold a signature, looking into compressed data.
bool PrefixHoldsSignature(std::span<const u8> bytes, size_t limit, int depth)
{
    size_t at = 0;
    while (at < bytes.size()) {
        u8 tag = 0;
        size_t bodyStart = 0, length = 0;
        bool partial = false;
        if (ReadHeader(bytes, at, tag, bodyStart, length, partial) != PacketStatus::Ok)
            return false;
        if (IsSignature(tag))
            return true;
        const size_t available = std::min(length, bytes.size() - bodyStart);
        if (tag == kTagCompressed)
            return depth < kMaxNesting &&
                   PrefixHoldsSignature(DecompressedPrefix(bytes.subspan(bodyStart, available), limit), limit,
                                        depth + 1);
        if (partial || available < length)
            return false;  // the rest is not seen
        at = bodyStart + length;
    }
    return false;
}

}  // namespace

PacketStatus ReadPacket(std::span<const u8> data, size_t at, Packet& packet)
{
    packet = Packet{};
    packet.offset = at;
    size_t pos = 0, length = 0;
    bool partial = false;
    const PacketStatus status = ReadHeader(data, at, packet.tag, pos, length, partial);
    if (status != PacketStatus::Ok)
        return status;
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
    packet.end = pos;
    return PacketStatus::Ok;
}

std::vector<u8> PacketBody(std::span<const u8> data, const Packet& packet, size_t limit)
{
    std::vector<u8> body;
    auto take = [&](std::span<const u8> chunk) {
        const size_t n = std::min(chunk.size(), limit - body.size());
        body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    };
    take(packet.body);
    size_t pos = static_cast<size_t>(packet.body.data() - data.data()) + packet.body.size();
    bool partial = packet.partial;
    while (partial && body.size() < limit) {
        size_t length = 0;
        if (!NewLength(data, pos, length, partial) || length > data.size() - pos)
            break;
        take(data.subspan(pos, length));
        pos += length;
    }
    return body;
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

u32 SectionTypeOfPackets(std::span<const u8> data, const std::vector<Packet>& packets, size_t peekLimit)
{
    size_t first = 0;
    while (first < packets.size() && packets[first].tag == kTagMarker)
        ++first;  // a marker says nothing of the message
    if (first == packets.size())
        return kQELSection_Plain;
    switch (packets[first].tag) {
    case 1: case 3: case 9: case 18: return kQELSection_Encrypted;
    case 5: case 6: return kQELSection_KeyBlock;
    case kTagSignature:
        for (size_t i = first; i < packets.size(); ++i)
            if (packets[i].tag != kTagSignature)
                return kQELSection_Signed;
        return kQELSection_DetachedSignature;
    default: break;
    }
    // Signed only when a signature is there: literal data, or compressed
    // data without a signature inside, is plain data in OpenPGP packets.
    for (size_t i = first; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (IsSignature(p.tag))
            return kQELSection_Signed;
        if (p.tag == kTagCompressed &&
            PrefixHoldsSignature(DecompressedPrefix(PacketBody(data, p, peekLimit), peekLimit), peekLimit, 1))
            return kQELSection_Signed;
    }
    return kQELSection_Plain;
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
