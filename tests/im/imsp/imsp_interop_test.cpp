// IMSP against independent peers: keys made by GnuPG (passphrase-protected,
// Ed25519/Cv25519 and RSA-3072), what GnuPG reads of the key blocks and
// encryptions we send, and a Python/openssl recomputation of the keys, tags
// and Data messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/text/byte_order.h"
#include "support/external_tool.h"
#include "harness/gpg_keyring.h"
#include "im/im_fixture.h"
#include "im/imsp/imsp.h"

namespace {

using namespace imtest;

std::string Hex(const u8* bytes, size_t length)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Hex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
}

struct GpgUser {
    std::string fingerprint;
    std::string passphrase;
    std::string secret; // armored export with the secret parts, still protected
};

// Two users of one key kind ("ed25519" or "rsa3072"), made on first use by
// the tests of this program.
class GpgUsers {
public:
    static GpgUsers& Get()
    {
        static GpgUsers users;
        return users;
    }
    // Alice and Bob of that kind.
    GpgUser* Pair(const std::string& algorithm)
    {
        GpgUser* pair = algorithm == "ed25519" ? ed25519 : rsa;
        if (pair[0].fingerprint.empty() && keyring.Usable()) {
            Make(pair[0], ("Alice " + algorithm + " <alice@example.org>").c_str(), algorithm,
                 "alice " + algorithm + " pass");
            Make(pair[1], ("Bob " + algorithm + " <bob@example.org>").c_str(), algorithm,
                 "bob " + algorithm + " pass");
        }
        return pair;
    }
    qeltest::GpgKeyring keyring;

private:
    void Make(GpgUser& user, const char* uid, const std::string& algorithm, const std::string& passphrase)
    {
        user.passphrase = passphrase;
        user.fingerprint = keyring.MakeEncryptionKey(uid, algorithm, passphrase);
        if (!user.fingerprint.empty())
            user.secret = keyring.ExportSecret(user.fingerprint, passphrase);
    }
    GpgUser ed25519[2];
    GpgUser rsa[2];
};

// The passphrase event with a key whose secret parts GnuPG protected.
class IMSPPassphraseInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        GpgUser* users = GpgUsers::Get().Pair("rsa3072");
        ASSERT_FALSE(users[0].secret.empty());
        ASSERT_TRUE(initiator.LoadOwnKeys(users[0].secret));
        ASSERT_TRUE(responder.LoadOwnKeys(users[1].secret));
        passphrase = users[0].passphrase;
        ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
        ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
        ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    Exchange m;
    std::string passphrase;
};

TEST_F(IMSPPassphraseInterop, AnswersOfTheHost)
{
    const std::string right = passphrase;
    const struct {
        const char* what;
        std::string passphrase;
        QELError answer;
        bool decodes;
        QELError result; // when it does not decode: 0 means any failure
    } cases[] = {
        {"no passphrase", "", 0, false, 0},
        {"a wrong one", "wrong", 0, false, 0},
        {"refused", right, kQELError_UserAbort, false, kQELError_UserAbort},
        {"the right one", right, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        initiator.passphrase = c.passphrase;
        initiator.passphraseAnswer = c.answer;
        initiator.passphraseBlocks.clear();
        const size_t asked = initiator.host().Count(kQELProxyEvent_IMPassphrase);
        const QELError err = ReadRespond(initiator, m.respond);
        EXPECT_GT(initiator.host().Count(kQELProxyEvent_IMPassphrase), asked);
        if (c.decodes) {
            EXPECT_EQ(err, 0);
        } else if (c.result != 0) {
            EXPECT_EQ(err, c.result);
        } else {
            EXPECT_NE(err, 0);
        }
        // The library freed every passphrase the host handed out.
        // (Debug builds of the crypto layer assert on a block that is not live.)
        for (void* block : initiator.passphraseBlocks)
            EXPECT_DEBUG_DEATH(EXPECT_EQ(QELFreeData(block), kQELError_BadParameters), "not a block");
        LockedBuddy b(initiator);
        EXPECT_EQ(b->peerKey, c.decodes ? 1 : 0);
    }
}

// A whole exchange between GnuPG-made keys, read back by GnuPG.
class IMSPExchangeInterop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        GpgUser* users = GpgUsers::Get().Pair(GetParam());
        a = &users[0];
        b = &users[1];
        ASSERT_FALSE(a->secret.empty());
        ASSERT_FALSE(b->secret.empty());
        ASSERT_TRUE(initiator.LoadOwnKeys(a->secret));
        ASSERT_TRUE(responder.LoadOwnKeys(b->secret));
        initiator.passphrase = a->passphrase;
        responder.passphrase = b->passphrase;
    }

    int Gpg(const std::string& arguments, const std::string& input, std::string& output,
            const std::string& passphrase = "")
    {
        return GpgUsers::Get().keyring.Gpg(arguments, input, output, passphrase);
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    GpgUser* a = nullptr;
    GpgUser* b = nullptr;
    Exchange m;
};

TEST_P(IMSPExchangeInterop, GnuPGReadsWhatWeSend)
{
    const std::string first = "the first message";
    ASSERT_EQ(RunExchange(initiator, responder, first, &m), 0);
    EXPECT_EQ(m.firstReceived, first);
    std::string text;
    std::string data;
    ASSERT_EQ(MakeData(responder, "and back", data), 0);
    ASSERT_EQ(ReadData(initiator, data, text), 0);
    EXPECT_EQ(text, "and back");

    // Key blocks: public packets only, and importable.
    const std::string keyBlockI = m.initiate.substr(3);
    const u32 encryptedLength = QELEndianToUInt32(0, reinterpret_cast<const u8*>(m.respond.data()) + 1);
    const std::string encryptedR = m.respond.substr(5, encryptedLength);
    const std::string keyBlockR = m.respond.substr(5 + encryptedLength);
    qeltest::GpgKeyring fresh;
    ASSERT_TRUE(fresh.Usable());
    for (const std::string* block : {&keyBlockI, &keyBlockR}) {
        std::string packets;
        ASSERT_EQ(Gpg("--list-packets", *block, packets), 0);
        EXPECT_NE(packets.find(":public key packet:"), std::string::npos);
        EXPECT_NE(packets.find(":public sub key packet:"), std::string::npos);
        EXPECT_EQ(packets.find("secret"), std::string::npos);
        std::string imported;
        EXPECT_EQ(fresh.Gpg("--import", *block, imported), 0);
    }
    std::string listed;
    ASSERT_EQ(fresh.Gpg("--list-keys --with-colons", "", listed), 0);
    EXPECT_NE(listed.find(a->fingerprint), std::string::npos);
    EXPECT_NE(listed.find(b->fingerprint), std::string::npos);

    // E_R holds the responder nonce, E_I the initiator nonce and the first message.
    std::string nonceR;
    ASSERT_EQ(Gpg("--decrypt", encryptedR, nonceR, a->passphrase), 0);
    std::string plainI;
    const std::string encryptedI = m.finish.substr(1, m.finish.size() - 9);
    ASSERT_EQ(Gpg("--decrypt", encryptedI, plainI, b->passphrase), 0);
    LockedBuddy buddy(initiator);
    ASSERT_EQ(nonceR.size(), 64u);
    EXPECT_EQ(nonceR, std::string(reinterpret_cast<char*>(buddy->responderNonce), 64));
    ASSERT_EQ(plainI.size(), 64 + first.size());
    EXPECT_EQ(plainI.substr(0, 64), std::string(reinterpret_cast<char*>(buddy->initiatorNonce), 64));
    EXPECT_EQ(plainI.substr(64), first);
}

INSTANTIATE_TEST_SUITE_P(Keys, IMSPExchangeInterop, ::testing::Values("ed25519", "rsa3072"));

// Recomputes the derivation, the Finish tag and a Data message.
const char kOracle[] = R"(
import hashlib, hmac, subprocess, sys
lines = [bytes.fromhex(l.strip()) for l in sys.stdin if l.strip()]
nonce_i, nonce_r, block_i, block_r, enc_i, iv, plain = lines
d = hashlib.sha512(nonce_i + nonce_r + block_i + block_r).digest()
k_i2r = hmac.new(d, b"IMSP-I2R", hashlib.sha512).digest()
k_r2i = hmac.new(d, b"IMSP-R2I", hashlib.sha512).digest()
def tag(key, counter, data):
    return hmac.new(key[:32], counter.to_bytes(8, "big") + data, hashlib.sha256).digest()[:8]
finish_tag = tag(k_i2r, 0, enc_i)
cipher = subprocess.run(["openssl", "enc", "-aes-256-cfb", "-K", k_i2r[32:].hex(), "-iv", iv.hex()],
                        input=plain, capture_output=True, check=True).stdout
data = b"\x03" + iv + cipher + tag(k_i2r, 1, iv + cipher)
for value in (k_i2r, k_r2i, finish_tag, data):
    print(value.hex())
)";

TEST(IMSPOracleInterop, PythonAndOpenSSLAgreeByteForByte)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython, "openssl");
    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    ASSERT_TRUE(initiator.LoadOwnKeys(ReadKeyFixture("alice.sec.asc")));
    ASSERT_TRUE(responder.LoadOwnKeys(ReadKeyFixture("bob.sec.asc")));
    Exchange m;
    ASSERT_EQ(RunExchange(initiator, responder, "hello", &m), 0);
    const std::string plain = "a protected line of chat";
    std::string data;
    ASSERT_EQ(MakeData(initiator, plain, data), 0);

    std::string input;
    std::string keyI2R;
    std::string keyR2I;
    {
        LockedBuddy b(responder);
        for (const auto& [bytes, length] :
             {std::pair<const u8*, size_t>{b->initiatorNonce, 64}, {b->responderNonce, 64},
              {b->initiatorKeyBlock, b->initiatorKeyBlockLength},
              {b->responderKeyBlock, b->responderKeyBlockLength}})
            input += Hex(bytes, length) + "\n";
        keyI2R = Hex(b->keyI2R, 64);
        keyR2I = Hex(b->keyR2I, 64);
    }
    input += Hex(m.finish.substr(1, m.finish.size() - 9)) + "\n";
    input += Hex(data.substr(1, 16)) + "\n" + Hex(plain) + "\n";
    std::string output;
    ASSERT_EQ(qeltest::RunPython(kOracle, input, output), 0) << output;
    char k1[129], k2[129], tag[17], message[512];
    ASSERT_EQ(std::sscanf(output.c_str(), "%128s %128s %16s %511s", k1, k2, tag, message), 4) << output;
    EXPECT_EQ(keyI2R, k1);
    EXPECT_EQ(keyR2I, k2);
    EXPECT_EQ(Hex(m.finish.substr(m.finish.size() - 8)), tag);
    EXPECT_EQ(Hex(data), message);
}

} // namespace
