// Annotation records filled from decryption and signature events, with keys
// and clear-signed texts made by GnuPG (committed fixtures), including
// signatures that the crypto layer verifies.
#include "mail/annotate/annotation_events.h"
#include "mail/tree/mail_annotation.h"

#include "mail/key_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string IDText(const QELKeyID& id, u32 type)
{
    char text[129] = {};
    EXPECT_EQ(QELGetKeyIDString(&id, type, text, sizeof text), 0);
    return text;
}

QELKeyID IDOf(QELKeyDBObj* key)
{
    QELKeyID id{};
    EXPECT_EQ(QELGetKeyID(key, &id), 0);
    return id;
}

QELMailAnnotationPtr Record(u32 format = kQELMailSecurityFormat_OpenPGPMIME)
{
    QELMailAnnotationPtr a(QELMailNewAnnotation());
    a->securityFormat = format;
    return a;
}

TEST(AnnotationEvents, DecryptionEvent)
{
    QELKeyID ids[2] = {};
    ids[0].kind = ids[1].kind = kQELKeyIDKind_OpenPGP;
    ids[0].data[0] = 0xAA;
    ids[1].data[0] = 0xBB;
    QELEvent event{};
    event.type = kQELEvent_Decryption;
    event.data.decryptionData.cipherAlgorithm = kQELCipherAlgorithm_AES256;
    event.data.decryptionData.keyIDCount = 2;
    event.data.decryptionData.keyIDs = ids;

    QELMailAnnotationPtr a = Record();
    ASSERT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, &event, a.get()), 0);
    EXPECT_EQ(QELMailIsAnnotationEncrypted(a.get()), 1);
    EXPECT_EQ(QELMailGetAnnotationCipherAlgorithm(a.get()), u32(kQELCipherAlgorithm_AES256));
    EXPECT_EQ(QELMailGetAnnotationEncryptionKeyID(a.get()).data[0], 0xAA);

    event.data.decryptionData.keyIDCount = 0;  // conventional: no recipient
    ASSERT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, &event, a.get()), 0);
    EXPECT_EQ(QELMailGetAnnotationEncryptionKeyID(a.get()).kind, 0);

    QELMailAnnotationPtr unset = Record(0);
    EXPECT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, &event, unset.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsAnnotationEncrypted(unset.get()), 0);
    event.type = kQELEvent_Signature;
    EXPECT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, &event, a.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, nullptr, a.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetAnnotationFromDecryptEvent(nullptr, &event, nullptr), kQELError_BadParameters);
}

class SignatureEventTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        db_ = qeltest::ImportArmored(context_, qeltest::ReadOpenPGPFixture("signers.pub.asc"));
        if (db_ == nullptr)
            return;
        alice_ = qeltest::FingerprintOfUserID(db_, "Bob Builder <bob@other.org>");
        evil_ = qeltest::FingerprintOfUserID(db_, "Evil Alice <evilalice@example.com>");
    }
    static void TearDownTestSuite()
    {
        if (db_)
            QELFreeKeyDB(db_);
        if (context_)
            QELFreeContext(context_);
        db_ = nullptr;
        context_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(db_, nullptr); }

    static QELKeyDBObj* Key(const std::string& fingerprint) { return qeltest::FindKeyByFingerprint(db_, fingerprint); }

    static QELKeyDBObj* SubkeyOf(QELKeyDBObj* key)
    {
        QELKeySet* set = nullptr;
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* primary = nullptr;
        QELKeyDBObj* sub = nullptr;
        if (QELNewOneKeySet(key, &set) == 0 && QELNewKeyIterFromKeySet(set, &iter) == 0 &&
            QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &primary) == 0)
            QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &sub);
        QELFreeKeyIter(iter);
        QELFreeKeySet(set);
        return sub;
    }

    static QELEvent Event(QELKeyDBObj* signingKey, const QELKeyID& id)
    {
        QELEvent event{};
        event.type = kQELEvent_Signature;
        QELEventSignatureData& data = event.data.signatureData;
        data.signingKeyID = id;
        data.signingKey = signingKey;
        data.checked = 1;
        data.verified = 1;
        data.keyValidity = 3;
        data.creationTime = 1700000000;
        data.expirationPeriod = 86400;
        data.hashAlgorithm = kQELHashAlgorithm_SHA256;
        return event;
    }

    static inline QELContext* context_ = nullptr;
    static inline QELKeyDB* db_ = nullptr;
    static inline std::string alice_, evil_;
};

TEST_F(SignatureEventTest, UnknownKey)
{
    const QELKeyID id = IDOf(Key(evil_));
    // A record that held a verified signature before.
    QELMailAnnotationPtr a = Record();
    QELEvent known = Event(Key(evil_), id);
    ASSERT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &known, nullptr, a.get()), 0);
    ASSERT_EQ(QELMailIsAnnotationVerified(a.get()), 1);

    QELEvent event = Event(nullptr, id);
    event.data.signatureData.checked = 0;
    event.data.signatureData.verified = 0;
    ASSERT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &event, "alice@example.com", a.get()), 0);
    EXPECT_EQ(QELMailIsAnnotationSigned(a.get()), 1);
    EXPECT_EQ(QELMailIsAnnotationKnownKey(a.get()), 0);
    EXPECT_EQ(QELMailIsAnnotationMismatchedKey(a.get()), 1);
    EXPECT_EQ(QELMailIsAnnotationVerified(a.get()), 0);
    EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(a.get()), "Unknown Key");
    EXPECT_EQ(QELMailPeekAnnotationSigEmail(a.get()), nullptr);
    EXPECT_EQ(QELMailPeekAnnotationKeyIDString(a.get()), IDText(id, 1));
    EXPECT_EQ(QELMailPeekAnnotationFullKeyIDString(a.get()), IDText(id, 2));
    EXPECT_STREQ(QELMailPeekAnnotationQualifiedKeyIDString(a.get()), "");
}

TEST_F(SignatureEventTest, KnownKeyAndSenderTable)
{
    QELKeyDBObj* alice = Key(alice_);
    QELKeyDBObj* evil = Key(evil_);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(evil, nullptr);
    QELKeyDBObj* subkey = SubkeyOf(alice);
    ASSERT_NE(subkey, nullptr);
    const std::string qualified = IDText(IDOf(alice), 1) + ":" + IDText(IDOf(subkey), 1);
    struct Case {
        const char* name;
        QELKeyDBObj* signingKey;
        const char* sender;
        u8 mismatched;
        const char* signerName;
        const char* signerEmail;
        std::string qualifiedKeyID;
    } cases[] = {
        // GnuPG makes the newest user ID the primary one: Alice's comes first.
        {"exact on the primary user ID", alice, "Alice@Example.com", 0, "Alice Example <alice@example.com>",
         "alice@example.com", ""},
        {"exact on a later user ID", alice, "bob@other.org", 0, "Bob Builder <bob@other.org>", "bob@other.org", ""},
        {"subkey signed", subkey, "alice@example.com", 0, "Alice Example <alice@example.com>", "alice@example.com",
         qualified},
        {"look-alike key", evil, "alice@example.com", 1, "Evil Alice <evilalice@example.com>",
         "evilalice@example.com", ""},
        {"no sender: the primary user ID", alice, nullptr, 1, "Alice Example <alice@example.com>", nullptr, ""},
        {"nothing shared", alice, "carol@elsewhere.net", 1, "Alice Example <alice@example.com>", "bob@other.org",
         ""},
        {"partial: the best user ID's full name", alice, "robert@other.org", 1, "Bob Builder <bob@other.org>",
         "bob@other.org", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QELKeyID id = IDOf(c.signingKey);
        QELEvent event = Event(c.signingKey, id);
        QELMailAnnotationPtr a = Record();
        ASSERT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &event, c.sender, a.get()), 0);
        EXPECT_EQ(QELMailIsAnnotationSigned(a.get()), 1);
        EXPECT_EQ(QELMailIsAnnotationKnownKey(a.get()), 1);
        EXPECT_EQ(QELMailIsAnnotationMismatchedKey(a.get()), c.mismatched);
        EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(a.get()), c.signerName);
        if (c.signerEmail)
            EXPECT_STREQ(QELMailPeekAnnotationSigEmail(a.get()), c.signerEmail);
        else
            EXPECT_EQ(QELMailPeekAnnotationSigEmail(a.get()), nullptr);
        EXPECT_EQ(QELMailPeekAnnotationQualifiedKeyIDString(a.get()), c.qualifiedKeyID);
        EXPECT_EQ(QELMailPeekAnnotationKeyIDString(a.get()), IDText(id, 1));
        EXPECT_EQ(QELMailPeekAnnotationFullKeyIDString(a.get()), IDText(id, 2));
        EXPECT_EQ(QELMailGetAnnotationAlgorithm(a.get()), 22u);  // EdDSA
        EXPECT_EQ(QELMailGetAnnotationVersion(a.get()), 4u);
        EXPECT_EQ(QELMailIsAnnotationVerified(a.get()), 1);
        EXPECT_EQ(QELMailGetAnnotationCreationTime(a.get()), 1700000000u);
        EXPECT_EQ(QELMailGetAnnotationExpirationPeriod(a.get()), 86400u);
        EXPECT_EQ(QELMailGetAnnotationHashAlgorithm(a.get()), u32(kQELHashAlgorithm_SHA256));
        EXPECT_EQ(QELMailPeekAnnotationIssuerUTF8(a.get()), nullptr);
    }
}

TEST_F(SignatureEventTest, RefusedEvents)
{
    QELEvent event = Event(Key(alice_), IDOf(Key(alice_)));
    QELMailAnnotationPtr unset = Record(0);
    EXPECT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &event, nullptr, unset.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsAnnotationSigned(unset.get()), 0);
    QELMailAnnotationPtr a = Record();
    event.type = kQELEvent_Decryption;
    EXPECT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &event, nullptr, a.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, nullptr, nullptr, a.get()), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsAnnotationSigned(a.get()), 0);
}

// Signatures made by GnuPG and verified by the crypto layer, annotated from
// the layer's own signature events.
struct DecodeState {
    const char* sender;
    QELMailAnnotationPtr annotation;
    QELError error = 0;
    int signatures = 0;
};

QELError sOnEvent(QELContext* context, QELEvent* event, void* user)
{
    auto* state = static_cast<DecodeState*>(user);
    if (event->type == kQELEvent_Signature) {
        ++state->signatures;
        state->error = QELMailSetAnnotationFromSignatureEvent(context, event, state->sender, state->annotation.get());
    }
    return 0;
}

TEST_F(SignatureEventTest, SignaturesVerifiedByTheCryptoLayer)
{
    struct Case {
        const char* signedBy; // a clear-signed text of the fixtures
        const char* sender;
        u8 mismatched;
        bool bySubkey;
    } cases[] = {
        {"signed-by-alice.asc", "alice@example.com", 0, true},
        {"signed-by-evil.asc", "alice@example.com", 1, false},
        {"signed-by-alice.asc", "evilalice@example.com", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " in " + c.signedBy);
        const std::string signedText = qeltest::ReadOpenPGPFixture(c.signedBy);
        ASSERT_FALSE(signedText.empty());
        DecodeState state;
        state.sender = c.sender;
        state.annotation = Record();
        void* out = nullptr;
        u32 length = 0;
        const QELError error =
            QELDecode(context_, QELOInputBuffer(signedText.data(), static_cast<u32>(signedText.size())),
                      QELOKeyDBRef(db_), QELODataIsASCII(1), QELOEventHandler(sOnEvent, &state),
                      QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        QELFreeData(out);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(state.signatures, 1);
        ASSERT_EQ(state.error, 0);
        const QELMailAnnotation* a = state.annotation.get();
        EXPECT_EQ(QELMailIsAnnotationChecked(a), 1);
        EXPECT_EQ(QELMailIsAnnotationVerified(a), 1);
        EXPECT_EQ(QELMailIsAnnotationKnownKey(a), 1);
        EXPECT_EQ(QELMailIsAnnotationMismatchedKey(a), c.mismatched);
        EXPECT_EQ(std::string(QELMailPeekAnnotationQualifiedKeyIDString(a)).empty(), !c.bySubkey);
        EXPECT_NE(QELMailGetAnnotationCreationTime(a), 0u);
    }
}

} // namespace
