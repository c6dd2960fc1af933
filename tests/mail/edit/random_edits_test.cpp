// Random sequences of edits on the corpus messages: after every edit the
// tree is consistent, its structure is the expected one, and the written
// message parses back through the views to that structure.
#include "mail/edit_fixture.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/edit/tree_edits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

void Collect(QELMailPart* part, std::vector<QELMailPart*>& out)
{
    out.push_back(part);
    for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
        Collect(QELMailPeekPartMultipartSubPart(part, i), out);
}

class RandomEditsTest : public MailTreeTest {
protected:
    QELMailPart* NewLeaf(int n)
    {
        const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\nadded leaf " + std::to_string(n) +
                                 " caf\xC3\xA9\r\n";
        QELMailPart* part = nullptr;
        EXPECT_EQ(QELMailNewPartFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                         static_cast<u32>(text.size()), nullptr, 1, &part),
                  0);
        return part;
    }

    QELMailPart* NewMixed(int n, int children)
    {
        QELMailPart* part = nullptr;
        EXPECT_EQ(QELMailNewMultipart(context_, "mixed", nullptr, &part), 0);
        for (int i = 0; i < children; ++i)
            EXPECT_EQ(QELMailAppendChildPart(part, NewLeaf(n * 10 + i), 0), 0);
        return part;
    }

    // One random edit, with the change of child counts it must make.
    void Edit(QELMailMessage* message, std::mt19937& random, int step)
    {
        std::vector<QELMailPart*> parts;
        Collect(QELMailPeekMessageTopPart(message), parts);
        std::vector<QELMailPart*> multiparts, others;
        for (QELMailPart* p : parts) {
            (QELMailGetPartKind(p) == kQELMailPartMultipart ? multiparts : others).push_back(p);
        }
        auto pick = [&](const std::vector<QELMailPart*>& from) {
            return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
        };
        const int what = std::uniform_int_distribution<int>(0, 6)(random);
        if (what == 0 && !multiparts.empty()) {
            QELMailPart* target = pick(multiparts);
            const u32 count = QELMailGetPartMultipartCount(target);
            const bool flatten = step % 2 == 0;
            QELMailPart* child = flatten ? NewMixed(step, 2) : NewLeaf(step);
            const u32 at = std::uniform_int_distribution<u32>(0, count)(random);
            ASSERT_EQ(QELMailInsertChildPart(target, at, child, flatten), 0);
            QELMailInvalidatePartCache(target);
            const bool flattened = flatten && qelmail::CaseEqual(QELMailPeekPartSubtype(target), "mixed");
            EXPECT_EQ(QELMailGetPartMultipartCount(target), count + (flattened ? 2 : 1));
        } else if (what == 1 && parts.size() > 1) {
            QELMailPart* old = parts[std::uniform_int_distribution<size_t>(1, parts.size() - 1)(random)];
            QELMailPart* parent = QELMailPeekPartParent(old);
            const u32 count = QELMailGetPartMultipartCount(parent);
            u8 merged = 0;
            ASSERT_EQ(QELMailReplacePartWithPart(old, NewMixed(step, 3), &merged), 0);
            QELMailFreePart(old);
            EXPECT_EQ(merged, qelmail::CaseEqual(QELMailPeekPartSubtype(parent), "mixed") ? 1 : 0);
            EXPECT_EQ(QELMailGetPartMultipartCount(parent), count + (merged ? 2 : 0));
        } else if (what == 2 && parts.size() > 1) {
            // A multipart keeps at least one child: MIME has no empty ones.
            QELMailPart* part = parts[std::uniform_int_distribution<size_t>(1, parts.size() - 1)(random)];
            QELMailPart* parent = QELMailPeekPartParent(part);
            if (QELMailGetPartMultipartCount(parent) < 2)
                return;
            const u32 count = QELMailGetPartMultipartCount(parent);
            QELMailDeletePart(part);
            EXPECT_EQ(QELMailGetPartMultipartCount(parent), count - 1);
        } else if (what == 3) {
            for (QELMailPart* p : multiparts) {
                if (QELMailGetPartMultipartCount(p) == 1) {
                    QELMailPart* handle = p;
                    QELMailReplaceMultipartWithOnlyChild(&handle, 0);
                    EXPECT_NE(handle, p);
                    break;
                }
            }
        } else if (what == 4 && parts.size() > 2) {
            // A doomed part with a doomed descendant, when there is one.
            QELMailPart* part = parts[std::uniform_int_distribution<size_t>(1, parts.size() - 1)(random)];
            if (QELMailGetPartMultipartCount(QELMailPeekPartParent(part)) < 2)
                return;
            QELMailDoomPart(part, 1);
            if (QELMailGetPartMultipartCount(part))
                QELMailDoomPart(QELMailPeekPartMultipartSubPart(part, 0), 1);
            ASSERT_EQ(QELMailDeleteDoomedParts(QELMailPeekMessageTopPart(message)), 0);
        } else if (what == 5) {
            for (QELMailPart* p : others) {
                if (QELMailIsTextLeafInt(p)) {  // type exactly "text"
                    ASSERT_EQ(QELMailDecodeLeafPart(context_, p), 0);
                }
            }
        } else {
            ASSERT_EQ(QELMailEncodeMessageForInternet(context_, message, 0, step % 3 == 0, 0), 0);
        }
    }
};

TEST_F(RandomEditsTest, EveryEditReadsBackThroughTheViews)
{
    std::mt19937 random(20110301);
    const std::filesystem::path corpus = std::filesystem::path(QEL_TEST_DATA_DIR) / "mime";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".eml")
            continue;
        const std::string text = CorpusText(entry.path().filename().string());
        QELMailMessage* built = nullptr;
        if (QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                      static_cast<u32>(text.size()), nullptr, 1, &built) != 0)
            continue;  // a message the tree refuses (a multipart without boundary)
        MailMessagePtr message(built);
        // The tree reads a digest's parts without Content-Type as text/plain
        // where the views see message/rfc822: such messages are left out.
        if (ViewShape(context_, text) != TreeShape(message.get()))
            continue;
        ++files;
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(entry.path().filename().string() + " step " + std::to_string(step));
            Edit(message.get(), random, step);
            if (HasFatalFailure())
                return;
            ExpectConsistent(message.get());
            const std::string written = Written(message.get());
            const std::string shape = TreeShape(message.get());
            ASSERT_EQ(ViewShape(context_, written), shape) << written;
            // Built again from what was written, it writes the same.
            MailMessagePtr again = Build(written);
            EXPECT_EQ(TreeShape(again.get()), shape);
        }
    }
    EXPECT_GT(files, 20);
}

} // namespace
