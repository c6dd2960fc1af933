// The recursive walks with visit flags and the steppable iterator.
#include "mail/walk/main_charset.h"
#include "mail/walk/part_iterator.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

QELError sCollect(QELMailPart* part, void* user)
{
    static_cast<Paths*>(user)->push_back(PartPath(part));
    return 0;
}

struct FlagCase {
    u32 flags;
    Paths expected;
};

const std::vector<FlagCase>& FlagCases()
{
    static const std::vector<FlagCase> cases = {
        {0, {"top", "0", "0.0", "0.1", "1", "2", "3", "4", "5", "6", "7", "8", "8.0"}},
        {1, {"top", "0", "0.0", "0.1", "1", "2", "4", "5", "6", "7", "8", "8.0"}},
        {2, {"top", "0", "3", "4", "8"}},
        {4, {"top", "0", "0.0", "0.1", "1", "2", "3", "5", "6", "7", "8", "8.0"}},
        {8, {"0.0", "0.1", "1", "2", "3", "4", "5", "6", "7", "8.0"}},
        {16, {"0.1", "1", "4", "8.0"}},
        {1 | 4 | 16, {"0.1", "1", "8.0"}},
        {2 | 4 | 8, {"3"}},
        {31, {}},
    };
    return cases;
}

class PartWalkTest : public MailTreeTest {
protected:
    Paths IteratorPaths(QELMailPartIter* iter)
    {
        Paths paths;
        QELMailPart* part = nullptr;
        QELError error;
        while ((error = QELMailPartIterNext(iter, &part)) == 0)
            paths.push_back(PartPath(part));
        EXPECT_EQ(error, kQELError_EndOfIteration);
        EXPECT_EQ(part, nullptr);
        return paths;
    }

    // A multipart nested `levels` deep: the leaf sits `levels` below the top.
    static std::string Nested(int levels)
    {
        std::string text = "From: a@example.com\r\n";
        for (int i = 0; i < levels; ++i)
            text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                    std::to_string(i) + "\r\n";
        text += "Content-Type: text/plain\r\n\r\ndeep\r\n";
        for (int i = levels - 1; i >= 0; --i)
            text += "--b" + std::to_string(i) + "--\r\n";
        return text;
    }
};

TEST_F(PartWalkTest, VisitorAndIteratorAgreeOnEveryFlag)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    for (const FlagCase& c : FlagCases()) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        Paths visited;
        EXPECT_EQ(QELMailVisitParts(top, c.flags, sCollect, &visited, 20), 0);
        EXPECT_EQ(visited, c.expected);

        QELMailPartIter* iter = nullptr;
        ASSERT_EQ(QELMailNewPartIter(top, c.flags, &iter), 0);
        EXPECT_EQ(IteratorPaths(iter), c.expected);
        // Once ended it stays ended; a rewind starts over.
        QELMailPart* part = reinterpret_cast<QELMailPart*>(1);
        EXPECT_EQ(QELMailPartIterNext(iter, &part), kQELError_EndOfIteration);
        EXPECT_EQ(part, nullptr);
        ASSERT_EQ(QELMailPartIterRewind(iter), 0);
        EXPECT_EQ(IteratorPaths(iter), c.expected);
        QELMailFreePartIter(iter);
    }
}

TEST_F(PartWalkTest, WalkProcedureErrorsEndTheWalk)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    int calls = 0;
    auto stopAtThird = [](QELMailPart*, void* user) -> QELError {
        return ++*static_cast<int*>(user) == 3 ? -1234 : 0;
    };
    EXPECT_EQ(QELMailIterateParts(QELMailPeekMessageTopPart(message.get()), stopAtThird, &calls, 20), -1234);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(QELMailIterateParts(nullptr, stopAtThird, &calls, 20), 0);
    EXPECT_EQ(QELMailIterateParts(QELMailPeekMessageTopPart(message.get()), stopAtThird, &calls, -1),
              kQELError_InternalError);
}

TEST_F(PartWalkTest, ProcedureMayRemoveThePartItIsGiven)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    struct State {
        Paths seen;
        std::vector<QELMailPart*> removed;
    } state;
    // Removes every leaf of the outer multipart, several of them in a row.
    auto removeLeaves = [](QELMailPart* part, void* user) -> QELError {
        auto* s = static_cast<State*>(user);
        s->seen.push_back(QELMailPeekPartSubtype(part));
        if (QELMailIsPartLeaf(part) && QELMailIsPartMultipartMixed(QELMailPeekPartParent(part))) {
            QELMailRemovePart(part);
            s->removed.push_back(part);
        }
        return 0;
    };
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailIterateParts(top, removeLeaves, &state, 20), 0);
    const Paths expected = {"mixed", "alternative", "plain", "html", "plain", "html", "pdf", "rfc822",
                            "ENRICHED", "notes-richtext", "rtf", "alternative", "plain"};
    EXPECT_EQ(state.seen, expected);
    EXPECT_EQ(state.removed.size(), 6u);
    EXPECT_EQ(QELMailGetPartMultipartCount(top), 3u);  // the two alternatives and the message
    for (QELMailPart* part : state.removed)
        QELMailFreePart(part);
    // What is left still writes and parses back to that structure.
    auto again = Build(Written(message.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(again.get())), 3u);
}

TEST_F(PartWalkTest, DepthBudgets)
{
    auto message = Build(Nested(30));
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    Paths paths;
    EXPECT_EQ(QELMailIterateParts(top, sCollect, &paths, 29), kQELError_InternalError);
    EXPECT_EQ(paths.size(), 30u);  // levels 0 to 29
    paths.clear();
    EXPECT_EQ(QELMailIterateParts(top, sCollect, &paths, 30), 0);
    EXPECT_EQ(paths.size(), 31u);

    // The iterator reaches level 29 and refuses to step into level 30.
    QELMailPartIter* iter = nullptr;
    ASSERT_EQ(QELMailNewPartIter(top, 0, &iter), 0);
    QELMailPart* part = nullptr;
    for (int level = 0; level < 30; ++level)
        ASSERT_EQ(QELMailPartIterNext(iter, &part), 0) << level;
    EXPECT_EQ(QELMailPartIterNext(iter, &part), kQELError_InternalError);
    QELMailFreePartIter(iter);

    auto shallower = Build(Nested(29));
    ASSERT_TRUE(shallower);
    ASSERT_EQ(QELMailNewPartIter(QELMailPeekMessageTopPart(shallower.get()), 0, &iter), 0);
    EXPECT_EQ(IteratorPaths(iter).size(), 30u);
    QELMailFreePartIter(iter);
}

TEST_F(PartWalkTest, IteratorOverAMultipartGivesItsChildrenOnly)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPartIter* iter = nullptr;
    ASSERT_EQ(QELMailNewPartIterFromMultipart(QELMailPeekMessageTopPart(message.get()), &iter), 0);
    EXPECT_EQ(QELMailPartIterIndex(iter), -1);
    QELMailPart* part = nullptr;
    for (i32 i = 0; i < 9; ++i) {
        ASSERT_EQ(QELMailPartIterNext(iter, &part), 0);
        EXPECT_EQ(PartPath(part), std::to_string(i));
        EXPECT_EQ(QELMailPartIterIndex(iter), i);
    }
    EXPECT_EQ(QELMailPartIterNext(iter, &part), kQELError_EndOfIteration);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(QELMailPartIterIndex(iter), -1);
    QELMailFreePartIter(iter);

    EXPECT_EQ(QELMailNewPartIterFromMultipart(PartAt(message.get(), "1"), &iter), kQELError_BadParameters);
    EXPECT_EQ(iter, nullptr);
    EXPECT_EQ(QELMailNewPartIter(nullptr, 0, &iter), kQELError_BadParameters);
    EXPECT_EQ(QELMailPartIterNext(nullptr, &part), kQELError_BadParameters);
    EXPECT_EQ(QELMailPartIterIndex(nullptr), -1);
    QELMailFreePartIter(nullptr);
}

TEST_F(PartWalkTest, RemovingChildrenOneAfterAnother)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPartIter* iter = nullptr;
    ASSERT_EQ(QELMailNewPartIterFromMultipart(top, &iter), 0);
    EXPECT_EQ(QELMailPartIterRemovePart(iter), kQELError_BadParameters);  // still at the multipart
    // Remove the first three in a row, keep one, remove the rest.
    Paths kept;
    QELMailPart* part = nullptr;
    int seen = 0;
    while (QELMailPartIterNext(iter, &part) == 0) {
        ++seen;
        if (seen == 4) {
            kept.push_back(QELMailPeekPartSubtype(part));
            continue;
        }
        ASSERT_EQ(QELMailPartIterRemovePart(iter), 0);
        QELMailFreePart(part);
    }
    EXPECT_EQ(seen, 9);
    EXPECT_EQ(kept, Paths{"pdf"});
    ASSERT_EQ(QELMailGetPartMultipartCount(top), 1u);
    EXPECT_STREQ(QELMailPeekPartSubtype(QELMailPeekPartMultipartSubPart(top, 0)), "pdf");
    QELMailFreePartIter(iter);
}

TEST_F(PartWalkTest, RemovingInADeepWalkSkipsOnlyTheRemovedSubtree)
{
    auto message = Build(kPartZoo);
    ASSERT_TRUE(message);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    // The first alternative (with its two children), the PDF and the last
    // leaf of the walk.
    const std::vector<QELMailPart*> doomed = {PartAt(message.get(), "0"), PartAt(message.get(), "3"),
                                              PartAt(message.get(), "8.0")};
    QELMailPartIter* iter = nullptr;
    ASSERT_EQ(QELMailNewPartIter(top, 0, &iter), 0);
    Paths order;
    QELMailPart* part = nullptr;
    while (QELMailPartIterNext(iter, &part) == 0) {
        order.push_back(std::string(QELMailPeekPartType(part)) + "/" + QELMailPeekPartSubtype(part));
        if (std::find(doomed.begin(), doomed.end(), part) != doomed.end()) {
            ASSERT_EQ(QELMailPartIterRemovePart(iter), 0);
            QELMailFreePart(part);
        }
    }
    const Paths expected = {"multipart/mixed", "multipart/alternative", "text/plain", "text/html",
                            "application/pdf", "message/rfc822", "TEXT/ENRICHED", "application/notes-richtext",
                            "text/rtf", "multipart/alternative", "text/plain"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(QELMailGetPartMultipartCount(top), 7u);
    EXPECT_EQ(QELMailGetPartMultipartCount(PartAt(message.get(), "6")), 0u);
    QELMailFreePartIter(iter);
    auto again = Build(Written(message.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(again.get())), 7u);
}

TEST_F(PartWalkTest, MainCharsetOfAMessage)
{
    struct Case {
        const char* first;
        const char* second;
        const char* selected;
    } cases[] = {
        {"iso-8859-1", "shift_jis", "shift-jis"},  // the last one wins, by its official name
        {"UTF-8", "iso-8859-1", "UTF-8"},          // UTF-8 stays once chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string text = std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n") +
                                 "--b\r\nContent-Type: text/plain; charset=\"" + c.first + "\"\r\n\r\none\r\n" +
                                 "--b\r\nContent-Type: text/plain; charset=\"" + c.second + "\"\r\n\r\ntwo\r\n" +
                                 "--b\r\nContent-Type: text/plain; charset=big5\r\n" +
                                 "Content-Disposition: attachment; filename=a.txt\r\n\r\nthree\r\n" +
                                 "--b\r\nContent-Type: image/png; charset=gb2312\r\n\r\nfour\r\n--b--\r\n";
        auto message = Build(text);
        ASSERT_TRUE(message);
        QELMailMainCharsetState state;
        ASSERT_EQ(QELMailIterateParts(QELMailPeekMessageTopPart(message.get()), sFindMainCharsetProc, &state, 40), 0);
        EXPECT_EQ(state.selectedCharset.value_or("(none)"), c.selected);
    }
}

} // namespace
