// Encoding and decoding of engine frames. Sizes are checked before anything
// is built or reserved, so neither side allocates beyond what a frame holds.
#include "platform/engine/wire_format.h"

#include <limits>

namespace platform {
namespace {

enum class FrameKind : std::uint8_t { request = 1, onewayRequest = 2, reply = 3 };

// Sums sizes and strings of a body, stopping once a limit is passed.
struct BodySize {
    std::size_t bytes = 0;
    std::size_t strings = 0;
    bool over = false;

    void add(std::size_t n)
    {
        if (over || n > kMaxFrameBody - bytes)
            over = true;
        else
            bytes += n;
    }
    void addString(std::size_t length)
    {
        add(4);
        add(length);
        if (++strings > kMaxFrameStrings)
            over = true;
    }
    void addValue(const EngineValue& value)
    {
        add(1);
        switch (valueType(value)) {
        case ValueType::none: break;
        case ValueType::bytes: addString(std::get<std::string>(value).size()); break;
        case ValueType::array:
            add(4);
            for (const std::string& item : std::get<std::vector<std::string>>(value)) {
                addString(item.size());
                if (over)
                    break;
            }
            break;
        case ValueType::int32: add(4); break;
        case ValueType::boolean: add(1); break;
        }
    }
};

class Writer {
public:
    explicit Writer(std::size_t size) { out_.reserve(size); }

    void u8(std::uint8_t value) { out_.push_back(value); }
    void u32(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    void string(const std::string& text)
    {
        u32(static_cast<std::uint32_t>(text.size()));
        out_.insert(out_.end(), text.begin(), text.end());
    }
    void value(const EngineValue& value)
    {
        u8(static_cast<std::uint8_t>(valueType(value)));
        switch (valueType(value)) {
        case ValueType::none: break;
        case ValueType::bytes: string(std::get<std::string>(value)); break;
        case ValueType::array: {
            const auto& items = std::get<std::vector<std::string>>(value);
            u32(static_cast<std::uint32_t>(items.size()));
            for (const std::string& item : items)
                string(item);
            break;
        }
        case ValueType::int32: u32(static_cast<std::uint32_t>(std::get<std::int32_t>(value))); break;
        case ValueType::boolean: u8(std::get<bool>(value) ? 1 : 0); break;
        }
    }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}

    bool atEnd() const { return at_ == body_.size(); }
    std::size_t remaining() const { return body_.size() - at_; }

    std::optional<std::uint8_t> u8()
    {
        if (remaining() < 1)
            return std::nullopt;
        return body_[at_++];
    }
    std::optional<std::uint32_t> u32()
    {
        if (remaining() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | body_[at_++];
        return value;
    }
    std::optional<std::string> string()
    {
        const auto length = u32();
        if (!length || *length > remaining() || !countString())
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(body_.data() + at_), *length);
        at_ += *length;
        return text;
    }
    std::optional<std::string> selector()
    {
        const auto length = u32();
        if (!length || *length == 0 || *length > remaining())
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(body_.data() + at_), *length);
        at_ += *length;
        return text;
    }
    std::optional<EngineValue> value()
    {
        const auto tag = u8();
        if (!tag)
            return std::nullopt;
        switch (static_cast<ValueType>(*tag)) {
        case ValueType::none: return EngineValue{};
        case ValueType::bytes: {
            auto text = string();
            if (!text)
                return std::nullopt;
            return EngineValue{std::move(*text)};
        }
        case ValueType::array: return array();
        case ValueType::int32: {
            const auto raw = u32();
            if (!raw)
                return std::nullopt;
            return EngineValue{static_cast<std::int32_t>(*raw)};
        }
        case ValueType::boolean: {
            const auto raw = u8();
            if (!raw || *raw > 1)
                return std::nullopt;
            return EngineValue{*raw == 1};
        }
        }
        return std::nullopt;
    }

private:
    std::optional<EngineValue> array()
    {
        const auto count = u32();
        // Each item needs at least its 4-byte length: a count the body
        // cannot hold is refused before anything is reserved.
        if (!count || *count > remaining() / 4 || *count > kMaxFrameStrings - strings_)
            return std::nullopt;
        std::vector<std::string> items;
        items.reserve(*count);
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto item = string();
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return EngineValue{std::move(items)};
    }
    bool countString() { return ++strings_ <= kMaxFrameStrings; }

    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
    std::size_t strings_ = 0;
};

} // namespace

std::optional<std::vector<std::uint8_t>> encodeRequest(const EngineRequest& request)
{
    if (request.selector.empty())
        return std::nullopt;
    BodySize size;
    size.add(1 + 4);
    size.add(request.selector.size());
    size.add(4);
    for (const EngineValue& argument : request.arguments)
        size.addValue(argument);
    if (size.over)
        return std::nullopt;
    Writer out(size.bytes);
    out.u8(static_cast<std::uint8_t>(request.oneway ? FrameKind::onewayRequest : FrameKind::request));
    out.string(request.selector);
    out.u32(static_cast<std::uint32_t>(request.arguments.size()));
    for (const EngineValue& argument : request.arguments)
        out.value(argument);
    return out.take();
}

std::optional<std::vector<std::uint8_t>> encodeReply(const EngineReply& reply)
{
    BodySize size;
    size.add(2);
    size.addValue(reply.value);
    if (size.over)
        return std::nullopt;
    Writer out(size.bytes);
    out.u8(static_cast<std::uint8_t>(FrameKind::reply));
    out.u8(static_cast<std::uint8_t>(reply.status));
    out.value(reply.value);
    return out.take();
}

std::optional<EngineRequest> decodeRequest(std::span<const std::uint8_t> body)
{
    if (body.size() > kMaxFrameBody)
        return std::nullopt;
    Reader in(body);
    const auto kind = in.u8();
    if (!kind || (*kind != static_cast<std::uint8_t>(FrameKind::request) &&
                  *kind != static_cast<std::uint8_t>(FrameKind::onewayRequest)))
        return std::nullopt;
    EngineRequest request;
    request.oneway = *kind == static_cast<std::uint8_t>(FrameKind::onewayRequest);
    auto selector = in.selector();
    const auto count = selector ? in.u32() : std::nullopt;
    // Every argument takes at least its type byte.
    if (!count || *count > in.remaining())
        return std::nullopt;
    request.selector = std::move(*selector);
    request.arguments.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto argument = in.value();
        if (!argument || valueType(*argument) == ValueType::none)
            return std::nullopt;
        request.arguments.push_back(std::move(*argument));
    }
    if (!in.atEnd())
        return std::nullopt;
    return request;
}

std::optional<EngineReply> decodeReply(std::span<const std::uint8_t> body)
{
    if (body.size() > kMaxFrameBody)
        return std::nullopt;
    Reader in(body);
    const auto kind = in.u8();
    const auto status = in.u8();
    if (!kind || *kind != static_cast<std::uint8_t>(FrameKind::reply) || !status || *status > 1)
        return std::nullopt;
    auto value = in.value();
    if (!value || !in.atEnd())
        return std::nullopt;
    return EngineReply{static_cast<ReplyStatus>(*status), std::move(*value)};
}

std::vector<std::uint8_t> frameHeader(std::size_t bodyLength)
{
    const auto length = static_cast<std::uint32_t>(bodyLength);
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::uint32_t frameBodyLength(std::span<const std::uint8_t, kFrameHeaderSize> header)
{
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

} // namespace platform
