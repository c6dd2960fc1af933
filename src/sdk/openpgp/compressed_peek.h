// The first bytes of an OpenPGP compressed-data packet's contents (RFC 4880
// §5.6), decompressed up to a limit: enough to see which packets it holds
// without inflating a whole message.
#pragma once

#include <span>
#include <vector>

#include "QELtypes.h"

namespace qel::sdk {

// Up to `limit` bytes of what `body` (the packet body: algorithm octet, then
// the compressed stream) decompresses to; fewer when the stream ends or is
// damaged, none for an unknown algorithm.
std::vector<u8> DecompressedPrefix(std::span<const u8> body, size_t limit);

}  // namespace qel::sdk
