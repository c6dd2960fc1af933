// Annotation records: life cycle, merging, comparison, and annotations on
// parts of the mail tree.
#include "mail/tree/mail_annotation.h"
#include "mail/annotate/part_annotation.h"

#include "mail/annotate/annotation_records.h"
#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using qeltest::EncryptedResult;
using qeltest::SignedResult;

QELKeyID Id(u8 fill)
{
    return qeltest::TestKeyID(fill);
}

QELMailAnnotationPtr Encrypted(u8 fill)
{
    return EncryptedResult(fill);
}

QELMailAnnotationPtr Signed(const char* name)
{
    QELMailAnnotationPtr a = SignedResult(name);
    a->signerEmail = "signer@example.com";
    std::strcpy(a->keyIDString, "0x0102030405060708");
    return a;
}

TEST(MailAnnotation, NewCloneAndClear)
{
    QELMailAnnotationPtr fresh(QELMailNewAnnotation());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->securityFormat, 0u);
    EXPECT_EQ(QELMailPeekAnnotationSigUserIDNameUTF8(fresh.get()), nullptr);
    EXPECT_STREQ(QELMailPeekAnnotationKeyIDString(fresh.get()), "");

    QELMailAnnotationPtr source = Signed("Alice");
    source->issuer = "CN=Issuer";
    QELMailCloneAnnotationEncryptionData(Encrypted(5).get(), source.get());
    QELMailAnnotationPtr clone(QELMailCloneAnnotation(source.get()));
    ASSERT_TRUE(clone);
    EXPECT_EQ(QELMailCompareAnnotations(source.get(), clone.get(), 0), 1u);
    EXPECT_EQ(std::memcmp(&clone->encryptionKeyID, &source->encryptionKeyID, sizeof(QELKeyID)), 0);
    EXPECT_STREQ(QELMailPeekAnnotationKeyIDString(clone.get()), "0x0102030405060708");
    EXPECT_STREQ(QELMailPeekAnnotationIssuerUTF8(clone.get()), "CN=Issuer");
    // The strings are the clone's own.
    source.reset();
    EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(clone.get()), "Alice");
    EXPECT_STREQ(QELMailPeekAnnotationSigEmail(clone.get()), "signer@example.com");

    QELMailClearAnnotationSignatureData(clone.get());
    EXPECT_EQ(QELMailIsAnnotationSigned(clone.get()), 0);
    EXPECT_EQ(QELMailPeekAnnotationSigUserIDNameUTF8(clone.get()), nullptr);
    EXPECT_STREQ(QELMailPeekAnnotationKeyIDString(clone.get()), "");
    EXPECT_EQ(QELMailGetAnnotationSigningKeyID(clone.get()).kind, 0);
    EXPECT_EQ(QELMailIsAnnotationVerified(clone.get()), 1);  // not part of the clearing
    EXPECT_EQ(QELMailIsAnnotationEncrypted(clone.get()), 1);

    QELMailClearAnnotation(clone.get());
    EXPECT_EQ(QELMailIsAnnotationEncrypted(clone.get()), 0);
    EXPECT_EQ(QELMailGetAnnotationEncodingFormat(clone.get()), 0u);
    EXPECT_EQ(QELMailIsAnnotationVerified(clone.get()), 0);

    QELMailAnnotation* held = QELMailNewAnnotation();
    QELMailFreeAndNullifyAnnotation(&held);
    EXPECT_EQ(held, nullptr);
    QELMailFreeAndNullifyAnnotation(&held);
    QELMailFreeAndNullifyAnnotation(nullptr);
    EXPECT_EQ(QELMailCloneAnnotation(nullptr), nullptr);
}

TEST(MailAnnotation, AccessorsOfAMissingRecord)
{
    EXPECT_EQ(QELMailIsAnnotationEncrypted(nullptr), 0);
    EXPECT_EQ(QELMailGetAnnotationEncodingFormat(nullptr), 0u);
    EXPECT_EQ(QELMailGetAnnotationEncryptionKeyID(nullptr).kind, 0);
    EXPECT_EQ(QELMailPeekAnnotationFullKeyIDString(nullptr), nullptr);
    EXPECT_EQ(QELMailGetAnnotationCreationTime(nullptr), 0u);
    EXPECT_EQ(QELMailSetAnnotationEncodingFormat(nullptr, 'S'), nullptr);
    EXPECT_EQ(QELMailClearAnnotationEncrypted(nullptr), nullptr);
    QELMailAnnotationPtr a = Encrypted(1);
    EXPECT_EQ(QELMailSetAnnotationEncodingFormat(a.get(), 'S'), a.get());
    EXPECT_EQ(QELMailGetAnnotationEncodingFormat(a.get()), u32('S'));
    EXPECT_EQ(QELMailClearAnnotationEncrypted(a.get()), a.get());
    EXPECT_EQ(QELMailIsAnnotationEncrypted(a.get()), 0);
}

TEST(MailAnnotation, MergeTable)
{
    struct Case {
        const char* name;
        std::function<QELMailAnnotationPtr()> into;
        std::function<QELMailAnnotationPtr()> from;
        u32 merged;
        u8 encrypted;        // into afterwards
        u8 keyFill;          // first byte of into's encryption key ID
        const char* signer;  // into's signer name afterwards
    } cases[] = {
        {"encrypted into empty", [] { return QELMailAnnotationPtr(QELMailNewAnnotation()); },
         [] { return Encrypted(5); }, 1, 1, 5, nullptr},
        {"signed into signed", [] { return Signed("Into"); }, [] { return Signed("From"); }, 0, 0, 0, "Into"},
        {"encrypted into encrypted keeps its own", [] { return Encrypted(1); }, [] { return Encrypted(2); }, 1, 1, 1,
         nullptr},
        {"encrypted into signed", [] { return Signed("Into"); }, [] { return Encrypted(3); }, 1, 1, 3, "Into"},
        {"signed into encrypted", [] { return Encrypted(4); }, [] { return Signed("From"); }, 1, 1, 4, "From"},
        {"encrypted and signed into empty",
         [] { return QELMailAnnotationPtr(QELMailNewAnnotation()); },
         [] {
             QELMailAnnotationPtr a = Signed("Both");
             QELMailCloneAnnotationEncryptionData(Encrypted(6).get(), a.get());
             return a;
         },
         1, 1, 6, "Both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELMailAnnotationPtr into = c.into(), from = c.from();
        EXPECT_EQ(QELMailMergeAnnotation(into.get(), from.get()), c.merged);
        EXPECT_EQ(into->encrypted, c.encrypted);
        EXPECT_EQ(into->encryptionKeyID.data[0], c.keyFill);
        if (c.signer)
            EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(into.get()), c.signer);
        else
            EXPECT_EQ(QELMailPeekAnnotationSigUserIDNameUTF8(into.get()), nullptr);
    }
    QELMailAnnotationPtr a = Signed("A");
    EXPECT_EQ(QELMailMergeAnnotation(a.get(), nullptr), 0u);
    EXPECT_EQ(QELMailMergeAnnotation(nullptr, a.get()), 0u);
}

TEST(MailAnnotation, CompareTable)
{
    struct Case {
        const char* name;
        std::function<void(QELMailAnnotation*)> change;
        u32 tolerance;
        u32 equal;
    } cases[] = {
        {"same", [](QELMailAnnotation*) {}, 0, 1},
        {"120 s later within 120", [](QELMailAnnotation* a) { a->creationTime += 120; }, 120, 1},
        {"120 s later within 119", [](QELMailAnnotation* a) { a->creationTime += 120; }, 119, 0},
        {"120 s earlier within 120", [](QELMailAnnotation* a) { a->creationTime -= 120; }, 120, 1},
        {"120 s earlier within 119", [](QELMailAnnotation* a) { a->creationTime -= 120; }, 119, 0},
        {"mismatched key", [](QELMailAnnotation* a) { a->mismatchedKey = 1; }, 0, 0},
        {"known key", [](QELMailAnnotation* a) { a->knownKey = 0; }, 0, 0},
        {"algorithm", [](QELMailAnnotation* a) { a->algorithm = 1; }, 0, 0},
        {"hash", [](QELMailAnnotation* a) { a->hashAlgorithm = 10; }, 0, 0},
        {"verified", [](QELMailAnnotation* a) { a->verified = 0; }, 0, 0},
        {"revoked", [](QELMailAnnotation* a) { a->keyRevoked = 1; }, 0, 0},
        {"threshold", [](QELMailAnnotation* a) { a->keyMeetsValidityThreshold = 1; }, 0, 0},
        {"validity", [](QELMailAnnotation* a) { a->keyValidity = 2; }, 0, 0},
        {"expiration", [](QELMailAnnotation* a) { a->expirationPeriod = 60; }, 0, 0},
        {"encrypted", [](QELMailAnnotation* a) { a->encrypted = 1; }, 0, 0},
        {"format", [](QELMailAnnotation* a) { a->securityFormat = 'S'; }, 0, 0},
        {"signer name", [](QELMailAnnotation* a) { a->signerName = "Mallory"; }, 0, 0},
        {"signer name missing", [](QELMailAnnotation* a) { a->signerName.reset(); }, 0, 1},
        {"issuers differ", [](QELMailAnnotation* a) { a->issuer = "CN=Other"; }, 0, 0},
        {"one issuer only", [](QELMailAnnotation* a) { a->issuer.reset(); }, 0, 1},
        // Another signing key with the same name and outcome (two unknown
        // keys, say) is another signer.
        {"signing key ID", [](QELMailAnnotation* a) { a->signingKeyID = Id(9); }, 0, 0},
        {"signing key ID kind", [](QELMailAnnotation* a) { a->signingKeyID.kind = kQELKeyIDKind_X509IssuerSerial; },
         0, 0},
        // Not compared: key ID texts, signer e-mail, version, encryption key.
        {"key ID text", [](QELMailAnnotation* a) { std::strcpy(a->keyIDString, "0xFF"); }, 0, 1},
        {"signer e-mail", [](QELMailAnnotation* a) { a->signerEmail = "x@y.z"; }, 0, 1},
        {"version", [](QELMailAnnotation* a) { a->version = 5; }, 0, 1},
        {"encryption key", [](QELMailAnnotation* a) { a->encryptionKeyID = Id(3); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELMailAnnotationPtr a = Signed("Alice"), b = Signed("Alice");
        a->issuer = "CN=Issuer";
        b->issuer = "CN=Issuer";
        c.change(b.get());
        EXPECT_EQ(QELMailCompareAnnotations(a.get(), b.get(), c.tolerance), c.equal);
        EXPECT_EQ(QELMailCompareAnnotations(b.get(), a.get(), c.tolerance), c.equal);
    }
    // Unsigned records do not compare signature outcomes or signing keys.
    QELMailAnnotationPtr x = Encrypted(1), y = Encrypted(2);
    y->verified = 1;
    y->creationTime = 5;
    y->signingKeyID = Id(4);
    EXPECT_EQ(QELMailCompareAnnotations(x.get(), y.get(), 0), 1u);
    EXPECT_EQ(QELMailCompareAnnotations(x.get(), x.get(), 0), 1u);
    EXPECT_EQ(QELMailCompareAnnotations(x.get(), nullptr, 0), 0u);
}

class PartAnnotationTest : public MailTreeTest {};

TEST_F(PartAnnotationTest, SetClearAndPeekByKind)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* leaf = PartAt(message.get(), "1");
    QELMailPart* embedded = PartAt(message.get(), "4");
    QELMailPart* innerTop = QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(embedded));
    const char more[] = "more";
    ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, leaf, reinterpret_cast<u8*>(const_cast<char*>(more)), 4, 0,
                                            nullptr, nullptr, 1),
              0);
    ASSERT_EQ(leaf->leaf.sections.size(), 2u);
    const std::string before = Written(message.get());

    QELMailAnnotationPtr signedBy = Signed("Alice");
    ASSERT_EQ(QELMailSetPartAnnotation(context_, leaf, signedBy.get()), 0);
    EXPECT_EQ(QELMailIsPartAnnotated(leaf), 1u);
    for (const auto& section : leaf->leaf.sections) {
        ASSERT_TRUE(section->annotation);
        EXPECT_NE(section->annotation.get(), signedBy.get());
        EXPECT_EQ(QELMailCompareAnnotations(section->annotation.get(), signedBy.get(), 0), 1u);
    }
    EXPECT_EQ(QELMailSetPartAnnotation(context_, leaf, nullptr), kQELError_OutOfMemory);
    EXPECT_EQ(QELMailIsPartAnnotated(leaf), 0u);

    EXPECT_EQ(QELMailSetPartAnnotation(context_, top, nullptr), kQELError_OutOfMemory);
    EXPECT_EQ(QELMailIsPartAnnotated(top), 0u);
    EXPECT_EQ(QELMailPeekPartMultipartAnnotationData(top), nullptr);
    ASSERT_EQ(QELMailSetPartAnnotation(context_, top, signedBy.get()), 0);
    EXPECT_NE(QELMailPeekPartMultipartAnnotationData(top), nullptr);
    EXPECT_EQ(QELMailPeekEmbeddedMessagePartAnnotation(top), nullptr);

    QELMailAnnotationPtr encrypted = Encrypted(1);
    ASSERT_EQ(QELMailSetPartAnnotation(context_, embedded, encrypted.get()), 0);
    ASSERT_EQ(QELMailSetPartAnnotation(context_, innerTop, encrypted.get()), 0);
    ASSERT_EQ(QELMailSetPartAnnotation(context_, leaf, signedBy.get()), 0);
    EXPECT_EQ(QELMailIsAnnotationEncrypted(QELMailPeekEmbeddedMessagePartAnnotation(embedded)), 1);
    EXPECT_EQ(QELMailPeekPartMultipartAnnotationData(embedded), nullptr);

    // Not recursive: only the part's own.
    QELMailClearPartAnnotations(embedded, 0);
    EXPECT_EQ(QELMailIsPartAnnotated(embedded), 0u);
    EXPECT_EQ(QELMailIsPartAnnotated(innerTop), 1u);
    ASSERT_EQ(QELMailSetPartAnnotation(context_, embedded, encrypted.get()), 0);
    QELMailClearPartAnnotations(top, 0);
    EXPECT_EQ(QELMailIsPartAnnotated(top), 0u);
    EXPECT_EQ(QELMailIsPartAnnotated(leaf), 1u);
    // Recursive: through multiparts and into embedded messages.
    ASSERT_EQ(QELMailSetPartAnnotation(context_, top, signedBy.get()), 0);
    QELMailClearPartAnnotations(top, 1);
    for (QELMailPart* part : {top, leaf, embedded, innerTop})
        EXPECT_EQ(QELMailIsPartAnnotated(part), 0u) << PartPath(part);

    // Annotations are not part of the written message.
    EXPECT_EQ(Written(message.get()), before);
    EXPECT_EQ(QELMailSetPartAnnotation(context_, nullptr, signedBy.get()), kQELError_BadParameters);
    QELMailClearPartAnnotations(nullptr, 1);
    EXPECT_EQ(QELMailIsPartAnnotated(nullptr), 0u);
}

TEST_F(PartAnnotationTest, LeafWithoutSectionsTakesNothing)
{
    auto message = Build("Content-Type: text/plain\r\n\r\n");
    ASSERT_TRUE(message);
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    ASSERT_TRUE(leaf->leaf.sections.empty());
    QELMailAnnotationPtr a = Signed("A");
    EXPECT_EQ(QELMailSetPartAnnotation(context_, leaf, a.get()), 0);
    EXPECT_EQ(QELMailIsPartAnnotated(leaf), 0u);
}

} // namespace
