#include "mail/codec/base64.h"

#include "QELerrors.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string Encode(const std::string& bytes, bool lineBreaks)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()),
                                  static_cast<u32>(bytes.size()), lineBreaks, &text, &length),
              kQELError_NoErr);
    std::string result(text ? text : "", length);
    EXPECT_EQ(std::strlen(text), length);
    std::free(text);
    return result;
}

struct Decoded {
    QELError error;
    bool delivered;
    std::string bytes;
};

Decoded Decode(const std::string& text, bool partial)
{
    u8* bytes = nullptr;
    u32 length = 12345;
    const QELError err =
        (partial ? QELMailBase64DecodePartial : QELMailBase64Decode)(
            text.data(), static_cast<u32>(text.size()), &bytes, &length);
    Decoded result{err, bytes != nullptr, {}};
    if (bytes) {
        EXPECT_EQ(bytes[length], 0) << "output must be NUL-terminated";
        result.bytes.assign(reinterpret_cast<char*>(bytes), length);
        std::free(bytes);
    } else {
        EXPECT_EQ(length, 0u);
    }
    return result;
}

TEST(Base64, EncodesGroupsPaddingAndLines)
{
    struct Case {
        std::string in;
        bool lineBreaks;
        std::string out;
    } cases[] = {
        {"", false, ""},
        {"", true, ""},
        {"a", false, "YQ=="},
        {"ab", false, "YWI="},
        {"abc", false, "YWJj"},
        {std::string("\xff\xfe\x00", 3), false, "//4A"},
        {std::string(57, 'x'), true, std::string(76, ' ') + "\r\n"},
        {std::string(58, 'x'), true, std::string(76, ' ') + "\r\n" + "eA=="},
        {std::string(56, 'x'), true, std::string(76, ' ') + "\r\n"}, // tail fills the line
        {std::string(114, 'x'), true, std::string(76, ' ') + "\r\n" + std::string(76, ' ') + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string got = Encode(c.in, c.lineBreaks);
        ASSERT_EQ(got.size(), c.out.size()) << c.in.size() << " bytes";
        // Blanks in the expectation stand for "any alphabet character".
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.out[i] != ' ') {
                EXPECT_EQ(got[i], c.out[i]) << "at " << i << " of " << c.in.size() << " bytes";
            }
        }
    }
}

TEST(Base64, LengthFollowsTheFormula)
{
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 1000, 4096}) {
        const size_t chars = (n + 2) / 3 * 4;
        EXPECT_EQ(Encode(std::string(n, 'q'), true).size(), chars + 2 * (chars / 76)) << n;
        EXPECT_EQ(Encode(std::string(n, 'q'), false).size(), chars) << n;
    }
}

TEST(Base64, DecodesByTheRulesOfTheFormat)
{
    struct Case {
        const char* name;
        std::string text;
        QELError strict;
        QELError partial;
        std::string bytes; // what the partial decoder (and the strict one on success) gives
    } cases[] = {
        {"one byte", "YQ==", 0, 0, "a"},
        {"two bytes", "YWI=", 0, 0, "ab"},
        {"white space everywhere", " \tY W\r\nJ\vj\f\r\n  ", 0, 0, "abc"},
        {"empty", "", 0, 0, ""},
        {"only blanks", " \r\n\t", 0, 0, ""},
        {"third char is '=' at the end", "YQ=", kQELError_CorruptData, kQELError_CorruptData, "a"},
        {"one char", "Y", kQELError_CorruptData, kQELError_CorruptData, ""},
        {"two chars", "YWJjYQ", kQELError_CorruptData, kQELError_CorruptData, "abc"},
        {"three chars", "YWJjYWI", kQELError_CorruptData, kQELError_CorruptData, "abca"},
        {"text after the end is ignored", "YQ==YWJj", 0, 0, "a"},
        {"'=' in the third place ends", "YQ=xYWJj", 0, 0, "a"},
        {"'=' in the fourth place ends", "YWI=!!!!", 0, 0, "ab"},
        // Characters outside the alphabet count as 0xFF in the bit arithmetic.
        {"outside the alphabet", "!!!!", 0, 0, "\xff\xff\xff"},
        {"'=' first", "=AAA", 0, 0, std::string("\xfc\x00\x00", 3)},
        {"8-bit bytes", "\xc3\xa9" "AA", 0, 0, std::string("\xff\xf0\x00", 3)},
    };
    for (const Case& c : cases) {
        const Decoded strict = Decode(c.text, false);
        EXPECT_EQ(strict.error, c.strict) << c.name;
        if (c.strict == 0) {
            EXPECT_EQ(strict.bytes, c.bytes) << c.name;
        } else {
            EXPECT_FALSE(strict.delivered) << c.name;
        }
        const Decoded partial = Decode(c.text, true);
        EXPECT_EQ(partial.error, c.partial) << c.name;
        EXPECT_TRUE(partial.delivered) << c.name;
        EXPECT_EQ(partial.bytes, c.bytes) << c.name;
    }
}

TEST(Base64, RefusesMissingArguments)
{
    u8* bytes = nullptr;
    u32 length = 0;
    char* text = nullptr;
    EXPECT_EQ(QELMailBase64Decode(nullptr, 4, &bytes, &length), kQELError_BadParameters);
    EXPECT_EQ(QELMailBase64Decode("YQ==", 4, nullptr, &length), kQELError_BadParameters);
    EXPECT_EQ(QELMailBase64DecodePartial("YQ==", 4, &bytes, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailBase64Encode(nullptr, 3, 0, &text, &length), kQELError_BadParameters);
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>("abc"), 3, 0, nullptr, &length),
              kQELError_BadParameters);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(text, nullptr);
}

// The rules written out one character at a time, as a model for the
// table-driven decoder.
Decoded ModelDecode(const std::string& text, bool partial)
{
    auto value = [](unsigned char c) -> unsigned {
        const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(alphabet, c) : nullptr;
        return at ? static_cast<unsigned>(at - alphabet) : 0xFF;
    };
    auto isSpace = [](char c) { return c && std::strchr(" \t\r\n\v\f", c); };
    size_t i = 0;
    auto next = [&](char& c) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i == text.size())
            return false;
        c = text[i++];
        return true;
    };
    std::string out;
    auto truncated = [&]() {
        return partial ? Decoded{kQELError_CorruptData, true, out}
                       : Decoded{kQELError_CorruptData, false, ""};
    };
    for (;;) {
        char c1, c2, c3, c4;
        if (!next(c1))
            return {0, true, out};
        if (!next(c2) || !next(c3))
            return truncated();
        unsigned v1 = value(c1), v2 = value(c2), v3 = value(c3);
        out += static_cast<char>(((v1 << 2) | (v2 >> 4)) & 0xFF);
        if (!next(c4))
            return truncated();
        if (c3 == '=')
            return {0, true, out};
        out += static_cast<char>(((v2 << 4) | (v3 >> 2)) & 0xFF);
        if (c4 == '=')
            return {0, true, out};
        out += static_cast<char>(((v3 << 6) | value(c4)) & 0xFF);
    }
}

TEST(Base64, TableDecoderMatchesTheRulesOnHostileInput)
{
    std::mt19937 random(20240611);
    // Mostly alphabet so that long fast runs are broken by everything else.
    const std::string pool =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        "= \r\n\t\v\f!-.\x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text)
            c = random() % 8 ? pool[random() % 128] : pool[random() % pool.size()];
        for (bool partial : {false, true}) {
            const Decoded want = ModelDecode(text, partial);
            const Decoded got = Decode(text, partial);
            ASSERT_EQ(got.error, want.error) << text;
            ASSERT_EQ(got.delivered, want.delivered) << text;
            ASSERT_EQ(got.bytes, want.bytes) << text;
        }
    }
}

TEST(Base64, AgreesWithOpenSSL)
{
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const size_t n = round < 300 ? round : random() % 20000;
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());

        std::string evp(4 * ((n + 2) / 3) + 1, '\0');
        const int evpLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(evp.data()),
                                              reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(n));
        evp.resize(static_cast<size_t>(evpLength));
        ASSERT_EQ(Encode(bytes, false), evp) << n;

        // Our line-broken text decodes with OpenSSL once the CRLFs are gone,
        // and OpenSSL's text decodes with ours.
        std::string broken = Encode(bytes, true);
        std::string joined;
        for (char c : broken)
            if (c != '\r' && c != '\n')
                joined += c;
        ASSERT_EQ(joined, evp);
        std::string evpDecoded(joined.size() * 3 / 4 + 1, '\0');
        const int decodedLength =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(evpDecoded.data()),
                            reinterpret_cast<const unsigned char*>(joined.data()),
                            static_cast<int>(joined.size()));
        ASSERT_GE(decodedLength, static_cast<int>(n));
        // EVP_DecodeBlock counts the zero bytes that stand for the padding.
        ASSERT_EQ(evpDecoded.substr(0, n), bytes);

        const Decoded ours = Decode(broken, false);
        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(ours.bytes, bytes);
        ASSERT_EQ(Decode(evp, false).bytes, bytes);
    }
}

TEST(Base64, LargeInputRoundTrips)
{
    std::string bytes(3 * 1024 * 1024 + 1, '\0');
    std::mt19937 random(99);
    for (char& c : bytes)
        c = static_cast<char>(random());
    for (bool lineBreaks : {false, true}) {
        const Decoded back = Decode(Encode(bytes, lineBreaks), false);
        ASSERT_EQ(back.error, 0);
        ASSERT_TRUE(back.bytes == bytes);
    }
}

} // namespace
