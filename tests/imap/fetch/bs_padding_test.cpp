// BODYSTRUCTURE padding and the strict token model behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "cpu_time.h"
#include "imap/fetch/bs_padding.h"
#include "imap/fetch/bs_token.h"

namespace {

using QELProxy::BSList;
using QELProxy::BSToken;
using QELProxy::BSValue;

struct PadResult {
    QELError err;
    std::string text;
    bool outCleared;
};

PadResult Pad(const std::string& in)
{
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t outLength = 99;
    const QELError err = QELProxyPadBodystructure(
        reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out, &outLength);
    PadResult r{err, {}, out == nullptr && outLength == 0};
    if (err == 0 && out != nullptr)
        r.text.assign(reinterpret_cast<char*>(out), outLength);
    std::free(out);
    return r;
}

std::string Nested(int depth, const std::string& inner)
{
    return std::string(static_cast<size_t>(depth), '(') + inner +
           std::string(static_cast<size_t>(depth), ')');
}

const std::string kTextPart = R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 1000 20))";

TEST(BodystructurePadding, PadsOnlyTextPartsWithoutName)
{
    struct Row {
        const char* label;
        std::string in;
        std::string want;
    } rows[] = {
        {"text part", kTextPart,
         R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 7096 20))"},
        {"name parameter keeps size",
         R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii" "NAME" "a.txt") NIL NIL "BASE64" 1000 20))", ""},
        {"name any case, last name of odd list",
         R"(("text" "plain" ("charset" "x" "nAmE") NIL NIL "7BIT" 1000 20))", ""},
        {"name as a value is no name",
         R"(("TEXT" "PLAIN" ("X" "name") NIL NIL "7BIT" 10 1))",
         R"(("TEXT" "PLAIN" ("X" "name") NIL NIL "7BIT" 4126 1))"},
        {"image part", R"(("IMAGE" "PNG" NIL NIL NIL "BASE64" 1000))", ""},
        {"atom type in lower case", R"((text plain NIL NIL NIL 7bit 0 0))",
         R"((text plain NIL NIL NIL 7bit 4096 0))"},
        {"multipart chain stays without blank",
         R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 20 1) "alternative"))",
         R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4126 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 4156 1) "alternative"))"},
        {"nested multipart",
         R"(((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1) "mixed")("IMAGE" "GIF" NIL NIL NIL "BASE64" 5) "mixed" ("B" "x") NIL NIL))",
         R"(((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4099 1) "mixed")("IMAGE" "GIF" NIL NIL NIL "BASE64" 5) "mixed" ("B" "x") NIL NIL))"},
        {"message/rfc822 inside keeps its parts",
         R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 300 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 100 2) 10))",
         ""},
        {"largest below the cap", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1431654399 1))",
         R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967293 1))"},
        {"first size at the cap", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1431654400 1))",
         R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967294 1))"},
        {"largest 32-bit size", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967295 1))",
         R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967294 1))"},
        {"quoted string with escapes", R"(("TEXT" "PLAIN" ("NAME" "a\"b\\") NIL NIL "7BIT" 5 1))", ""},
    };
    for (const auto& row : rows) {
        const PadResult r = Pad(row.in);
        ASSERT_EQ(r.err, 0) << row.label;
        EXPECT_EQ(r.text, row.want.empty() ? row.in : row.want) << row.label;
    }
}

TEST(BodystructurePadding, RefusesMalformedTextWithNoOutput)
{
    const std::string sizeTail = R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" )";
    const char* const bad[] = {
        R"(("TEXT"  "PLAIN" NIL NIL NIL "7BIT" 1 1))",   // two blanks
        R"(( "TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))",   // blank after (
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1 ))",   // blank before )
        R"(("TEXT" "PLAIN" () NIL NIL "7BIT" 1 1))",     // ()
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT 1 1))",     // unterminated quote
        R"(("TEXT" "PL\AIN" NIL NIL NIL "7BIT" 1 1))",   // bad escape
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1) )",   // trailing text
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)x)",
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))",
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)",     // unclosed
        R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT") "mixed"))", // part of 6 items
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT"))",
        R"((("A") "mixed"))",
        R"(NIL)",
        R"(("TEXT" ("PLAIN") NIL NIL NIL "7BIT" 1 1))",
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" (1) 1))",
    };
    for (const char* text : bad) {
        const PadResult r = Pad(text);
        EXPECT_EQ(r.err, QELProxy::kBSMalformed) << text;
        EXPECT_TRUE(r.outCleared) << text;
    }
    // 40 nested lists around one item are too deep.
    const PadResult deep = Pad(Nested(40, "A"));
    EXPECT_EQ(deep.err, QELProxy::kBSMalformed);
    EXPECT_TRUE(deep.outCleared);

    // A size is 1 to 10 digits within 32 bits, nothing else: a sign, a blank
    // or an overflow would turn into another size.
    for (const char* size : {"12x", "x", "-1", "+5", "99999999999", "4294967296", "00000000001",
                             "\"12\"", "1.5"}) {
        const PadResult r = Pad(sizeTail + size + " 1)");
        EXPECT_EQ(r.err, QELProxy::kBSMalformed) << size;
        EXPECT_TRUE(r.outCleared) << size;
    }
    // A blank inside the size splits it into two items: still refused.
    EXPECT_EQ(Pad(sizeTail + " 12 1)").err, QELProxy::kBSMalformed);
}

TEST(BodystructurePadding, BadArguments)
{
    const unsigned char text[] = "(A)";
    unsigned char* out = nullptr;
    size_t outLength = 0;
    EXPECT_EQ(QELProxyPadBodystructure(nullptr, 3, &out, &outLength), -12000);
    EXPECT_EQ(QELProxyPadBodystructure(text, 0, &out, &outLength), -12000);
    EXPECT_EQ(QELProxyPadBodystructure(text, 3, nullptr, &outLength), -12000);
    EXPECT_EQ(QELProxyPadBodystructure(text, 3, &out, nullptr), -12000);
}

TEST(BodystructurePadding, RFC822Size)
{
    struct {
        unsigned long in, want;
    } rows[] = {{0, 4096}, {1000, 7096}, {1431654399, 4294967293ul},
                {1431654400, 4294967294ul}, {4294967295ul, 4294967294ul}};
    for (const auto& r : rows)
        EXPECT_EQ(QELProxyPadRFC822Size(r.in), r.want) << r.in;
}

// Random texts from the token alphabet: whatever the grammar accepts must be
// written back byte for byte.
TEST(BodystructureTokens, AcceptedTextRoundTrips)
{
    std::mt19937 rng(20261218);
    const char alphabet[] = {'(', ')', ' ', '"', '\\', 'a', 'N', 'I', 'L', '7', '{', '}', '\r'};
    size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t n = 1 + rng() % 24;
        for (size_t i = 0; i < n; ++i)
            text += alphabet[rng() % sizeof alphabet];
        size_t position = 0;
        std::shared_ptr<BSToken> token;
        try {
            token = BSToken::Deserialize(reinterpret_cast<const unsigned char*>(text.data()),
                                         text.size(), &position, 40);
        } catch (...) {
            continue;
        }
        ++accepted;
        ASSERT_LE(position, text.size());
        unsigned char* buffer = nullptr;
        size_t length = 0, capacity = 0;
        token->Serialize(&buffer, &length, &capacity);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), text.substr(0, position))
            << text;
        std::free(buffer);
    }
    EXPECT_GT(accepted, 1000u);
}

TEST(BodystructureTokens, DepthLimit)
{
    for (int depth : {39, 40}) {
        const std::string text = Nested(depth, "A");
        size_t position = 0;
        auto parse = [&] {
            return BSToken::Deserialize(reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size(), &position, 40);
        };
        if (depth == 39)
            EXPECT_EQ(parse()->type, BSToken::kList);
        else
            EXPECT_ANY_THROW(parse());
    }
}

TEST(BodystructureTokens, ValueOperations)
{
    const unsigned char nil[] = "nIl";
    BSValue v(nil, 3, false);
    EXPECT_TRUE(v.IsNIL());
    EXPECT_FALSE(v.IsQuoted());
    const unsigned char quoted[] = "\"a\\\"b\"";
    BSValue q(quoted, 6, false);
    EXPECT_TRUE(q.IsQuoted());
    EXPECT_FALSE(q.IsNIL());
    EXPECT_EQ(q.DequoteValue(), "a\\\"b");
    const unsigned char one[] = "\"";
    EXPECT_FALSE(BSValue(one, 1, false).IsQuoted());
    auto* owned = static_cast<unsigned char*>(std::malloc(2));
    owned[0] = '4';
    owned[1] = '2';
    q.SetValue(owned, 2, true);
    EXPECT_EQ(q.GetValue(), "42");
    auto* again = static_cast<unsigned char*>(std::malloc(1));
    again[0] = '7';
    q.SetValue(again, 1, true); // frees the first owned bytes (the leak check sees it)
    EXPECT_EQ(q.GetValue(), "7");
}

TEST(BodystructureTokens, WriteBytesGrowth)
{
    unsigned char* buffer = nullptr;
    size_t length = 0, capacity = 0;
    const unsigned char data[600] = {};
    BSToken::WriteBytes(data, 10, &buffer, &length, &capacity);
    EXPECT_EQ(capacity, 10u + 0 + 512);
    BSToken::WriteBytes(data, 500, &buffer, &length, &capacity);
    EXPECT_EQ(capacity, 522u);
    BSToken::WriteBytes(data, 100, &buffer, &length, &capacity);
    EXPECT_EQ(capacity, 100u + 2 * 522 + 512);
    EXPECT_EQ(length, 610u);
    std::free(buffer);
}

// 100,000 sibling parts: parsed, padded and released without deep recursion
// and in linear time.
TEST(BodystructurePadding, LongChainOfParts)
{
    const std::string part = R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))";
    const std::string padded = R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4099 1))";
    std::string in = "(", want = "(";
    for (int i = 0; i < 100000; ++i) {
        in += part;
        want += padded;
    }
    in += " \"mixed\")";
    want += " \"mixed\")";
    const auto start = ThreadCPUTime();
    const PadResult r = Pad(in);
    const auto took = ThreadCPUTime() - start;
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.text, want);
    EXPECT_LT(took, kMostCPUTime);

    // A chain released on its own, not through a parent.
    size_t position = 1;
    auto chain = BSToken::Deserialize(reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                                      &position, 40);
    ASSERT_EQ(chain->type, BSToken::kList);
    EXPECT_NE(static_cast<BSList&>(*chain).next, nullptr);
    chain.reset();
}

} // namespace
