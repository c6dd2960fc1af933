// The engine wire: frames of a u32 big-endian length and a body. A request
// body is a kind byte (1 two-way, 2 oneway), the selector and the typed
// arguments; a reply body is kind 3, a status and one typed value. Decoders
// take untrusted bytes and answer none for anything malformed.
#pragma once

#include "platform/engine/engine_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Limits of one frame: its body's size, and the byte strings among the
// values it carries (the selector not counted).
inline constexpr std::size_t kMaxFrameBody = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxFrameStrings = 65536;
inline constexpr std::size_t kFrameHeaderSize = 4;

struct EngineRequest {
    std::string selector;
    std::vector<EngineValue> arguments;
    bool oneway = false;

    bool operator==(const EngineRequest&) const = default;
};

enum class ReplyStatus : std::uint8_t { ok = 0, refused = 1 };

struct EngineReply {
    ReplyStatus status = ReplyStatus::ok;
    EngineValue value;

    bool operator==(const EngineReply&) const = default;
};

// Bodies (without the frame header); none when the body would exceed the
// limits above or the request has no selector.
std::optional<std::vector<std::uint8_t>> encodeRequest(const EngineRequest& request);
std::optional<std::vector<std::uint8_t>> encodeReply(const EngineReply& reply);

std::optional<EngineRequest> decodeRequest(std::span<const std::uint8_t> body);
std::optional<EngineReply> decodeReply(std::span<const std::uint8_t> body);

// The frame header for a body, and the body length a header announces.
std::vector<std::uint8_t> frameHeader(std::size_t bodyLength);
std::uint32_t frameBodyLength(std::span<const std::uint8_t, kFrameHeaderSize> header);

} // namespace platform
