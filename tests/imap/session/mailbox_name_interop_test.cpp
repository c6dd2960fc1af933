// Mailbox names as Dovecot's doveadm writes them in modified UTF-7, decoded
// back by the shadow: the result is the original upper-cased code point by
// code point (characters outside the Basic Multilingual Plane unchanged).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/unicode.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "support/external_tool.h"

using namespace QELProxy;

namespace {

std::string sUTF8(const std::vector<u32>& points, bool upper)
{
    std::string out;
    for (u32 cp : points) {
        if (upper && cp < 0x10000)
            cp = qelUnicodePointToUpper(cp);
        u8 bytes[8] = {};
        const u32 n = qelUnicodePointToUTF8(cp, bytes);
        out.append(reinterpret_cast<const char*>(bytes), n);
    }
    return out;
}

// Names from pools of ASCII (with "&"), Latin-1, Greek, CJK and characters
// outside the BMP, plus fixed ones.
std::vector<std::vector<u32>> sNames()
{
    const std::vector<std::vector<u32>> pools = {
        {'a', 'z', 'A', 'Q', '0', ' ', '&', '-', '.', '_', '+', ','},
        {0xC9, 0xE9, 0xDF, 0xFC, 0xD6, 0xE7, 0xFF},
        {0x3B1, 0x3B2, 0x3C9, 0x391, 0x3AC},
        {0x65E5, 0x672C, 0x4E2D, 0xAC00},
        {0x1F600, 0x10348, 0x20000},
    };
    std::vector<std::vector<u32>> names = {
        {'A', '&', 'B'}, {'&'}, {'&', '&', '-'}, {0xC9, 'l', 0xE9, 'm', 'e', 'n', 't', 's'},
    };
    std::mt19937 random(2026);
    for (int i = 0; i < 200; ++i) {
        std::vector<u32> name;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            const auto& pool = pools[random() % pools.size()];
            name.push_back(pool[random() % pool.size()]);
        }
        names.push_back(name);
    }
    return names;
}

TEST(MailboxNameInterop, DoveadmNamesDecodeToTheirUpperCase)
{
    QEL_REQUIRE_PROGRAMS("doveadm", "xargs");
    const std::vector<std::vector<u32>> names = sNames();
    std::string input;
    for (const auto& name : names)
        input += sUTF8(name, false) + '\0';
    std::string output;
    ASSERT_EQ(qeltest::RunTool("xargs -0 doveadm mailbox mutf7 --", input, output), 0);

    size_t at = 0;
    for (const auto& name : names) {
        const size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string encoded = output.substr(at, end - at);
        at = end + 1;
        SCOPED_TRACE(encoded);
        Buffer<unsigned char, MallocAllocator> decoded;
        IMAPMailbox::DecodeName(reinterpret_cast<const unsigned char*>(encoded.data()),
                                encoded.size(), decoded);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), decoded.size()),
                  sUTF8(name, true));
    }
    EXPECT_EQ(at, output.size());
}

} // namespace
