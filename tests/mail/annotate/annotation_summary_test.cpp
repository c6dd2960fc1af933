// The annotation summary (collecting, grouping, counting imperfect
// results, growing under a failing allocator), reading a part's result with
// inheritance, marking a result as signed by an unknown key, and clearing
// every result of a tree.
#include "mail/annotate/annotation_results.h"
#include "mail/annotate/annotation_status.h"
#include "mail/annotate/annotation_summary.h"
#include "mail/annotate/part_annotation.h"

#include "mail/annotate/annotation_records.h"
#include "mail/edit/tree_edits.h"
#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"
#include "mail/walk/part_visitor.h"
#include "support/failing_allocator.h"

#include "QELproxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qeltest {
namespace {

constexpr char kThreeParts[] =
    "From: a@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "one\r\n"
    "--b\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>two</p>\r\n"
    "--b\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
    "\r\n"
    "%PDF\r\n"
    "--b--\r\n";

struct SummaryDeleter {
    void operator()(QELMailAnnotationSummary* summary) const { QELMailFreeAnnotationSummary(summary); }
};
using SummaryPtr = std::unique_ptr<QELMailAnnotationSummary, SummaryDeleter>;

// Two good signatures of two unknown OpenPGP keys, as the signature events
// leave them: same name, same outcome.
QELMailAnnotationPtr UnknownSigner(u8 key, QELTime time)
{
    QELMailAnnotationPtr a = SignedResult("Unknown Key", key, time);
    a->knownKey = 0;
    a->mismatchedKey = 1;
    a->verified = 0;
    a->keyValidity = 0;
    return a;
}

class AnnotationSummaryTest : public MailTreeTest {
public:
    void Set(QELMailMessage* message, const std::string& path, const QELMailAnnotationPtr& annotation)
    {
        ASSERT_EQ(QELMailSetPartAnnotation(context_, PartAt(message, path), annotation.get()), 0) << path;
    }

protected:
    SummaryPtr Summarize(QELMailMessage* message)
    {
        QELMailAnnotationSummary* summary = reinterpret_cast<QELMailAnnotationSummary*>(1);
        EXPECT_EQ(QELMailSummarizeAnnotations(context_, message, &summary), 0);
        return SummaryPtr(summary);
    }

    // The groups through the public record, and each entry's part path.
    static std::string Groups(const QELMailAnnotationSummary* summary)
    {
        std::string groups;
        for (u32 i = 0; i < summary->count; ++i)
            groups += (i ? " " : "") + std::to_string(summary->entries[i].group);
        return groups;
    }
    static std::string Parts(const QELMailAnnotationSummary* summary)
    {
        std::string parts;
        for (u32 i = 0; i < summary->count; ++i)
            parts += (i ? " " : "") + PartPath(summary->entries[i].part);
        return parts;
    }
};

TEST_F(AnnotationSummaryTest, CollectsGroupsAndCountsTable)
{
    struct Case {
        const char* name;
        std::function<void(AnnotationSummaryTest&, QELMailMessage*)> annotate;
        const char* parts;
        const char* groups;
        u32 groupCount;
        u32 imperfect;
    } const cases[] = {
        {"two texts signed alike, an unprotected attachment",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             t.Set(m, "0", SignedResult("Alice"));
             t.Set(m, "1", SignedResult("Alice", 7, 1700000030));
             t.Set(m, "2", UnprotectedResult());
         },
         "0 1 2", "1 1 2", 2, 0},
        {"sections without a result, or with an unprotected one, count with the multipart's",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             t.Set(m, "top", SignedResult("Alice"));
             t.Set(m, "1", UnprotectedResult());
             t.Set(m, "2", EncryptedResult());
         },
         "0 1 2", "1 1 2", 2, 0},
        {"a multipart's own result alone adds nothing", [](AnnotationSummaryTest& t,
                                                          QELMailMessage* m) { t.Set(m, "top", SignedResult("A")); },
         "0 1 2", "1 1 1", 1, 0},
        {"the group of the last equal entry",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             t.Set(m, "0", SignedResult("Alice", 7, 1700000000));
             t.Set(m, "1", SignedResult("Alice", 7, 1700000200));  // 200 s from the first
             t.Set(m, "2", SignedResult("Alice", 7, 1700000100));  // 100 s from both
         },
         "0 1 2", "1 2 2", 2, 0},
        {"different unknown keys, 60 s apart",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             t.Set(m, "0", UnknownSigner(1, 1700000000));
             t.Set(m, "1", UnknownSigner(2, 1700000060));
         },
         "0 1", "1 2", 2, 2},
        {"one unknown key, 60 s apart",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             t.Set(m, "0", UnknownSigner(1, 1700000000));
             t.Set(m, "1", UnknownSigner(1, 1700000060));
         },
         "0 1", "1 1", 1, 2},
        {"bad and revoked are imperfect, unsigned is not",
         [](AnnotationSummaryTest& t, QELMailMessage* m) {
             QELMailAnnotationPtr bad = SignedResult("Alice");
             bad->verified = 0;
             QELMailAnnotationPtr revoked = SignedResult("Alice");
             revoked->keyRevoked = 1;
             t.Set(m, "0", bad);
             t.Set(m, "1", revoked);
             t.Set(m, "2", EncryptedResult());
         },
         "0 1 2", "1 2 3", 3, 2},
        {"nothing annotated", [](AnnotationSummaryTest&, QELMailMessage*) {}, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(kThreeParts);
        ASSERT_TRUE(message);
        c.annotate(*this, message.get());
        const SummaryPtr summary = Summarize(message.get());
        ASSERT_TRUE(summary);
        EXPECT_EQ(Parts(summary.get()), c.parts);
        EXPECT_EQ(Groups(summary.get()), c.groups);
        EXPECT_EQ(summary->groupCount, c.groupCount);
        EXPECT_EQ(summary->imperfectCount, c.imperfect);
        // Entries hold clones, never the tree's own records.
        for (u32 i = 0; i < summary->count; ++i) {
            EXPECT_NE(summary->entries[i].annotation, QELMailPeekPartAnnotation(summary->entries[i].part, 0));
            EXPECT_NE(summary->entries[i].annotation, QELMailPeekInheritedPartAnnotation(summary->entries[i].part));
        }
    }
}

TEST_F(AnnotationSummaryTest, SectionsEmbeddedMessagesAndEmptyTrees)
{
    // Each section of a leaf is an entry of its own.
    MailMessagePtr message = Build(kThreeParts);
    QELMailPart* leaf = PartAt(message.get(), "0");
    char more[] = "more";
    ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, leaf, reinterpret_cast<u8*>(more), 4, 0, nullptr, nullptr, 1), 0);
    leaf->leaf.sections[0]->annotation = SignedResult("Alice", 1);
    leaf->leaf.sections[1]->annotation = SignedResult("Bob", 2);
    SummaryPtr summary = Summarize(message.get());
    EXPECT_EQ(Parts(summary.get()), "0 0");
    EXPECT_EQ(Groups(summary.get()), "1 2");

    // An embedded message counts once, with its own result or the
    // multipart's; what it holds is not looked at.
    message = Build(kPartZoo);
    Set(message.get(), "top", EncryptedResult());
    QELMailPart* embedded = PartAt(message.get(), "4");
    QELMailPart* inner = QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(embedded));
    ASSERT_EQ(QELMailSetPartAnnotation(context_, inner, SignedResult("Inner").get()), 0);
    summary = Summarize(message.get());
    EXPECT_EQ(Parts(summary.get()), "0.0 0.1 1 2 3 4 5 6 7 8.0");
    EXPECT_EQ(Groups(summary.get()), "1 1 1 1 1 1 1 1 1 1");
    Set(message.get(), "4", SignedResult("Outer"));
    summary = Summarize(message.get());
    EXPECT_EQ(Groups(summary.get()), "1 1 1 1 1 2 1 1 1 1");

    // A multipart without children; a message without top part.
    QELMailPart* empty = nullptr;
    ASSERT_EQ(QELMailNewMultipart(context_, "mixed", SignedResult("A").get(), &empty), 0);
    QELMailMessage* made = nullptr;
    const char headers[] = "From: a@example.com\r\n\r\n";
    ASSERT_EQ(QELMailNewMessageWithRootPart(context_, reinterpret_cast<const u8*>(headers), sizeof headers - 1, empty,
                                            &made),
              0);
    message.reset(made);
    summary = Summarize(message.get());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 0u);
    EXPECT_EQ(summary->entries, nullptr);
    ASSERT_EQ(QELMailNewMessageWithRootPart(context_, reinterpret_cast<const u8*>(headers), sizeof headers - 1,
                                            nullptr, &made),
              0);
    message.reset(made);
    EXPECT_EQ(Summarize(message.get()), nullptr);

    QELMailAnnotationSummary* out = reinterpret_cast<QELMailAnnotationSummary*>(1);
    EXPECT_EQ(QELMailSummarizeAnnotations(context_, nullptr, &out), kQELError_BadParameters);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QELMailSummarizeAnnotations(context_, message.get(), nullptr), kQELError_BadParameters);
    QELMailFreeAnnotationSummary(nullptr);
    QELMailClearAnnotationSummaryParts(nullptr);
}

TEST_F(AnnotationSummaryTest, GrowsTenAtATimeAndFreesEverythingOnFailure)
{
    std::string text = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (int i = 0; i < 25; ++i)
        text += "--b\r\nContent-Type: text/plain\r\n\r\nbody " + std::to_string(i) + "\r\n";
    text += "--b--\r\n";
    MailMessagePtr message = Build(text);
    ASSERT_TRUE(message);
    for (u32 i = 0; i < 25; ++i) {
        QELMailAnnotationPtr a = SignedResult(i % 2 ? "Alice" : "Bob", static_cast<u8>(1 + i % 2));
        a->issuer = "CN=Issuer";  // strings the clones must copy
        a->signerEmail = "someone.with.a.long.address@example.com";
        Set(message.get(), std::to_string(i), a);
    }
    for (long after = 1;; ++after) {
        QELMailAnnotationSummary* summary = nullptr;
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailSummarizeAnnotations(context_, message.get(), &summary);
        }
        if (error == 0) {
            ASSERT_GT(after, 25);  // a clone each at least
            ASSERT_NE(summary, nullptr);
            EXPECT_EQ(summary->count, 25u);
            EXPECT_EQ(summary->groupCount, 2u);
            // The array has 30 slots, the last five empty (the sanitizer
            // build faults on a read past a smaller one).
            for (u32 i = 25; i < 30; ++i)
                EXPECT_EQ(summary->entries[i].annotation, nullptr);
            QELMailClearAnnotationSummaryParts(summary);
            for (u32 i = 0; i < summary->count; ++i)
                EXPECT_EQ(summary->entries[i].part, nullptr);
            QELMailFreeAnnotationSummary(summary);
            break;
        }
        EXPECT_EQ(error, kQELError_OutOfMemory) << after;
        EXPECT_EQ(summary, nullptr) << after;
        ASSERT_LT(after, 2000);
    }
}

TEST_F(AnnotationSummaryTest, PeekPartAnnotationWithAndWithoutInheritance)
{
    MailMessagePtr message = Build(kPartZoo);
    QELMailMessage* m = message.get();
    QELMailPart* leaf = PartAt(m, "0.0");
    QELMailPart* embedded = PartAt(m, "4");
    QELMailPart* inner = QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(embedded));
    QELMailAnnotationPtr top = SignedResult("Top");
    Set(m, "top", top);
    const QELMailAnnotation* topOwn = QELMailPeekPartMultipartAnnotationData(PartAt(m, "top"));

    EXPECT_EQ(QELMailPeekPartAnnotation(leaf, 0), nullptr);
    EXPECT_EQ(QELMailPeekPartAnnotation(leaf, 1), topOwn);  // past the alternative, which has none
    EXPECT_EQ(QELMailPeekPartAnnotation(embedded, 1), topOwn);
    EXPECT_EQ(QELMailPeekPartAnnotation(PartAt(m, "0"), 1), topOwn);
    EXPECT_EQ(QELMailPeekPartAnnotation(PartAt(m, "top"), 1), topOwn);
    // The top part of an embedded message stops at its embedded-message part.
    EXPECT_EQ(QELMailPeekPartAnnotation(inner, 1), nullptr);
    Set(m, "4", EncryptedResult());
    EXPECT_EQ(QELMailPeekPartAnnotation(inner, 1), nullptr);
    EXPECT_EQ(QELMailPeekPartAnnotation(embedded, 0), QELMailPeekEmbeddedMessagePartAnnotation(embedded));

    // A leaf: its first section that has a result.
    char more[] = "more";
    ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, leaf, reinterpret_cast<u8*>(more), 4, 0, nullptr, nullptr, 1), 0);
    leaf->leaf.sections[1]->annotation = EncryptedResult(3);
    EXPECT_EQ(QELMailPeekPartAnnotation(leaf, 0), leaf->leaf.sections[1]->annotation.get());
    leaf->leaf.sections[0]->annotation = EncryptedResult(4);
    EXPECT_EQ(QELMailPeekPartAnnotation(leaf, 1), leaf->leaf.sections[0]->annotation.get());
    EXPECT_EQ(QELMailPeekPartAnnotation(nullptr, 1), nullptr);
}

TEST_F(AnnotationSummaryTest, SetToUnknownKeyAndClearEveryResult)
{
    EXPECT_EQ(QELMailSetAnnotationToUnknownKey(nullptr), kQELError_BadParameters);
    QELMailAnnotationPtr a = SignedResult("Alice");
    a->issuer = "CN=Issuer";
    a->signerEmail = "alice@example.com";
    std::strcpy(a->keyIDString, "0x0707070707070707");
    a->encrypted = 1;
    ASSERT_EQ(QELMailSetAnnotationToUnknownKey(a.get()), 0);
    EXPECT_EQ(a->isSigned, 1);
    EXPECT_EQ(a->knownKey, 0);
    EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(a.get()), "Unknown Key");
    EXPECT_STREQ(QELMailPeekAnnotationIssuerUTF8(a.get()), "Unknown");
    EXPECT_EQ(QELMailPeekAnnotationSigEmail(a.get()), nullptr);
    EXPECT_STREQ(a->keyIDString, "");
    EXPECT_EQ(a->encrypted, 1);  // the encryption data stays
    EXPECT_EQ(QELMailGetSignatureStatusFlags(a.get()), 0x15u);  // good, unknown key

    MailMessagePtr message = Build(kPartZoo);
    QELMailMessage* m = message.get();
    QELMailPart* embedded = PartAt(m, "4");
    QELMailPart* inner = QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(embedded));
    for (const char* path : {"top", "0", "0.0", "3", "4"})
        Set(m, path, EncryptedResult());
    ASSERT_EQ(QELMailSetPartAnnotation(context_, inner, EncryptedResult().get()), 0);
    ASSERT_EQ(QELMailIterateParts(QELMailPeekMessageTopPart(m), QELMailClearAnnotationProc, nullptr, 30), 0);
    for (const char* path : {"top", "0", "0.0", "3", "4"})
        EXPECT_EQ(QELMailIsPartAnnotated(PartAt(m, path)), 0u) << path;
    EXPECT_EQ(QELMailIsPartAnnotated(inner), 1u);  // walks do not enter embedded messages
    QELMailPart unknownKind;
    EXPECT_EQ(QELMailClearAnnotationProc(&unknownKind, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailClearAnnotationProc(nullptr, nullptr), kQELError_BadParameters);
}

} // namespace
} // namespace qeltest
