#include <gtest/gtest.h>

#include <string>

#include "QELsdk.h"
#include "sdk/helpers.h"
#include "support/external_tool.h"

using sdktest::Bytes;
using sdktest::FromHex;
using sdktest::ScopedContext;
using sdktest::ToHex;

namespace {

struct CFBDeleter {
    void operator()(QELCFBContext* cfb) const { QELFreeCFBContext(cfb); }
};
using CFBPtr = std::unique_ptr<QELCFBContext, CFBDeleter>;

CFBPtr NewCFB(QELContext* context, u32 algorithm, const Bytes& key, const Bytes& iv)
{
    QELSymmetricCipherContext* cipher = nullptr;
    EXPECT_EQ(QELNewSymmetricCipherContext(context, algorithm, &cipher), kQELError_NoErr);
    QELCFBContext* cfb = nullptr;
    EXPECT_EQ(QELNewCFBContext(cipher, 1, &cfb), kQELError_NoErr);
    EXPECT_EQ(QELInitCFB(cfb, key.data(), iv.data()), kQELError_NoErr);
    return CFBPtr(cfb);
}

// NIST SP 800-38A, F.3.13 and F.3.14: CFB128-AES256.
const Bytes kKey = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIV = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kCipher = FromHex(
    "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
    "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471");

Bytes Encrypt(QELContext* context, const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    CFBPtr cfb = NewCFB(context, kQELCipherAlgorithm_AES256, key, iv);
    Bytes out(plain.size());
    EXPECT_EQ(QELCFBEncrypt(cfb.get(), plain.data(), plain.size(), out.data()), kQELError_NoErr);
    return out;
}

Bytes Decrypt(QELContext* context, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    CFBPtr cfb = NewCFB(context, kQELCipherAlgorithm_AES256, key, iv);
    Bytes out(data.size());
    EXPECT_EQ(QELCFBDecrypt(cfb.get(), data.data(), data.size(), out.data()), kQELError_NoErr);
    return out;
}

Bytes RandomBytes(QELContext* context, size_t length)
{
    Bytes bytes(length);
    EXPECT_EQ(QELContextGetRandomBytes(context, bytes.data(), static_cast<u32>(length)), kQELError_NoErr);
    return bytes;
}

}  // namespace

TEST(CFB, NISTVectorsBothWays)
{
    ScopedContext context;
    EXPECT_EQ(ToHex(Encrypt(context, kKey, kIV, kPlain)), ToHex(kCipher));
    EXPECT_EQ(ToHex(Decrypt(context, kKey, kIV, kCipher)), ToHex(kPlain));
}

TEST(CFB, ByteAtATimeEqualsOneShot)
{
    ScopedContext context;
    for (const size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}}) {
        const Bytes plain = RandomBytes(context, length);
        const Bytes whole = Encrypt(context, kKey, kIV, plain);
        CFBPtr encrypt = NewCFB(context, kQELCipherAlgorithm_AES256, kKey, kIV);
        CFBPtr decrypt = NewCFB(context, kQELCipherAlgorithm_AES256, kKey, kIV);
        Bytes pieces(length);
        Bytes back(length);
        for (size_t i = 0; i < length; ++i) {
            ASSERT_EQ(QELCFBEncrypt(encrypt.get(), &plain[i], 1, &pieces[i]), kQELError_NoErr);
            ASSERT_EQ(QELCFBDecrypt(decrypt.get(), &pieces[i], 1, &back[i]), kQELError_NoErr);
        }
        EXPECT_EQ(pieces, whole) << length;
        EXPECT_EQ(back, plain) << length;
    }
}

TEST(CFB, InPlaceAndRestart)
{
    ScopedContext context;
    CFBPtr cfb = NewCFB(context, kQELCipherAlgorithm_AES256, kKey, kIV);
    Bytes data = kPlain;
    ASSERT_EQ(QELCFBEncrypt(cfb.get(), data.data(), data.size(), data.data()), kQELError_NoErr);
    EXPECT_EQ(data, kCipher);
    // A new init restarts the stream, and then the direction may change.
    ASSERT_EQ(QELInitCFB(cfb.get(), kKey.data(), kIV.data()), kQELError_NoErr);
    ASSERT_EQ(QELCFBDecrypt(cfb.get(), data.data(), data.size(), data.data()), kQELError_NoErr);
    EXPECT_EQ(data, kPlain);
    EXPECT_EQ(QELCFBEncrypt(cfb.get(), data.data(), 1, data.data()), kQELError_BadParameters);
}

TEST(CFB, OtherKeySizes)
{
    ScopedContext context;
    // NIST SP 800-38A F.3.13 / F.3.9 first blocks for AES-128 and AES-192.
    const struct {
        u32 algorithm;
        const char* key;
        const char* firstBlock;
    } cases[] = {
        {kQELCipherAlgorithm_AES128, "2b7e151628aed2a6abf7158809cf4f3c",
         "3b3fd92eb72dad20333449f8e83cfb4a"},
        {kQELCipherAlgorithm_AES192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "cdc80d6fddf18cab34c25909c99a4174"},
    };
    for (const auto& c : cases) {
        CFBPtr cfb = NewCFB(context, c.algorithm, FromHex(c.key), kIV);
        Bytes out(16);
        ASSERT_EQ(QELCFBEncrypt(cfb.get(), kPlain.data(), 16, out.data()), kQELError_NoErr);
        EXPECT_EQ(ToHex(out), c.firstBlock) << c.algorithm;
    }
}

TEST(CFB, Refusals)
{
    ScopedContext context;
    for (const u32 algorithm : {0u, 2u, 3u, 10u, 100u}) {
        QELSymmetricCipherContext* cipher = nullptr;
        EXPECT_EQ(QELNewSymmetricCipherContext(context, algorithm, &cipher),
                  kQELError_UnsupportedAlgorithm)
            << algorithm;
        EXPECT_EQ(cipher, nullptr);
    }
    QELSymmetricCipherContext* cipher = nullptr;
    ASSERT_EQ(QELNewSymmetricCipherContext(context, kQELCipherAlgorithm_AES256, &cipher), kQELError_NoErr);
    QELCFBContext* cfb = nullptr;
    for (const u32 interleave : {0u, 2u, 16u})
        EXPECT_EQ(QELNewCFBContext(cipher, interleave, &cfb), kQELError_BadParameters) << interleave;
    EXPECT_EQ(cfb, nullptr);
    ASSERT_EQ(QELNewCFBContext(cipher, 1, &cfb), kQELError_NoErr);
    // Owned by the CFB context now: neither a second owner nor a free.
    QELCFBContext* second = nullptr;
    EXPECT_EQ(QELNewCFBContext(cipher, 1, &second), kQELError_BadParameters);
    EXPECT_EQ(QELFreeSymmetricCipherContext(cipher), kQELError_BadParameters);
    Bytes out(16);
    EXPECT_EQ(QELCFBEncrypt(cfb, kPlain.data(), 16, out.data()), kQELError_BadParameters);  // no key yet
    EXPECT_EQ(QELInitCFB(cfb, nullptr, kIV.data()), kQELError_BadParameters);
    EXPECT_EQ(QELInitCFB(cfb, kKey.data(), kIV.data()), kQELError_NoErr);
    EXPECT_EQ(QELCFBEncrypt(cfb, nullptr, 16, out.data()), kQELError_BadParameters);
    EXPECT_EQ(QELCFBEncrypt(cfb, kPlain.data(), 0, nullptr), kQELError_NoErr);
    EXPECT_EQ(QELFreeCFBContext(cfb), kQELError_NoErr);
    EXPECT_EQ(QELFreeCFBContext(nullptr), kQELError_NoErr);

    // A cipher context never handed to a CFB context is freed on its own.
    ASSERT_EQ(QELNewSymmetricCipherContext(context, kQELCipherAlgorithm_AES128, &cipher), kQELError_NoErr);
    EXPECT_EQ(QELFreeSymmetricCipherContext(cipher), kQELError_NoErr);
    EXPECT_EQ(QELFreeSymmetricCipherContext(nullptr), kQELError_NoErr);
}

TEST(CFBInterop, AgreesWithOpenSSLEncBothWays)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    ScopedContext context;
    const Bytes key = RandomBytes(context, 32);
    const Bytes iv = RandomBytes(context, 16);
    const std::string keyArgs = " -K " + ToHex(key) + " -iv " + ToHex(iv) + " -nopad";
    for (const size_t length : {size_t{1}, size_t{31}, size_t{4096}}) {
        const Bytes plain = RandomBytes(context, length);
        const auto theirs = sdktest::RunOpenSSL("enc -aes-256-cfb -e" + keyArgs, plain);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(Encrypt(context, key, iv, plain), *theirs) << length;

        const Bytes ours = Encrypt(context, key, iv, plain);
        const auto back = sdktest::RunOpenSSL("enc -aes-256-cfb -d" + keyArgs, ours);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain) << length;

        // CFB-8 is a different mode: its output must not decrypt here.
        const auto cfb8 = sdktest::RunOpenSSL("enc -aes-256-cfb8 -e" + keyArgs, plain);
        ASSERT_TRUE(cfb8);
        if (length > 1) {
            EXPECT_NE(Decrypt(context, key, iv, *cfb8), plain) << length;
        }
    }
}
