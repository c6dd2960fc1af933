// Quoted strings turned back into their text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imap/commands/decode_quoted.h"

namespace {

TEST(DecodeQuoted, QuotesAndEscapesAreRemoved)
{
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"\"a\\\\b\"", "a\\b"},
        {"\"\"", ""},
        {"\"ab\\\\\"", "ab\\"},
        {"\"", ""},           // a lone quote: nothing, and nothing read past it
        {"\"s3\\\"cret Pw\"", "s3\"cret Pw"},
        {"a\\b\\", "ab"},     // not quoted: only unescaped; a final backslash goes
        {"", ""},
        {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        u8* out = reinterpret_cast<u8*>(1);
        u32 length = 99;
        ASSERT_EQ(QELProxyNewIMAP4DecodeQuoted(reinterpret_cast<const u8*>(c.in.data()),
                                               static_cast<u32>(c.in.size()), &out, &length),
                  kQELError_NoErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), length), c.out);
        if (c.out.empty()) {
            EXPECT_EQ(out, nullptr);
        }
        std::free(out);
        EXPECT_EQ(QELProxy::QELProxyNewIMAP4DecodeQuoted_string(c.in), c.out);
    }
    u8* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELProxyNewIMAP4DecodeQuoted(nullptr, 3, &out, &length), kQELError_BadParameters);
}

} // namespace
