// The decode event handler on replayed event sequences, records built by
// hand: sections and their order, the charsets kept, the recipients' key
// set, and the caller's procedure answering first.
#include "mail/decrypt/decrypt_events.h"

#include "mail/annotate/mic_keys.h"
#include "mail/key_fixtures.h"
#include "mail/tree/mail_annotation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {
namespace {

class DecryptEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        run_.sdkContext = context_;
        run_.options = &options_;
        run_.result = &result_;
        run_.outputBudget = 1u << 20;
        ASSERT_EQ(sInitializeQELMailDecryptData(&run_, 'L', &data_, nullptr), 0);
    }
    void TearDown() override
    {
        sFreeDecryptData(&data_);
        if (run_.recipientKeySet != nullptr)
            QELFreeKeySet(run_.recipientKeySet);
        QELFreeContext(context_);
    }

    QELError Send(u32 type, QELEvent event = {})
    {
        event.type = type;
        event.context = context_;
        return sDecryptAndVerifyEventHandler(context_, &event, &data_);
    }

    // Gives the last section an output block of the crypto layer's.
    void GiveOutput(const std::string& text)
    {
        QELProxyMailDecryptSection* section = QELMailLastDecryptSection(&data_);
        ASSERT_NE(section, nullptr);
        section->output = static_cast<u8*>(QELNewData(QELGetDefaultMemoryMgr(), text.size()));
        ASSERT_NE(section->output, nullptr);
        memcpy(section->output, text.data(), text.size());
        section->outputLength = static_cast<u32>(text.size());
    }

    std::vector<std::string> Outputs() const
    {
        std::vector<std::string> outputs;
        for (u32 i = 0; i < data_.sectionCount; ++i)
            outputs.emplace_back(reinterpret_cast<const char*>(data_.sections[i]->output),
                                 data_.sections[i]->outputLength);
        return outputs;
    }

    QELContext* context_ = nullptr;
    QELMailDecryptAndVerifyOptions options_{};
    QELMailDecryptAndVerifyResult result_{};
    QELMailDecryptAndVerifyContext run_{};
    QELMailDecryptData data_{};
};

TEST_F(DecryptEvents, FinalKeepsSectionsWithOutputInOrder)
{
    for (const char* text : std::initializer_list<const char*>{"one", "", "two", nullptr, "three"}) {
        ASSERT_EQ(Send(kQELEvent_BeginLex), 0);
        if (text != nullptr && *text != '\0')
            GiveOutput(text);
        ASSERT_EQ(Send(kQELEvent_EndLex), 0);
    }
    EXPECT_EQ(data_.sectionCount, 10u);  // every EndLex opens one more
    EXPECT_EQ(Send(kQELEvent_Final), 0);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(data_.secured, 0);  // nothing encrypted or signed
    EXPECT_EQ(run_.outputBudget, (1u << 20) - 11);
}

TEST_F(DecryptEvents, AnalyzeSkipsAnOrphanSignatureAndArmorMarksAWholeMessage)
{
    QELEvent analyze{};
    analyze.data.analyzeData.sectionType = kQELSection_DetachedSignature;
    EXPECT_EQ(Send(kQELEvent_Analyze, analyze), kQELError_SkipSection);
    const u8 signedData[] = "signed";
    data_.signedData = signedData;
    data_.signedDataLength = 6;
    EXPECT_EQ(Send(kQELEvent_Analyze, analyze), 0);
    analyze.data.analyzeData.sectionType = kQELSection_Encrypted;
    data_.signedData = nullptr;
    EXPECT_EQ(Send(kQELEvent_Analyze, analyze), 0);

    QELEvent armor{};
    armor.data.armorHeaderData.name = "Version";
    armor.data.armorHeaderData.value = "QEL-EML";
    EXPECT_EQ(Send(kQELEvent_ArmorHeader, armor), 0);
    EXPECT_EQ(data_.format, u32{'L'});
    armor.data.armorHeaderData.name = "content";
    armor.data.armorHeaderData.value = "qel-eml";
    EXPECT_EQ(Send(kQELEvent_ArmorHeader, armor), 0);
    EXPECT_EQ(data_.format, u32{'E'});
}

TEST_F(DecryptEvents, CharsetComesFromSignatureOrDecryptionButNeverReplacesOne)
{
    QELEvent signature{};
    signature.data.signatureData.signingKeyID = {kQELKeyIDKind_OpenPGP, 0, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    signature.data.signatureData.charset = "ISO-8859-1";
    EXPECT_EQ(Send(kQELEvent_Signature, signature), 0);  // no section yet
    EXPECT_EQ(result_.isSigned, 0);
    EXPECT_EQ(result_.sawCrypto, 1);

    QELEvent decryption{};
    decryption.data.decryptionData.charset = "KOI8-R";
    ASSERT_EQ(Send(kQELEvent_BeginLex), 0);
    ASSERT_EQ(Send(kQELEvent_Signature, signature), 0);
    ASSERT_EQ(Send(kQELEvent_Decryption, decryption), 0);
    ASSERT_EQ(Send(kQELEvent_BeginLex), 0);
    ASSERT_EQ(Send(kQELEvent_Decryption, decryption), 0);
    signature.data.signatureData.charset = "UTF-8";
    ASSERT_EQ(Send(kQELEvent_Signature, signature), 0);

    ASSERT_EQ(data_.sectionCount, 2u);
    EXPECT_STREQ(data_.sections[0]->charset, "ISO-8859-1");
    EXPECT_STREQ(data_.sections[1]->charset, "KOI8-R");
    EXPECT_TRUE(QELMailIsAnnotationSigned(data_.sections[0]->annotation));
    EXPECT_TRUE(QELMailIsAnnotationEncrypted(data_.sections[1]->annotation));
    EXPECT_EQ(result_.isSigned, 1);
    EXPECT_EQ(result_.encrypted, 1);
}

TEST_F(DecryptEvents, ErrorClearsEncryptionAndCallerAnswerComesFirst)
{
    ASSERT_EQ(Send(kQELEvent_BeginLex), 0);
    ASSERT_EQ(Send(kQELEvent_Decryption), 0);
    GiveOutput("plaintext");
    ASSERT_EQ(Send(kQELEvent_Error), 0);
    EXPECT_FALSE(QELMailIsAnnotationEncrypted(data_.sections[0]->annotation));
    ASSERT_EQ(Send(kQELEvent_EndLex), 0);
    EXPECT_EQ(data_.secured, 0);  // the failed section does not count

    struct Seen {
        std::vector<u32> types;
    } seen;
    options_.userValue = &seen;
    options_.eventProc = [](QELContext*, QELEvent* event, void* user) -> QELError {
        static_cast<Seen*>(user)->types.push_back(event->type);
        return event->type == kQELEvent_BeginLex ? kQELError_UserAbort : 0;
    };
    const u32 before = data_.sectionCount;
    EXPECT_EQ(Send(kQELEvent_BeginLex), kQELError_UserAbort);
    EXPECT_EQ(data_.sectionCount, before);
    EXPECT_EQ(Send(kQELEvent_Passphrase), 0);
    EXPECT_EQ(seen.types, (std::vector<u32>{kQELEvent_BeginLex, kQELEvent_Passphrase}));
}

// The decrypting key's ID comes first; a subkey's ID gives its primary;
// IDs not in the database are passed over.
TEST_F(DecryptEvents, DecryptionBuildsTheRecipientKeySet)
{
    QELKeyDB* db = ImportArmored(context_, ReadOpenPGPFixture("alice.sec.asc") + ReadOpenPGPFixture("bob.pub.asc"));
    ASSERT_NE(db, nullptr);
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* alice = nullptr;
    QELKeyDBObj* aliceSub = nullptr;
    QELKeyDBObj* bob = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), 0);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &alice), 0);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &aliceSub), 0);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &bob), 0);
    QELFreeKeyIter(iter);
    QELKeyID ids[3]{};
    ids[0].kind = kQELKeyIDKind_OpenPGP;  // a hidden recipient
    ASSERT_EQ(QELGetKeyID(aliceSub, &ids[1]), 0);
    ASSERT_EQ(QELGetKeyID(bob, &ids[2]), 0);

    QELKeySet* lent = nullptr;
    ASSERT_EQ(QELNewOneKeySet(bob, &lent), 0);
    QELEvent recipients{};
    recipients.data.recipientsData.recipientSet = lent;
    ASSERT_EQ(Send(kQELEvent_Recipients, recipients), 0);
    QELFreeKeySet(lent);  // lent for the call only
    QELFreeKeyDB(db);     // the handler holds its own reference

    QELEvent decryption{};
    decryption.data.decryptionData.keyIDCount = 2;
    decryption.data.decryptionData.keyIDs = ids;
    ASSERT_EQ(Send(kQELEvent_BeginLex), 0);
    ASSERT_EQ(Send(kQELEvent_Decryption, decryption), 0);
    ASSERT_NE(run_.recipientKeySet, nullptr);
    u32 count = 0;
    ASSERT_EQ(QELCountKeys(run_.recipientKeySet, &count), 0);
    EXPECT_EQ(count, 1u);
    QELKeyIter* inSet = nullptr;
    QELKeyDBObj* first = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeySet(run_.recipientKeySet, &inSet), 0);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(inSet, kQELKeyDBObjType_Key, &first), 0);
    QELFreeKeyIter(inSet);
    EXPECT_EQ(first, QELPeekKeyDBObjKey(aliceSub));

    // A set once made is not added to.
    decryption.data.decryptionData.keyIDCount = 3;
    ASSERT_EQ(Send(kQELEvent_Decryption, decryption), 0);
    ASSERT_EQ(QELCountKeys(run_.recipientKeySet, &count), 0);
    EXPECT_EQ(count, 1u);
}

} // namespace
} // namespace qeltest
