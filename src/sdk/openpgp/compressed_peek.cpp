// Decompresses the start of a compressed-data packet with zlib or bzip2,
// never producing more than the caller's limit.
#include "sdk/openpgp/compressed_peek.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qel::sdk {
namespace {

constexpr u8 kUncompressed = 0;
constexpr u8 kZIP = 1;  // raw deflate
constexpr u8 kZLIB = 2;
constexpr u8 kBZip2 = 3;

// zlib and bzip2 count in unsigned int: feed and take at most this much per call.
constexpr size_t kStep = std::numeric_limits<unsigned int>::max();

std::vector<u8> Inflate(std::span<const u8> stream, size_t limit, int windowBits)
{
    std::vector<u8> out(limit);
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(std::min(stream.size(), kStep));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min(limit, kStep));
    int status = Z_OK;
    while (status == Z_OK && z.avail_out > 0 && z.avail_in > 0)
        status = inflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::vector<u8> Bunzip(std::span<const u8> stream, size_t limit)
{
    std::vector<u8> out(limit);
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
        return {};
    b.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
    b.avail_in = static_cast<unsigned int>(std::min(stream.size(), kStep));
    const auto room = static_cast<unsigned int>(std::min(limit, kStep));
    b.next_out = reinterpret_cast<char*>(out.data());
    b.avail_out = room;
    int status = BZ_OK;
    while (status == BZ_OK && b.avail_out > 0 && b.avail_in > 0)
        status = BZ2_bzDecompress(&b);
    out.resize(room - b.avail_out);
    BZ2_bzDecompressEnd(&b);
    return out;
}

}  // namespace

std::vector<u8> DecompressedPrefix(std::span<const u8> body, size_t limit)
{
    if (body.empty() || limit == 0)
        return {};
    const std::span<const u8> stream = body.subspan(1);
    switch (body[0]) {
    case kUncompressed: {
        const size_t n = std::min(limit, stream.size());
        return std::vector<u8>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    }
    case kZIP: return Inflate(stream, limit, -MAX_WBITS);
    case kZLIB: return Inflate(stream, limit, MAX_WBITS);
    case kBZip2: return Bunzip(stream, limit);
    default: return {};
    }
}

}  // namespace qel::sdk
