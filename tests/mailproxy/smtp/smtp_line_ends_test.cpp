// Bare CR and bare LF of an outgoing message become CR LF, wherever the
// segments of the message are cut; a message without them stays untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/buffers/iovec.h"
#include "mailproxy/smtp/smtp_line_ends.h"

namespace {

// The rule, byte by byte over the whole message.
std::string Model(const std::string& bytes)
{
    std::string out;
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r'))
            out += '\r';
        out += bytes[at];
        if (bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n'))
            out += '\n';
    }
    return out;
}

struct Result {
    std::string bytes;
    bool untouched = false; // the same segments as given
};

Result Normalise(const std::vector<std::string>& segments)
{
    QELIOVec vector{};
    for (const std::string& segment : segments) {
        if (segment.empty())
            continue; // segments are never empty
        EXPECT_EQ(QELIOVecAppendData(&vector, segment.data(), u32(segment.size()), kQELIOVecReference),
                  kQELError_NoErr);
    }
    const QELIOVecItem* before = vector.items;
    const u32 count = vector.count;
    EXPECT_EQ(QELProxySMTPNormaliseLineEnds(&vector), kQELError_NoErr);
    Result result;
    result.untouched = vector.items == before && vector.count == count;
    u32 length = 0;
    u8* bytes = QELIOVecCopyBytes(&vector, &length);
    if (bytes != nullptr)
        result.bytes.assign(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    QELFreeIOVecData(&vector);
    return result;
}

TEST(SMTPLineEnds, CutsBetweenSegmentsChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> segments;
        std::string shown;
    } const cases[] = {
        {"CR LF cut between segments", {"a\r", "\nb\r\n"}, "a\r\nb\r\n"},
        {"CR at a segment's end, then text", {"a\r", "b"}, "a\r\nb"},
        {"LF at a segment's start after text", {"a", "\nb"}, "a\r\nb"},
        {"CR at the very end", {"a\r\n", "b\r"}, "a\r\nb\r\n"},
        {"LF at the very start", {"\n", "a\r\n"}, "\r\na\r\n"},
        {"CR CR LF", {"a\r\r\n"}, "a\r\n\r\n"},
        {"LF LF", {"a\n\n"}, "a\r\n\r\n"},
        {"CR, then LF two segments on", {"a\r", "\n", "\r\n"}, "a\r\n\r\n"},
        {"clean lines over segments", {"one\r", "\ntwo\r\n", "three"}, "one\r\ntwo\r\nthree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whole;
        for (const std::string& segment : c.segments)
            whole += segment;
        const Result result = Normalise(c.segments);
        EXPECT_EQ(result.bytes, c.shown);
        EXPECT_EQ(result.untouched, c.shown == whole);
    }
}

// Every short text of a, CR and LF, whole and cut in two at each place,
// against the rule.
TEST(SMTPLineEnds, EveryShortTextFollowsTheRule)
{
    const char alphabet[] = {'a', '\r', '\n'};
    for (size_t length = 1; length <= 6; ++length) {
        size_t total = 1;
        for (size_t i = 0; i < length; ++i)
            total *= 3;
        for (size_t code = 0; code < total; ++code) {
            std::string text;
            for (size_t rest = code, i = 0; i < length; ++i, rest /= 3)
                text += alphabet[rest % 3];
            const std::string expected = Model(text);
            for (size_t cut = 0; cut <= length; ++cut) {
                const Result result = Normalise({text.substr(0, cut), text.substr(cut)});
                ASSERT_EQ(result.bytes, expected) << "cut at " << cut;
                ASSERT_EQ(result.untouched, expected == text) << "cut at " << cut;
            }
        }
    }
}

} // namespace
