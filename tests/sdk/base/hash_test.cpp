#include <gtest/gtest.h>

#include <string>

#include "QELsdk.h"
#include "sdk/helpers.h"
#include "support/external_tool.h"

using sdktest::Bytes;
using sdktest::FromText;
using sdktest::ScopedContext;
using sdktest::ToHex;

namespace {

struct HashDeleter {
    void operator()(QELHashContext* hash) const { QELFreeHashContext(hash); }
};
using HashPtr = std::unique_ptr<QELHashContext, HashDeleter>;

HashPtr NewHash(QELContext* context, u32 algorithm)
{
    QELHashContext* hash = nullptr;
    EXPECT_EQ(QELNewHashContext(context, algorithm, &hash), kQELError_NoErr);
    return HashPtr(hash);
}

std::string Digest(QELHashContext* hash, const Bytes& data)
{
    EXPECT_EQ(QELContinueHash(hash, data.data(), data.size()), kQELError_NoErr);
    u32 size = 0;
    EXPECT_EQ(QELGetHashSize(hash, &size), kQELError_NoErr);
    Bytes out(size + 1, 0xEE);
    EXPECT_EQ(QELFinalizeHash(hash, out.data()), kQELError_NoErr);
    EXPECT_EQ(out[size], 0xEE);  // exactly the digest size is written
    out.resize(size);
    return ToHex(out);
}

}  // namespace

TEST(Hash, KnownAnswers)
{
    ScopedContext context;
    const struct {
        u32 algorithm;
        const char* input;
        const char* digest;
    } cases[] = {
        {kQELHashAlgorithm_SHA256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kQELHashAlgorithm_SHA256, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kQELHashAlgorithm_SHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {kQELHashAlgorithm_SHA512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {kQELHashAlgorithm_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kQELHashAlgorithm_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {kQELHashAlgorithm_SHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
         "8086072ba1e7cc2358baeca134c825a7"},
    };
    for (const auto& c : cases) {
        HashPtr hash = NewHash(context, c.algorithm);
        ASSERT_TRUE(hash);
        EXPECT_EQ(Digest(hash.get(), FromText(c.input)), c.digest) << c.algorithm << " " << c.input;
        // The context is reset by finalize and gives the same digest again.
        EXPECT_EQ(Digest(hash.get(), FromText(c.input)), c.digest) << c.algorithm << " again";
    }
}

TEST(Hash, PiecesEqualOneCall)
{
    ScopedContext context;
    const Bytes data = FromText("The quick brown fox jumps over the lazy dog, twice over.");
    for (const u32 algorithm : {kQELHashAlgorithm_SHA256, kQELHashAlgorithm_SHA512}) {
        HashPtr one = NewHash(context, algorithm);
        HashPtr three = NewHash(context, algorithm);
        const std::string whole = Digest(one.get(), data);
        EXPECT_EQ(QELContinueHash(three.get(), data.data(), 7), kQELError_NoErr);
        EXPECT_EQ(QELContinueHash(three.get(), data.data() + 7, 0), kQELError_NoErr);
        EXPECT_EQ(QELContinueHash(three.get(), data.data() + 7, 20), kQELError_NoErr);
        EXPECT_EQ(Digest(three.get(), Bytes(data.begin() + 27, data.end())), whole);
    }
}

TEST(Hash, SizesAndRefusals)
{
    ScopedContext context;
    const struct {
        u32 algorithm;
        QELError expected;
        u32 size;
    } cases[] = {
        {kQELHashAlgorithm_SHA256, kQELError_NoErr, 32},
        {kQELHashAlgorithm_SHA512, kQELError_NoErr, 64},
        {kQELHashAlgorithm_SHA1, kQELError_NoErr, 20},
        {1, kQELError_UnsupportedAlgorithm, 0},  // MD5
        {3, kQELError_UnsupportedAlgorithm, 0},  // RIPEMD-160
        {0, kQELError_UnsupportedAlgorithm, 0},
        {12, kQELError_UnsupportedAlgorithm, 0},
    };
    for (const auto& c : cases) {
        QELHashContext* hash = nullptr;
        EXPECT_EQ(QELNewHashContext(context, c.algorithm, &hash), c.expected) << c.algorithm;
        if (hash != nullptr) {
            u32 size = 0;
            EXPECT_EQ(QELGetHashSize(hash, &size), kQELError_NoErr);
            EXPECT_EQ(size, c.size);
        }
        EXPECT_EQ(QELFreeHashContext(hash), kQELError_NoErr);
    }
    QELHashContext* hash = nullptr;
    EXPECT_EQ(QELNewHashContext(nullptr, kQELHashAlgorithm_SHA256, &hash), kQELError_BadParameters);
    EXPECT_EQ(QELNewHashContext(context, kQELHashAlgorithm_SHA256, nullptr), kQELError_BadParameters);
    HashPtr live = NewHash(context, kQELHashAlgorithm_SHA256);
    EXPECT_EQ(QELContinueHash(live.get(), nullptr, 1), kQELError_BadParameters);
    EXPECT_EQ(QELContinueHash(nullptr, "x", 1), kQELError_BadParameters);
    EXPECT_EQ(QELFinalizeHash(live.get(), nullptr), kQELError_BadParameters);
}

TEST(Hash, OutlivesItsContext)
{
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), kQELError_NoErr);
    QELHashContext* hash = nullptr;
    ASSERT_EQ(QELNewHashContext(context, kQELHashAlgorithm_SHA256, &hash), kQELError_NoErr);
    EXPECT_EQ(QELFreeContext(context), kQELError_NoErr);
    EXPECT_EQ(Digest(hash, FromText("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(QELFreeHashContext(hash), kQELError_NoErr);
}

TEST(HashInterop, AgreesWithTheOpenSSLCommand)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    ScopedContext context;
    for (const size_t length : {size_t{1}, size_t{1000}, size_t{100000}}) {
        Bytes data(length);
        ASSERT_EQ(QELContextGetRandomBytes(context, data.data(), static_cast<u32>(length)),
                  kQELError_NoErr);
        const struct {
            u32 algorithm;
            const char* option;
        } kinds[] = {{kQELHashAlgorithm_SHA256, "-sha256"}, {kQELHashAlgorithm_SHA512, "-sha512"}};
        for (const auto& kind : kinds) {
            const auto expected = sdktest::RunOpenSSL(std::string("dgst -binary ") + kind.option, data);
            ASSERT_TRUE(expected) << kind.option;
            HashPtr hash = NewHash(context, kind.algorithm);
            EXPECT_EQ(Digest(hash.get(), data), ToHex(*expected)) << kind.option << " " << length;
        }
    }
}
