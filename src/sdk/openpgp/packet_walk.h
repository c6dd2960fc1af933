// A bounds-checked walk over OpenPGP packet headers (RFC 4880 §4.2), used
// to recognise binary input, find where a message ends, and read the
// session-key packets before rnp runs.
#pragma once

#include <span>
#include <vector>

#include "QELsdk.h"

namespace qel::sdk {

enum class PacketStatus { Ok, NotAPacket, Truncated };

struct Packet {
    u8 tag = 0;
    size_t offset = 0;
    size_t end = 0;                // offset after the packet
    std::span<const u8> body;     // the first body chunk (whole body unless partial)
    bool partial = false;
};

// Reads the packet at data[at].
PacketStatus ReadPacket(std::span<const u8> data, size_t at, Packet& packet);

// True when the first octet is a packet header of a tag that starts a
// message, signature or key (1, 3, 4, 2, 8, 11, 18, 9, 6, 5).
bool StartsLikeOpenPGP(std::span<const u8> data);

struct PacketRun {
    std::vector<Packet> packets;
    size_t end = 0;                // offset after the last whole packet
    PacketStatus stop = PacketStatus::Ok;  // why the walk stopped before the end
};

// Walks packets from the start while they are whole.
PacketRun WalkPackets(std::span<const u8> data);

// Walks one message: it ends after its data packet (literal, compressed or
// encrypted) and the signatures that follow it. Key blocks and detached
// signatures run to the last packet. Bytes after the end are no part of it.
PacketRun WalkMessage(std::span<const u8> data);

// The body of a whole packet of `data`, its partial chunks joined, up to
// `limit` bytes.
std::vector<u8> PacketBody(std::span<const u8> data, const Packet& packet, size_t limit);

// Section type of a packet sequence of `data` (kQELSection_*): Signed only
// when a one-pass signature or signature packet is there, also inside
// compressed data, of which at most `peekLimit` bytes per level are
// decompressed to look; literal data alone is Plain.
u32 SectionTypeOfPackets(std::span<const u8> data, const std::vector<Packet>& packets, size_t peekLimit);

// The recipients of the leading session-key packets.
struct SessionKeys {
    std::vector<QELKeyID> keyIDs;  // one per PKESK, in order (zero for a hidden recipient)
    u32 passphraseCount = 0;       // SKESK packets
};
SessionKeys ReadSessionKeys(const std::vector<Packet>& packets);

}  // namespace qel::sdk
