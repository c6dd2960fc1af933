#include "core/buffers/regex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

namespace {

// A compiled pattern of explicit length, freed at scope end.
class Pattern {
public:
    Pattern(std::string text, u32 flags = kQELReg_Extended) : mText(std::move(text))
    {
        mRegex.endp = mText.data() + mText.size();
        mResult = QELRegComp(&mRegex, mText.data(), flags | kQELReg_PEnd);
    }
    ~Pattern() { QELRegFree(&mRegex); }
    QELError result() const { return mResult; }
    const QELRegEx* get() const { return &mRegex; }

    // Matches inside [start, end) of `subject`; pairs for every group.
    QELError Match(const std::string& subject, std::vector<QELRegMatch>& pairs, i64 start = 0,
                   i64 end = -1, u32 eflags = 0) const
    {
        pairs.assign(mRegex.nsub + 1, QELRegMatch{-7, -7});
        pairs[0] = {start, end < 0 ? static_cast<i64>(subject.size()) : end};
        return QELRegExec(&mRegex, subject.data(), static_cast<u32>(pairs.size()), pairs.data(),
                          eflags | kQELReg_StartEnd);
    }

private:
    std::string mText;
    QELRegEx mRegex{};
    QELError mResult;
};

using Pairs = std::vector<QELRegMatch>;

// Pair list as text: "[0,5] [0,5] [-1,-1]".
std::string Show(const Pairs& pairs)
{
    std::string out;
    for (const QELRegMatch& pair : pairs)
        out += (out.empty() ? "[" : " [") + std::to_string(pair.start) + "," +
               std::to_string(pair.end) + "]";
    return out;
}

std::string MatchText(const std::string& pattern, const std::string& subject, u32 flags = 0)
{
    Pattern p(pattern, kQELReg_Extended | flags);
    if (p.result() != kQELError_NoErr)
        return "compile " + std::to_string(p.result());
    Pairs pairs;
    const QELError err = p.Match(subject, pairs);
    return err == kQELError_NoErr ? Show(pairs) : "exec " + std::to_string(err);
}

TEST(RegEx, CompileErrorsHaveTheirCodes)
{
    const struct {
        const char* pattern;
        QELError code;
    } cases[] = {
        {"(a", -12544},       {"a{1", -12543},       {"a{2,1}", -12542},
        {"[a", -12545},       {"[[:foo:]]", -12548}, {"a\\", -12547},
        {"\\1(a)", -12546},   {"*a", -12540},        {"[z-a]", -12541},
        {"[[.foo.]]", -12549},
    };
    for (const auto& c : cases) {
        QELRegEx regex{};
        EXPECT_EQ(QELRegComp(&regex, c.pattern, kQELReg_Extended), c.code) << c.pattern;
        EXPECT_EQ(regex.magic, 0u);
        QELRegFree(&regex); // a failed compilation leaves nothing to free
        QELRegFree(&regex);
    }
}

TEST(RegEx, BadArguments)
{
    QELRegEx regex{};
    EXPECT_EQ(QELRegComp(nullptr, "a", kQELReg_Extended), kQELError_BadParameters);
    EXPECT_EQ(QELRegComp(&regex, nullptr, kQELReg_Extended), kQELError_BadParameters);
    EXPECT_EQ(QELRegComp(&regex, "a", 0x40), kQELError_BadParameters);
    EXPECT_EQ(QELRegComp(&regex, "a", kQELReg_Extended | kQELReg_PEnd), kQELError_BadParameters);

    QELRegMatch pair{0, 1};
    EXPECT_EQ(QELRegExec(&regex, "a", 1, &pair, 0), kQELError_BadParameters); // not compiled
    ASSERT_EQ(QELRegComp(&regex, "a", kQELReg_Extended), kQELError_NoErr);
    EXPECT_EQ(QELRegExec(&regex, nullptr, 1, &pair, 0), kQELError_BadParameters);
    EXPECT_EQ(QELRegExec(&regex, "a", 1, nullptr, 0), kQELError_BadParameters);
    EXPECT_EQ(QELRegExec(&regex, "a", 1, &pair, 0x10), kQELError_BadParameters);
    pair = {2, 1};
    EXPECT_EQ(QELRegExec(&regex, "abc", 1, &pair, kQELReg_StartEnd), kQELError_BadParameters);
    pair = {-1, 1};
    EXPECT_EQ(QELRegExec(&regex, "abc", 1, &pair, kQELReg_StartEnd), kQELError_BadParameters);
    EXPECT_EQ(QELRegExec(&regex, "xyz", 0, nullptr, 0), kQELError_MatchNotFound);
    EXPECT_EQ(QELRegExec(&regex, "xaz", 0, nullptr, 0), kQELError_NoErr);
    QELRegFree(&regex);
    EXPECT_EQ(regex.engine, nullptr);
    QELRegFree(&regex);
    QELRegFree(nullptr);
}

TEST(RegEx, NulBytesInsideBracketsWithExplicitLength)
{
    static const char kText[] = "a[^\0\r\n]b|<([\0-\x1F]+)>";
    const std::string pattern(kText, sizeof kText - 1);
    ASSERT_EQ(pattern.size(), 19u);
    const struct {
        std::string subject;
        const char* expected;
    } cases[] = {
        {"axb", "[0,3] [-1,-1]"},
        {std::string("a\0b", 3), "exec -11974"},
        {"a\rb", "exec -11974"},
        {std::string("<\0\x01\x1F>", 5), "[0,5] [1,4]"},
        {"<a>", "exec -11974"},
        {std::string("\0\0axb", 5), "[2,5] [-1,-1]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchText(pattern, c.subject), c.expected) << c.expected;
}

TEST(RegEx, MatchesOnlyInsideTheRangeWithAnchorsAtItsEnds)
{
    const std::string buffer = "xxABCyy\r\nABC";
    Pairs pairs;
    Pattern anchored("^(ABC)$");
    ASSERT_EQ(anchored.result(), kQELError_NoErr);
    ASSERT_EQ(anchored.Match(buffer, pairs, 2, 5), kQELError_NoErr);
    EXPECT_EQ(Show(pairs), "[2,5] [2,5]");
    EXPECT_EQ(anchored.Match(buffer, pairs, 1, 5), kQELError_MatchNotFound);
    EXPECT_EQ(anchored.Match(buffer, pairs, 2, 6), kQELError_MatchNotFound);
    EXPECT_EQ(anchored.Match(buffer, pairs, 2, 5, kQELReg_NotBOL), kQELError_MatchNotFound);
    EXPECT_EQ(anchored.Match(buffer, pairs, 2, 5, kQELReg_NotEOL), kQELError_MatchNotFound);
    // "^" and "$" do not anchor at line ends unless asked to.
    EXPECT_EQ(anchored.Match(buffer, pairs, 0), kQELError_MatchNotFound);
    ASSERT_EQ(anchored.Match(buffer, pairs, 9), kQELError_NoErr);
    EXPECT_EQ(Show(pairs), "[9,12] [9,12]");

    Pattern crossing("ABCy");
    EXPECT_EQ(crossing.Match(buffer, pairs, 2, 5), kQELError_MatchNotFound);
    ASSERT_EQ(crossing.Match(buffer, pairs, 0, 6), kQELError_NoErr);
    EXPECT_EQ(Show(pairs), "[2,6]");
    // An empty range still matches an empty pattern, at its start.
    Pattern empty("^$");
    ASSERT_EQ(empty.Match(buffer, pairs, 4, 4), kQELError_NoErr);
    EXPECT_EQ(Show(pairs), "[4,4]");
}

TEST(RegEx, NewlineFlagAnchorsAtLines)
{
    EXPECT_EQ(MatchText("^b$", "a\nb"), "exec -11974");
    EXPECT_EQ(MatchText("^b$", "a\nb\nc", kQELReg_Newline), "[2,3]");
    EXPECT_EQ(MatchText("a.b", "a\nb"), "[0,3]");
    EXPECT_EQ(MatchText("a.b", "a\nb", kQELReg_Newline), "exec -11974");
}

TEST(RegEx, LeftmostLongestAndEarlierAlternativeOnTies)
{
    const struct {
        const char* pattern;
        const char* subject;
        const char* expected;
    } cases[] = {
        {"(ab|a)", "ab", "[0,2] [0,2]"},
        {"(a|ab)", "ab", "[0,2] [0,2]"},
        {"NO|NOOP", "a1 NOOPX", "[3,7]"},
        {"x*|b", "ab", "[0,0]"},              // leftmost beats longer further right
        {"(a)|(a)", "a", "[0,1] [0,1] [-1,-1]"},
        {"(FETCH)|([A-Z]+)", "FETCH", "[0,5] [0,5] [-1,-1]"},
        {"([A-Z]+)|(FETCH)", "FETCH", "[0,5] [0,5] [-1,-1]"},
        {"(SEA)|(SEARCH)|(S[A-Z]*)", "SEARCH ALL", "[0,6] [-1,-1] [0,6] [-1,-1]"},
        {"()(a)", "a", "[0,1] [0,0] [0,1]"}, // empty groups shift the numbering
        {"(x)?(y)", "y", "[0,1] [-1,-1] [0,1]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchText(c.pattern, c.subject), c.expected) << c.pattern << " on " << c.subject;
}

TEST(RegEx, IgnoreCaseFoldsAsciiOnly)
{
    EXPECT_EQ(MatchText("uid (fetch)", "UID FeTcH", kQELReg_ICase), "[0,9] [4,9]");
    EXPECT_EQ(MatchText("uid", "UID"), "exec -11974");
    EXPECT_EQ(MatchText("\xE9", "\xC9", kQELReg_ICase), "exec -11974");
}

TEST(RegEx, ExtraPairsAreUnsetAndNoSubLeavesThemAlone)
{
    Pattern p("(a)(b)?");
    QELRegMatch pairs[5];
    const char* subject = "zab";
    ASSERT_EQ(QELRegExec(p.get(), subject, 5, pairs, 0), kQELError_NoErr);
    EXPECT_EQ(Show(Pairs(pairs, pairs + 5)), "[1,3] [1,2] [2,3] [-1,-1] [-1,-1]");
    EXPECT_EQ(p.get()->nsub, 2u);

    Pattern nosub("(a)(b)", kQELReg_Extended | kQELReg_NoSub);
    QELRegMatch untouched[2] = {{7, 7}, {7, 7}};
    EXPECT_EQ(QELRegExec(nosub.get(), subject, 2, untouched, 0), kQELError_NoErr);
    EXPECT_EQ(Show(Pairs(untouched, untouched + 2)), "[7,7] [7,7]");
}

TEST(RegEx, BasicSyntaxWithoutTheExtendedFlag)
{
    QELRegEx regex{};
    ASSERT_EQ(QELRegComp(&regex, "\\(a\\)+", 0), kQELError_NoErr);
    QELRegMatch pairs[2];
    ASSERT_EQ(QELRegExec(&regex, "a+", 2, pairs, 0), kQELError_NoErr);
    EXPECT_EQ(Show(Pairs(pairs, pairs + 2)), "[0,2] [0,1]");
    QELRegFree(&regex);
}

// Bytes 0x80-0xFF and character classes behave the same whatever the
// process locale, both for compiling and for matching.
TEST(RegEx, ProcessLocaleDoesNotMatter)
{
    const struct {
        const char* pattern;
        std::string subject;
        const char* expected;
    } cases[] = {
        {"[^\r\n]+", "\xC3\xA9\xFF\x80", "[0,4]"},
        {"a.b", "a\xFF" "b", "[0,3]"},
        {"a.b", "a\xC3\xA9" "b", "exec -11974"},
        {"[[:digit:]]+", "x\xD9\xA3" "42", "[3,5]"},
        {"[[:alpha:]]+", "\xE9\xC3\xA9z", "[3,4]"},
        {"[^[:alpha:][:space:]]+", "a\xE9\x80 b", "[1,3]"},
        {"[\x80-\xFF]+", "ab\x80\xC3\xFF" "c", "[2,5]"},
        {"[[:upper:]]", "\xC9" "E", "[1,2]"},
    };
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            ADD_FAILURE() << "locale " << locale << " is not installed";
            continue;
        }
        for (const auto& c : cases)
            EXPECT_EQ(MatchText(c.pattern, c.subject), c.expected)
                << locale << ": " << c.pattern;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// One compiled pattern, matched from many threads at once.
TEST(RegEx, SharedPatternAcrossThreads)
{
    Pattern p("^([[:alnum:]]+) (FETCH|STORE|SEARCH) ([0-9]+)\r\n", kQELReg_Extended | kQELReg_ICase);
    ASSERT_EQ(p.result(), kQELError_NoErr);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string line = "a" + std::to_string(t) + " fetch " + std::to_string(t * 7) +
                                     "\r\n";
            for (int i = 0; i < 300; ++i) {
                Pairs pairs;
                if (p.Match(line, pairs) != kQELError_NoErr || pairs[1].end != 2 ||
                    pairs[3].start != 9)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
