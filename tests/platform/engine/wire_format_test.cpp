// The engine wire format: what is encoded is decoded unchanged, bodies that
// are malformed or above the limits are refused, and the limits themselves.
#include "platform/engine/wire_format.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

std::string allBytes()
{
    std::string text;
    for (int c = 0; c < 256; ++c)
        text += static_cast<char>(c);
    return text;
}

Bytes u32(std::uint32_t value)
{
    return frameHeader(value);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(EngineWire, RequestsAndRepliesRoundTrip)
{
    const std::vector<EngineRequest> requests = {
        {"completedFirstRun", {}, false},
        {"showAboutBox", {}, true},
        {"isFeatureAvailable:", {EngineValue{std::int32_t{-2147483647 - 1}}}, false},
        {"wipeFiles:", {EngineValue{std::vector<std::string>{"a b", "", allBytes(), "line\nbreak"}}}, false},
        {"mountDiskAtPath:readOnly:", {EngineValue{allBytes()}, EngineValue{true}}, false},
        {allBytes(), {EngineValue{std::vector<std::string>{}}, EngineValue{false}}, true},
    };
    for (const EngineRequest& request : requests) {
        const auto body = encodeRequest(request);
        ASSERT_TRUE(body) << request.selector;
        EXPECT_EQ(decodeRequest(*body), request) << request.selector;
        EXPECT_FALSE(decodeReply(*body)) << "a request is no reply";
    }
    const std::vector<EngineReply> replies = {
        {ReplyStatus::ok, {}},
        {ReplyStatus::ok, EngineValue{true}},
        {ReplyStatus::refused, {}},
        {ReplyStatus::ok, EngineValue{std::int32_t{2147483647}}},
        {ReplyStatus::ok, EngineValue{allBytes()}},
        {ReplyStatus::ok, EngineValue{std::vector<std::string>{"x", allBytes()}}},
    };
    for (const EngineReply& reply : replies) {
        const auto body = encodeReply(reply);
        ASSERT_TRUE(body);
        EXPECT_EQ(decodeReply(*body), reply);
        EXPECT_FALSE(decodeRequest(*body)) << "a reply is no request";
    }
}

TEST(EngineWire, MalformedBodiesAreRefused)
{
    const Bytes selector = concat({u32(4), {'v', 'e', 'r', 's'}});
    const struct {
        const char* what;
        Bytes body;
        bool request;
    } cases[] = {
        {"empty request", {}, true},
        {"unknown kind", concat({{9}, selector, u32(0)}), true},
        {"empty selector", concat({{1}, u32(0), u32(0)}), true},
        {"selector beyond the body", concat({{1}, u32(5), {'v', 'e', 'r', 's'}}), true},
        {"no argument count", concat({{1}, selector}), true},
        {"more arguments than bytes", concat({{1}, selector, u32(2), {4, 1}}), true},
        {"unknown type tag", concat({{1}, selector, u32(1), {7}}), true},
        {"void argument", concat({{1}, selector, u32(1), {0}}), true},
        {"bool of 2", concat({{1}, selector, u32(1), {4, 2}}), true},
        {"string beyond the body", concat({{1}, selector, u32(1), {1}, u32(3), {'a', 'b'}}), true},
        {"array count of 2^32-1", concat({{1}, selector, u32(1), {2}, u32(0xffffffff)}), true},
        {"array item missing", concat({{1}, selector, u32(1), {2}, u32(2), u32(0)}), true},
        {"short integer", concat({{1}, selector, u32(1), {3, 0, 0, 1}}), true},
        {"trailing byte", concat({{2}, selector, u32(0), {0}}), true},
        {"empty reply", {}, false},
        {"reply without value", {3, 0}, false},
        {"reply status 2", {3, 2, 0}, false},
        {"reply kind of a request", {1, 0, 0}, false},
        {"reply with trailing byte", {3, 0, 4, 1, 0}, false},
        {"reply bool of 255", {3, 0, 4, 255}, false},
    };
    for (const auto& c : cases) {
        if (c.request)
            EXPECT_FALSE(decodeRequest(c.body)) << c.what;
        else
            EXPECT_FALSE(decodeReply(c.body)) << c.what;
    }
}

TEST(EngineWire, StringLimitHoldsOnBothSides)
{
    EngineRequest request{"wipeFiles:", {EngineValue{std::vector<std::string>(kMaxFrameStrings)}}, false};
    const auto atLimit = encodeRequest(request);
    ASSERT_TRUE(atLimit);
    EXPECT_TRUE(decodeRequest(*atLimit));

    std::get<std::vector<std::string>>(request.arguments[0]).push_back("one more");
    EXPECT_FALSE(encodeRequest(request));
    // Strings count across arguments: a lone byte string tips it over too.
    request.arguments[0] = EngineValue{std::vector<std::string>(kMaxFrameStrings)};
    request.arguments.push_back(EngineValue{std::string("x")});
    EXPECT_FALSE(encodeRequest(request));

    // A body written by hand with one string too many.
    Bytes body = concat({{1}, u32(10), {'w', 'i', 'p', 'e', 'F', 'i', 'l', 'e', 's', ':'}, u32(1), {2},
                         u32(kMaxFrameStrings + 1)});
    body.resize(body.size() + 4 * (kMaxFrameStrings + 1), 0);
    EXPECT_FALSE(decodeRequest(body));
}

TEST(EngineWire, SizeLimitIsExact)
{
    // kind, selector length, selector, argument count, tag, string length.
    const std::string selector = "signFiles:";
    const std::size_t overhead = 1 + 4 + selector.size() + 4 + 1 + 4;
    EngineRequest request{selector, {EngineValue{std::string(kMaxFrameBody - overhead, 'p')}}, false};
    const auto atLimit = encodeRequest(request);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->size(), kMaxFrameBody);
    EXPECT_TRUE(decodeRequest(*atLimit));

    std::get<std::string>(request.arguments[0]) += 'p';
    EXPECT_FALSE(encodeRequest(request));
    EXPECT_FALSE(encodeRequest(EngineRequest{"", {}, false})) << "no selector";
}

} // namespace
