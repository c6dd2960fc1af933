// Tree edits: constructors, insertion with flattening, replacement with
// splicing, collapsing, the doomed sweep, leaf decoding and file names;
// caches after each edit, and failed edits under a failing allocator.
#include "mail/edit_fixture.h"
#include "mail/annotate/part_annotation.h"
#include "support/failing_allocator.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/tree_edits.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

constexpr char kMixed[] =
    "From: a@example.org\r\n"
    "Subject: edits\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "plain\r\n"
    "--alt\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html</p>\r\n"
    "--alt--\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "\r\n"
    "bytes\r\n"
    "--outer--\r\n";

class TreeEditsTest : public MailTreeTest {
protected:
    QELMailPart* Leaf(const std::string& text)
    {
        QELMailPart* part = nullptr;
        EXPECT_EQ(QELMailNewPartFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                         static_cast<u32>(text.size()), nullptr, 1, &part),
                  0);
        return part;
    }

    // A multipart/<subtype> holding text/plain leaves with the given bodies.
    QELMailPart* Multipart(const char* subtype, std::initializer_list<const char*> bodies)
    {
        QELMailPart* part = nullptr;
        EXPECT_EQ(QELMailNewMultipart(context_, subtype, nullptr, &part), 0);
        for (const char* body : bodies)
            EXPECT_EQ(QELMailAppendChildPart(part, Leaf(std::string("Content-Type: text/plain\r\n\r\n") + body), 0),
                      0);
        return part;
    }

    static QELError Annotate(QELMailPart* part)
    {
        QELMailAnnotationPtr annotation(QELMailNewAnnotation());
        return QELMailSetPartAnnotation(nullptr, part, annotation.get());
    }

    // Written form, view structure and tree structure agree.
    void ExpectWrittenMatchesTree(QELMailMessage* message, const std::string& expectedShape)
    {
        ExpectConsistent(message);
        EXPECT_EQ(TreeShape(message), expectedShape);
        EXPECT_EQ(ViewShape(context_, Written(message)), expectedShape);
    }
};

TEST_F(TreeEditsTest, NewMultipartHasAFreshTesserandBoundary)
{
    QELMailPart* first = nullptr;
    QELMailPart* second = nullptr;
    ASSERT_EQ(QELMailNewMultipart(context_, nullptr, nullptr, &first), 0);
    ASSERT_EQ(QELMailNewMultipart(context_, "alternative", nullptr, &second), 0);
    const std::regex boundary("QEL_Tesserand_[0-9A-F]{8}_[0-9A-F]{8}_[0-9A-F]{8}_[0-9A-F]{8}");
    const std::string written = WrittenPart(first);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(written, found, boundary)) << written;
    EXPECT_EQ(written, "Content-Type: multipart/mixed;\r\n\tboundary=\"" + found.str() + "\"\r\n\r\n\r\n--" +
                           found.str() + "--\r\n");
    EXPECT_STREQ(QELMailPeekPartSubtype(second), "alternative");
    EXPECT_EQ(WrittenPart(second).find(found.str()), std::string::npos);
    QELMailFreePart(second);
    EXPECT_EQ(QELMailNewMultipart(context_, "mixed\r\nX-Injected: 1", nullptr, &second), kQELError_BadParameters);
    EXPECT_EQ(second, nullptr);
    QELMailFreePart(first);
}

TEST_F(TreeEditsTest, FlattenedInsertionMovesTheChildrenAndTheAnnotation)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* inner = Multipart("mixed", {"one", "two", "three"});
    // The flattened multipart carries an annotation the target takes over.
    ASSERT_EQ(Annotate(inner), 0);
    ASSERT_EQ(QELMailInsertChildPart(top, 1, inner, 1), 0);
    QELMailInvalidatePartCache(top);  // the receiving multipart's caches are the caller's
    EXPECT_EQ(QELMailGetPartMultipartCount(top), 6u);
    for (u32 i = 1; i <= 3; ++i)
        EXPECT_STREQ(QELMailPeekPartType(QELMailPeekPartMultipartSubPart(top, i)), "text");
    EXPECT_NE(top->multipart.annotation, nullptr);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n1 text/plain\n1 text/plain\n"
                                            "1 text/plain\n1 multipart/alternative\n2 text/plain\n2 text/html\n"
                                            "1 application/octet-stream\n");
    EXPECT_NE(Written(message.get()).find("two\r\n--outer\r\n"), std::string::npos);

    // Without flattening, or into an alternative, the multipart itself goes in.
    QELMailPart* alternative = QELMailPeekPartMultipartSubPart(top, 4);
    ASSERT_EQ(QELMailInsertChildPart(alternative, 0, Multipart("mixed", {"x"}), 1), 0);
    EXPECT_EQ(QELMailGetPartMultipartCount(alternative), 3u);
    EXPECT_STREQ(QELMailPeekPartType(QELMailPeekPartMultipartSubPart(alternative, 0)), "multipart");

    // A part never goes below itself.
    EXPECT_EQ(QELMailInsertChildPart(alternative, 0, top, 0), kQELError_BadParameters);
    QELMailPart* leaf = Leaf("\r\nx");
    EXPECT_EQ(QELMailInsertChildPart(QELMailPeekPartMultipartSubPart(top, 0), 0, leaf, 0), kQELError_BadParameters);
    QELMailFreePart(leaf);
}

TEST_F(TreeEditsTest, ReplacementSplicesIntoMixedOnly)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    Written(message.get());  // a serialised form that the edit must drop

    QELMailPart* first = QELMailPeekPartMultipartSubPart(top, 0);
    u8 merged = 0;
    ASSERT_EQ(QELMailReplacePartWithPart(first, Multipart("mixed", {"a", "b"}), &merged), 0);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(QELMailPeekPartParent(first), nullptr);
    EXPECT_EQ(QELMailPeekPartMessage(first), nullptr);
    QELMailFreePart(first);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n1 text/plain\n"
                                            "1 multipart/alternative\n2 text/plain\n2 text/html\n"
                                            "1 application/octet-stream\n");
    const std::string written = Written(message.get());
    EXPECT_NE(written.find("a\r\n--outer\r\nContent-Type: text/plain\r\n\r\nb\r\n--outer\r\n"), std::string::npos)
        << written;

    // Inside an alternative the multipart itself takes the place.
    QELMailPart* alternative = QELMailPeekPartMultipartSubPart(top, 2);
    QELMailPart* plain = QELMailPeekPartMultipartSubPart(alternative, 0);
    ASSERT_EQ(QELMailReplacePartWithPart(plain, Multipart("mixed", {"c", "d"}), &merged), 0);
    EXPECT_EQ(merged, 0);
    QELMailFreePart(plain);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n1 text/plain\n"
                                            "1 multipart/alternative\n2 multipart/mixed\n3 text/plain\n"
                                            "3 text/plain\n2 text/html\n1 application/octet-stream\n");

    // A sibling replaces a part: it leaves its own place.
    QELMailPart* attachment = QELMailPeekPartMultipartSubPart(top, 3);
    QELMailPart* old = QELMailPeekPartMultipartSubPart(top, 0);
    ASSERT_EQ(QELMailReplacePartWithPart(old, attachment, nullptr), 0);
    QELMailFreePart(old);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 application/octet-stream\n1 text/plain\n"
                                            "1 multipart/alternative\n2 multipart/mixed\n3 text/plain\n"
                                            "3 text/plain\n2 text/html\n");

    // The top part: a mixed replacement is not spliced there.
    ASSERT_EQ(QELMailReplacePartWithPart(top, Multipart("mixed", {"e"}), &merged), 0);
    EXPECT_EQ(merged, 0);
    QELMailFreePart(top);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n");
    EXPECT_NE(Written(message.get()).find("Subject: edits\r\n"), std::string::npos);

    EXPECT_EQ(QELMailReplacePartWithPart(QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message.get()), 0),
                                         QELMailPeekMessageTopPart(message.get()), nullptr),
              kQELError_BadParameters);
}

TEST_F(TreeEditsTest, CollapsingAMultipartWithOneChild)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* alternative = QELMailPeekPartMultipartSubPart(top, 1);
    QELMailPart* kept = alternative;
    QELMailReplaceMultipartWithOnlyChild(&kept, 0);  // two children: left alone
    EXPECT_EQ(kept, alternative);

    QELMailDeletePart(QELMailPeekPartMultipartSubPart(alternative, 1));
    Written(message.get());
    ASSERT_EQ(Annotate(alternative), 0);
    QELMailReplaceMultipartWithOnlyChild(&kept, 0);
    ASSERT_NE(kept, alternative);
    EXPECT_STREQ(QELMailPeekPartSubtype(kept), "plain");
    EXPECT_NE(kept->leaf.sections.front()->annotation, nullptr);  // inherited
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n1 text/plain\n"
                                            "1 application/octet-stream\n");

    // The top part collapses without force.
    QELMailDeletePart(QELMailPeekPartMultipartSubPart(top, 2));
    QELMailDeletePart(QELMailPeekPartMultipartSubPart(top, 1));
    QELMailPart* collapsing = top;
    QELMailReplaceMultipartWithOnlyChild(&collapsing, 0);
    EXPECT_EQ(collapsing, QELMailPeekMessageTopPart(message.get()));
    ExpectWrittenMatchesTree(message.get(), "0 text/plain\n");
    EXPECT_NE(Written(message.get()).find("\r\n\r\nfirst"), std::string::npos);

    // A detached multipart only with force.
    QELMailPart* detached = Multipart("mixed", {"alone"});
    QELMailPart* handle = detached;
    QELMailReplaceMultipartWithOnlyChild(&handle, 0);
    EXPECT_EQ(handle, detached);
    QELMailReplaceMultipartWithOnlyChild(&handle, 1);
    EXPECT_STREQ(QELMailPeekPartType(handle), "text");
    EXPECT_EQ(QELMailPeekPartParent(handle), nullptr);
    QELMailFreePart(handle);
}

TEST_F(TreeEditsTest, DeletingChildrenTogether)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    Written(message.get()); // caches filled before the edit
    QELMailDeleteChildParts(top, {false, false}); // nothing marked: nothing changes
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n1 multipart/alternative\n"
                                            "2 text/plain\n2 text/html\n1 application/octet-stream\n");
    // The first and the last go; an entry missing from the list keeps its child.
    QELMailPart* alternative = QELMailPeekPartMultipartSubPart(top, 1);
    QELMailDeleteChildParts(top, {true, false, true});
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 1u);
    EXPECT_EQ(QELMailPeekPartMultipartSubPart(top, 0), alternative);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 multipart/alternative\n"
                                            "2 text/plain\n2 text/html\n");
    EXPECT_EQ(Written(message.get()).find("data.bin"), std::string::npos);
    QELMailDeleteChildParts(alternative, {false});
    QELMailDeleteChildParts(nullptr, {true});
    EXPECT_EQ(QELMailGetPartMultipartCount(alternative), 2u);
}

TEST_F(TreeEditsTest, DoomedSweepDeletesNestedDoomedParts)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* alternative = QELMailPeekPartMultipartSubPart(top, 1);
    ASSERT_EQ(QELMailDoomPart(alternative, 1), 0);
    ASSERT_EQ(QELMailDoomPart(QELMailPeekPartMultipartSubPart(alternative, 1), 1), 0);
    ASSERT_EQ(QELMailDoomPart(QELMailPeekPartMultipartSubPart(top, 2), 1), 0);
    EXPECT_EQ(QELMailIsPartDoomed(alternative), 1u);
    EXPECT_EQ(QELMailIsPartDoomed(nullptr), 0u);
    Written(message.get());
    ASSERT_EQ(QELMailDeleteDoomedParts(top), 0);
    ExpectWrittenMatchesTree(message.get(), "0 multipart/mixed\n1 text/plain\n");
    EXPECT_EQ(QELMailDoomPart(nullptr, 1), kQELError_BadParameters);
    EXPECT_EQ(QELMailDeleteDoomedParts(nullptr), kQELError_BadParameters);
}

TEST_F(TreeEditsTest, DecodingABase64TextLeaf)
{
    MailMessagePtr message = Build("Content-Type: text/plain; charset=utf-8\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n"
                                   "aGVsbG8gd29ybGQ=\r\n");
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailDecodeLeafPart(context_, top), 0);
    ASSERT_EQ(top->leaf.sections.size(), 1u);
    EXPECT_EQ(qelmail::Flat(top->leaf.sections.front()->data), "hello world");
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(top), "BINARY");
    EXPECT_NE(Written(message.get()).find("Content-Transfer-Encoding: BINARY\r\n\r\nhello world"), std::string::npos);
    EXPECT_EQ(QELMailDecodeLeafPart(context_, top), 0);  // nothing more to do
    MailMessagePtr mixed = Build(kMixed);
    EXPECT_EQ(QELMailDecodeLeafPart(context_, QELMailPeekMessageTopPart(mixed.get())), kQELError_BadParameters);
}

TEST_F(TreeEditsTest, FileNamesAndInlineParts)
{
    MailMessagePtr message = Build(kMixed);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* text = QELMailPeekPartMultipartSubPart(top, 0);
    const std::string before = WrittenPart(text);
    ASSERT_EQ(QELMailSetPartFileName(context_, text, "note.txt", nullptr, 0), 0);
    EXPECT_EQ(WrittenPart(text), before);  // not an attachment, nothing to rename

    QELMailPart* attachment = QELMailPeekPartMultipartSubPart(top, 2);
    ASSERT_EQ(QELMailSetPartFileName(context_, attachment, "r\xC3\xA9sum\xC3\xA9.bin", nullptr, 0), 0);
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(attachment), "r\xC3\xA9sum\xC3\xA9.bin");
    const std::string renamed = WrittenPart(attachment);
    EXPECT_NE(renamed.find("filename=\"=?utf-8?b?csOpc3Vtw6kuYmlu?=\""), std::string::npos) << renamed;

    // A name in RFC 2231 form stays in that form.
    MailMessagePtr extended = Build("Content-Type: application/pdf\r\n"
                                    "Content-Disposition: attachment; filename*=UTF-8''old.pdf\r\n\r\nx");
    QELMailPart* pdf = QELMailPeekMessageTopPart(extended.get());
    ASSERT_EQ(QELMailSetPartFileName(context_, pdf, "\xC3\xA4.pdf", "UTF-8", 0), 0);
    const std::string written = Written(extended.get());
    EXPECT_NE(written.find("filename*0*=UTF-8''%C3%A4%2E%70%64%66"), std::string::npos) << written;
    EXPECT_STREQ(QELMailPeekPartFilenameUTF8(pdf), "\xC3\xA4.pdf");

    ASSERT_EQ(QELMailMakePartInline(attachment), 0);
    EXPECT_EQ(QELMailGetPartIsAttachmentFlag(attachment), 0);
    EXPECT_EQ(QELMailPeekPartFilenameUTF8(attachment), nullptr);
    EXPECT_EQ(WrittenPart(attachment).find("name"), std::string::npos);
}

TEST_F(TreeEditsTest, EmbeddedMessagePartAroundAMessage)
{
    MailMessagePtr inner = Build("Subject: inner\r\n\r\nbody\r\n");
    static constexpr char kHeader[] = "Content-Type: message/rfc822\r\n";
    QELMailPart* part = nullptr;
    ASSERT_EQ(QELMailNewEmbeddedMessagePartFromMessage(context_, nullptr, reinterpret_cast<const u8*>(kHeader),
                                                       sizeof kHeader - 1, inner.get(), &part),
              0);
    EXPECT_EQ(QELMailGetPartKind(part), kQELMailPartEmbedded);
    EXPECT_EQ(WrittenPart(part), std::string(kHeader) + "\r\nSubject: inner\r\n\r\nbody\r\n");
    MailMessagePtr outer = Build(kMixed);
    ASSERT_EQ(QELMailAppendChildPart(QELMailPeekMessageTopPart(outer.get()), part, 0), 0);
    QELMailInvalidatePartCache(QELMailPeekMessageTopPart(outer.get()));
    EXPECT_EQ(ViewShape(context_, Written(outer.get())), TreeShape(outer.get()));
}

// Every allocation of an edit fails in turn: the edit reports -11999 and
// the message is written exactly as before, until enough memory lets it
// succeed. `edit` makes its inputs, arms the failure around the edit
// itself and cleans up after a failure.
template <class Edit>
void ExpectAllOrNothing(QELContext* context, Edit&& edit)
{
    bool failedOnce = false;
    for (long after = 1; after < 1000; ++after) {
        QELMailMessage* message = nullptr;
        ASSERT_EQ(QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(kMixed), sizeof kMixed - 1, nullptr,
                                            1, &message),
                  0);
        MailMessagePtr owned(message);
        const u8* data = nullptr;
        u32 length = 0;
        ASSERT_EQ(QELMailPeekMessageData(message, &data, &length), 0);
        const std::string before(reinterpret_cast<const char*>(data), length);
        const QELError error = edit(message, after);
        const bool failed = AllocationFailed();
        if (error == 0 && !failed) {
            EXPECT_TRUE(failedOnce);
            return;
        }
        if (error == 0)
            continue;  // the edit absorbed the failure
        failedOnce = true;
        EXPECT_EQ(error, kQELError_OutOfMemory) << after;
        ExpectConsistent(message);
        ASSERT_EQ(QELMailPeekMessageData(message, &data, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), before) << after;
    }
    ADD_FAILURE() << "the edit never succeeded";
}

TEST_F(TreeEditsTest, FailedSpliceOrFlattenLeavesTheTreeAsItWas)
{
    ExpectAllOrNothing(context_, [&](QELMailMessage* message, long after) {
        QELMailPart* replacement = Multipart("mixed", {"a", "b", "c"});
        QELMailPart* old = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message), 0);
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailReplacePartWithPart(old, replacement, nullptr);
        }
        QELMailFreePart(error ? replacement : old);
        return error;
    });
    ExpectAllOrNothing(context_, [&](QELMailMessage* message, long after) {
        QELMailPart* child = Multipart("mixed", {"a", "b"});
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailInsertChildPart(QELMailPeekMessageTopPart(message), 1, child, 1);
        }
        if (error)
            QELMailFreePart(child);
        return error;
    });
    // A plain replacement needs no memory at all.
    MailMessagePtr message = Build(kMixed);
    QELMailPart* leaf = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(message.get()), 0);
    QELMailPart* replacement = Leaf("Content-Type: text/plain\r\n\r\nnew body");
    {
        ScopedAllocationFailure failing(1);
        EXPECT_EQ(QELMailReplacePartWithPart(leaf, replacement, nullptr), 0);
    }
    QELMailFreePart(leaf);
    EXPECT_NE(Written(message.get()).find("new body"), std::string::npos);
}

} // namespace
