#include <gtest/gtest.h>

#include <string>

#include "QELsdk.h"
#include "sdk/helpers.h"
#include "support/external_tool.h"

using sdktest::Bytes;
using sdktest::FromHex;
using sdktest::FromText;
using sdktest::ScopedContext;
using sdktest::ToHex;

namespace {

struct HMACDeleter {
    void operator()(QELHMACContext* hmac) const { QELFreeHMACContext(hmac); }
};
using HMACPtr = std::unique_ptr<QELHMACContext, HMACDeleter>;

HMACPtr NewHMAC(QELContext* context, u32 algorithm, const Bytes& key)
{
    QELHMACContext* hmac = nullptr;
    EXPECT_EQ(QELNewHMACContext(context, algorithm, key.data(), key.size(), &hmac), kQELError_NoErr);
    return HMACPtr(hmac);
}

std::string Finalize(QELHMACContext* hmac)
{
    u32 size = 0;
    EXPECT_EQ(QELGetHMACSize(hmac, &size), kQELError_NoErr);
    Bytes out(size);
    EXPECT_EQ(QELFinalizeHMAC(hmac, out.data()), kQELError_NoErr);
    return ToHex(out);
}

std::string Mac(QELHMACContext* hmac, const Bytes& data)
{
    EXPECT_EQ(QELContinueHMAC(hmac, data.data(), data.size()), kQELError_NoErr);
    return Finalize(hmac);
}

Bytes Repeat(u8 byte, size_t count) { return Bytes(count, byte); }

}  // namespace

// RFC 4231, test cases 1 to 7 (case 5 is truncated to 128 bits).
TEST(HMAC, RFC4231Vectors)
{
    ScopedContext context;
    Bytes key4;
    for (u8 i = 1; i <= 25; ++i)
        key4.push_back(i);
    const std::string longData =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    const struct {
        int number;
        Bytes key;
        Bytes data;
        const char* sha256;
        const char* sha512;
    } cases[] = {
        {1, Repeat(0x0b, 20), FromText("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {2, FromText("Jefe"), FromText("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {3, Repeat(0xaa, 20), Repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {4, key4, Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {5, Repeat(0x0c, 20), FromText("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6"},
        {6, Repeat(0xaa, 131), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {7, Repeat(0xaa, 131), FromText(longData),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        const struct {
            u32 algorithm;
            std::string expected;
        } kinds[] = {{kQELHashAlgorithm_SHA256, c.sha256}, {kQELHashAlgorithm_SHA512, c.sha512}};
        for (const auto& kind : kinds) {
            HMACPtr hmac = NewHMAC(context, kind.algorithm, c.key);
            ASSERT_TRUE(hmac);
            const std::string mac = Mac(hmac.get(), c.data);
            EXPECT_EQ(mac.substr(0, kind.expected.size()), kind.expected)
                << "case " << c.number << " hash " << kind.algorithm;
            // Reset restarts with the same key.
            EXPECT_EQ(QELResetHMAC(hmac.get()), kQELError_NoErr);
            EXPECT_EQ(Mac(hmac.get(), c.data), mac) << "case " << c.number << " after reset";
        }
    }
}

TEST(HMAC, FinalizeEndsTheMessageUntilReset)
{
    ScopedContext context;
    HMACPtr hmac = NewHMAC(context, kQELHashAlgorithm_SHA256, FromText("key"));
    const std::string first = Mac(hmac.get(), FromText("data"));
    Bytes out(32);
    EXPECT_EQ(QELContinueHMAC(hmac.get(), "more", 4), kQELError_BadParameters);
    EXPECT_EQ(QELFinalizeHMAC(hmac.get(), out.data()), kQELError_BadParameters);
    EXPECT_EQ(QELResetHMAC(hmac.get()), kQELError_NoErr);
    EXPECT_EQ(QELContinueHMAC(hmac.get(), "da", 2), kQELError_NoErr);
    EXPECT_EQ(QELContinueHMAC(hmac.get(), "ta", 2), kQELError_NoErr);
    EXPECT_EQ(Finalize(hmac.get()), first);
}

TEST(HMAC, SizesAndRefusals)
{
    ScopedContext context;
    const Bytes key = FromText("k");
    const struct {
        u32 algorithm;
        QELError expected;
        u32 size;
    } cases[] = {
        {kQELHashAlgorithm_SHA256, kQELError_NoErr, 32},
        {kQELHashAlgorithm_SHA512, kQELError_NoErr, 64},
        {1, kQELError_UnsupportedAlgorithm, 0},
        {3, kQELError_UnsupportedAlgorithm, 0},
    };
    for (const auto& c : cases) {
        QELHMACContext* hmac = nullptr;
        EXPECT_EQ(QELNewHMACContext(context, c.algorithm, key.data(), key.size(), &hmac), c.expected);
        if (hmac != nullptr) {
            u32 size = 0;
            EXPECT_EQ(QELGetHMACSize(hmac, &size), kQELError_NoErr);
            EXPECT_EQ(size, c.size);
        }
        EXPECT_EQ(QELFreeHMACContext(hmac), kQELError_NoErr);
    }
    QELHMACContext* hmac = nullptr;
    EXPECT_EQ(QELNewHMACContext(nullptr, 8, key.data(), 1, &hmac), kQELError_BadParameters);
    EXPECT_EQ(QELNewHMACContext(context, 8, nullptr, 1, &hmac), kQELError_BadParameters);
    EXPECT_EQ(QELNewHMACContext(context, 8, key.data(), 1, nullptr), kQELError_BadParameters);
    EXPECT_EQ(hmac, nullptr);
}

// The IMSP key derivation: HMAC-SHA-512 keyed with a 64-byte D over two
// 8-byte labels, with a reset in between.
TEST(HMACInterop, AgreesWithTheOpenSSLCommandAcrossAReset)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    ScopedContext context;
    Bytes d(64);
    ASSERT_EQ(QELContextGetRandomBytes(context, d.data(), 64), kQELError_NoErr);
    const Bytes labels[] = {FromText(std::string_view("K_I2R\0\0\0", 8)),
                            FromText(std::string_view("K_R2I\0\0\0", 8))};
    HMACPtr hmac = NewHMAC(context, kQELHashAlgorithm_SHA512, d);
    for (const Bytes& label : labels) {
        const auto expected = sdktest::RunOpenSSL(
            "dgst -sha512 -binary -mac HMAC -macopt hexkey:" + ToHex(d), label);
        ASSERT_TRUE(expected);
        EXPECT_EQ(Mac(hmac.get(), label), ToHex(*expected));
        EXPECT_EQ(QELResetHMAC(hmac.get()), kQELError_NoErr);
    }
}
