// The decrypt tests' fixture: the committed OpenPGP keys (alice with her
// secret key for decrypting, bob and carol public only), armored blocks
// made with them by the crypto layer, and one decrypt run over a message
// text.
#pragma once

#include "mail/decrypt/decrypt_message.h"

#include "mail/annotate/mic_keys.h"
#include "mail/codec/base64.h"
#include "mail/mail_tree_fixture.h"
#include "mail/process_runner.h"
#include "mail/process_step_seams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace qeltest {

struct DecryptOutcome {
    QELError error = 0;
    QELMailDecryptAndVerifyResult result{};
    std::string written;
    MailMessagePtr message;
};

class DecryptTest : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        alice_ = ImportSecretFixture(context_, "alice.sec.asc");
        bob_ = ImportArmored(context_, ReadOpenPGPFixture("bob.pub.asc"));
        carol_ = ImportArmored(context_, ReadOpenPGPFixture("carol.pub.asc"));
        ASSERT_TRUE(alice_ != nullptr && bob_ != nullptr && carol_ != nullptr);
    }
    void TearDown() override
    {
        QELFreeKeyDB(alice_);
        QELFreeKeyDB(bob_);
        QELFreeKeyDB(carol_);
        MailTreeTest::TearDown();
    }

    // `text` encrypted, armored, to the first key of each database.
    std::string EncryptTo(const std::string& text, std::initializer_list<QELKeyDB*> dbs)
    {
        // A set holds keys of one database: the keys are copied into one.
        QELKeyDB* db = nullptr;
        EXPECT_EQ(QELNewKeyDB(context_, &db), 0);
        QELKeySet* set = nullptr;
        for (QELKeyDB* source : dbs) {
            QELKeyDBObj* copy = nullptr;
            EXPECT_EQ(QELCopyKeyDBObj(FirstKeyOf(source), db, &copy), 0);
            EXPECT_EQ(set == nullptr ? QELNewOneKeySet(copy, &set) : QELAddKey(set, copy), 0);
        }
        std::string out = EncodeWith(context_, text, QELOEncryptToKeySet(set), QELOArmorOutput(1));
        QELFreeKeySet(set);
        QELFreeKeyDB(db);
        return out;
    }

    std::string ClearSigned(const std::string& text)
    {
        return EncodeWith(context_, text, QELOClearSign(1), QELOSignWithKey(FirstKeyOf(alice_), QELOLastOption));
    }

    static QELMailDecryptAndVerifyOptions Options(QELKeyDB* keys)
    {
        QELMailDecryptAndVerifyOptions options{};
        options.keyDB = keys;
        options.addDecryptedMarker = 1;
        options.skipSpoofDetection = 1;
        return options;
    }

    DecryptOutcome Decrypt(const std::string& text, QELMailDecryptAndVerifyOptions options,
                           QELKeySet** recipients = nullptr)
    {
        DecryptOutcome outcome;
        outcome.message = Build(text);
        if (!outcome.message)
            return outcome;
        outcome.error =
            QELMailDecryptAndVerifyMessage(context_, outcome.message.get(), &options, recipients, &outcome.result);
        outcome.written = Written(outcome.message.get());
        return outcome;
    }

    DecryptOutcome Decrypt(const std::string& text) { return Decrypt(text, Options(alice_)); }

    // The whole pipeline; its annotation step stands in as one that leaves
    // the decrypted message as it is.
    PipelineOutcome RunPipeline(const PipelineInput& input, QELContext* context = nullptr)
    {
        const ScopedProcessSteps steps({.annotate = [](QELContext*, QELMailMessage*, u32) { return QELError{0}; }});
        MailLibraryPipeline runner;
        return runner.Run(context != nullptr ? context : context_, input);
    }

    QELKeyDB* alice_ = nullptr;
    QELKeyDB* bob_ = nullptr;
    QELKeyDB* carol_ = nullptr;
};

// Key IDs as "0x" and 16 upper-case hex digits, the way gpg lists them.
inline std::vector<std::string> KeyIDTexts(const QELKeyID* ids, u32 count)
{
    std::vector<std::string> texts;
    for (u32 i = 0; i < count; ++i) {
        char text[128] = {};
        EXPECT_EQ(QELGetKeyIDString(&ids[i], 1, text, sizeof(text)), 0);
        std::string upper = text;
        for (size_t k = 2; k < upper.size(); ++k)
            upper[k] = static_cast<char>(toupper(static_cast<unsigned char>(upper[k])));
        texts.push_back(upper);
    }
    return texts;
}

inline std::string TextMessage(const std::string& body, const std::string& extraHeaders = "")
{
    return "From: Alice <alice@example.com>\r\nSubject: test\r\n" + extraHeaders +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

inline std::string MixedMessage(const std::string& first, const std::string& second)
{
    return "From: alice@example.com\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
           "--xx\r\nContent-Type: text/plain\r\n\r\n" +
           first + "\r\n--xx\r\nContent-Type: text/plain\r\n\r\n" + second + "\r\n--xx--\r\n";
}

// Bytes as a Base64 body, in lines of 76.
inline std::string Base64Body(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1,
                                  &text, &length),
              0);
    std::string out(text != nullptr ? text : "", length);
    free(text);
    return out;
}

} // namespace qeltest
