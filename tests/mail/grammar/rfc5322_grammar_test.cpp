// Rules of the message grammar: what each matches and what it collects.
#include "mail/grammar/rfc5322_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Match {
    u32 matched;
    std::string collected;
};

Match Apply(QELMIMEParseRule rule, std::string_view text)
{
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    Match result{rule(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()), &token),
                 token.text ? std::string(token.text, token.length) : std::string()};
    EXPECT_EQ(token.error, 0);
    EXPECT_EQ(token.text == nullptr, token.length == 0);
    QELMIMEParserTokenFreeDataInt(&token);
    return result;
}

struct RuleCase {
    const char* name;
    QELMIMEParseRule rule;
    std::string_view input;
    u32 matched;
    std::string_view collected;
};

u32 TokenSlash(const u8* d, u32 n, QELMIMEParserToken* t) { return QELMIMEParseToken(d, n, 1, t); }
u32 TokenPlain(const u8* d, u32 n, QELMIMEParserToken* t) { return QELMIMEParseToken(d, n, 0, t); }

using namespace std::string_view_literals;

const RuleCase kCases[] = {
    {"atext is ASCII only", QELMIMEParseAText, "\xe9", 0, ""},
    {"atext special", QELMIMEParseAText, "{x", 1, "{"},
    {"comma atext", QELMIMEParseComma_AText, ",", 1, ","},
    {"utext stops at CRLF", QELMIMEParseUText, "\r\n", 0, ""},
    {"utext takes a lone CR", QELMIMEParseUText, "\rx", 1, "\r"},
    {"utext refuses 8-bit", QELMIMEParseUText, "\x80", 0, ""},
    {"quoted pair", QELMIMEParseQuoted_Pair, "\\\"", 2, "\""},
    {"quoted pair refuses 8-bit", QELMIMEParseQuoted_Pair, "\\\xe9", 0, ""},
    {"escaped", QELMIMEParseEscaped, "%4a", 3, "J"},
    {"escaped bad digit", QELMIMEParseEscaped, "%4g", 0, ""},
    {"token ends at slash", TokenSlash, "text/plain", 4, "text"},
    {"token takes slash", TokenPlain, "vnd/x;", 5, "vnd/x"},
    {"token may be empty", TokenPlain, "=x", 0, ""},
    {"FWS with fold", QELMIMEParseFWS, " \r\n\tx", 4, " "},
    {"FWS stops at a bare CRLF", QELMIMEParseFWS, "  \r\nx", 2, " "},
    {"comment", QELMIMEParseComment, "(a (b) \\) c)x", 12, " "},
    {"unclosed comment", QELMIMEParseComment, "(a (b) c", 0, ""},
    {"CFWS mixed", QELMIMEParseCFWS, " (a) \r\n (b) x", 12, " "},
    {"unstructured fold and tab", QELMIMEParseUnstructured, "a  b\r\n\tc \r\nX", 9, "a b c "},
    {"field name", QELMIMEParseField_Name, "Subject: x", 7, "Subject"},
    {"atom with comments", QELMIMEParseAtom, " (c) abc (d) x", 13, "abc"},
    {"quoted string", QELMIMEParseQuoted_String, " \"a \\\"b\\\"\r\n c\" x", 15, "a \"b\" c"},
    {"empty quoted string", QELMIMEParseQuoted_String, "\"\"", 2, ""},
    {"unclosed quoted string", QELMIMEParseQuoted_String, "\"abc", 0, ""},
    {"dot atom text", QELMIMEParseDot_Atom_Text, "a.b.c.@", 5, "a.b.c"},
    {"phrase", QELMIMEParsePhrase, " John  (x) Q. \"Public\" <", 23, "John Q. Public"},
    {"phrase stops at comma", QELMIMEParsePhrase, "Doe, John", 3, "Doe"},
    {"comma phrase", QELMIMEParseComma_Phrase, "Doe, John <", 10, "Doe, John"},
    {"phrase of nothing", QELMIMEParsePhrase, " (c) <", 5, ""},
    {"local part quoted", QELMIMEParseLocal_Part, "\"a b\"@x", 5, "a b"},
    {"local part obsolete", QELMIMEParseLocal_Part, " a . b @x", 7, "a.b"},
    {"domain literal", QELMIMEParseDomain_Literal, " [ 1.2.3.4 ] x", 13, " [ 1.2.3.4 ] "},
    {"addr spec", QELMIMEParseAddr_Spec, "js@b.example x", 12, "js@b.example"},
    {"addr spec without domain", QELMIMEParseAddr_Spec, "js@", 0, ""},
    {"angle addr", QELMIMEParseAngle_Addr, " <js@b> x", 8, "js@b"},
    {"angle addr source route", QELMIMEParseAngle_Addr, "<@relay:js@b>", 13, "js@b"},
    {"angle addr unclosed", QELMIMEParseAngle_Addr, "<js@b", 0, ""},
    {"no angle: CFWS length, nothing collected", QELMIMEParseAngle_Addr, "  js@b", 2, ""},
    {"no fold quote", QELMIMEParseNo_Fold_Quote, "\"a\\\"b\"", 6, "a\"b"},
    {"no fold literal", QELMIMEParseNo_Fold_Literal, "[1.2]", 5, "[1.2]"},
    {"id right literal", QELMIMEParseID_Right, "[x]>", 3, "[x]"},
    {"uri keeps escapes", QELMIMEParseURI, "http://a/%41 b", 12, "http://a/%41"},
    {"language tag", QELMIMEParseLanguage_Tag, "en-US,", 5, "en-US"},
    {"language subtag cut after 8", QELMIMEParseLanguage_Tag, "en-abcdefghij", 11, "en-abcdefgh"},
    {"language primary cut after 8", QELMIMEParseLanguage_Tag, "abcdefghij-x", 8, "abcdefgh"},
    {"language dangling dash", QELMIMEParseLanguage_Tag, "en-", 2, "en"},
};

TEST(Rfc5322Grammar, RulesMatchAndCollect)
{
    for (const RuleCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Match m = Apply(c.rule, c.input);
        EXPECT_EQ(m.matched, c.matched);
        EXPECT_EQ(m.collected, c.collected);
    }
}

TEST(Rfc5322Grammar, RulesNeverReadPastTheGivenLength)
{
    // The byte after the range would complete each match.
    const std::string_view text = "(abc)\"q\"<a@b>";
    EXPECT_EQ(Apply(QELMIMEParseComment, text.substr(0, 4)).matched, 0u);
    EXPECT_EQ(Apply(QELMIMEParseQuoted_String, text.substr(5, 2)).matched, 0u);
    EXPECT_EQ(Apply(QELMIMEParseAngle_Addr, text.substr(8, 4)).matched, 0u);
    EXPECT_EQ(Apply(QELMIMEParseFWS, "\r\n"sv).matched, 0u);
}

TEST(Rfc5322Grammar, NullDataAndNullTokenAreSafe)
{
    EXPECT_EQ(QELMIMEParseCFWS(nullptr, 5, nullptr), 0u);
    EXPECT_EQ(QELMIMEParsePhrase(nullptr, 5, nullptr), 0u);
    const std::string_view text = "John <js@b>";
    EXPECT_EQ(QELMIMEParseComma_Phrase(reinterpret_cast<const u8*>(text.data()), 11, nullptr), 5u);
}

TEST(Rfc5322Grammar, CommentNestingIsBounded)
{
    auto nested = [](u32 depth) {
        return std::string(depth, '(') + "x" + std::string(depth, ')');
    };
    EXPECT_EQ(Apply(QELMIMEParseComment, nested(kQELMIMEMaxCommentDepth)).matched,
              2 * kQELMIMEMaxCommentDepth + 1);
    EXPECT_EQ(Apply(QELMIMEParseComment, nested(kQELMIMEMaxCommentDepth + 1)).matched, 0u);
    // A megabyte of '(' is refused quickly and without deep recursion.
    EXPECT_EQ(Apply(QELMIMEParseCFWS, std::string(1 << 20, '(')).matched, 0u);
}

TEST(Rfc5322Grammar, RepetitionHonoursBounds)
{
    const std::string_view digits = "12345x";
    auto rep = [&](u32 min, u32 max) {
        QELMIMEParserToken token = kQELMIMEParserTokenInit;
        const u32 matched = QELMIMEParseRepetition(reinterpret_cast<const u8*>(digits.data()),
                                                   static_cast<u32>(digits.size()), &token,
                                                   QELMIMEParseDIGIT, min, max);
        std::string collected = token.text ? token.text : "";
        QELMIMEParserTokenFreeDataInt(&token);
        return std::make_pair(matched, collected);
    };
    EXPECT_EQ(rep(1, UINT32_MAX), std::make_pair(5u, std::string("12345")));
    EXPECT_EQ(rep(1, 3), std::make_pair(3u, std::string("123")));
    EXPECT_EQ(rep(6, UINT32_MAX), std::make_pair(0u, std::string()));
    EXPECT_EQ(rep(0, 0), std::make_pair(0u, std::string()));
}

TEST(Rfc5322Grammar, TokenErrorIsStickyAndPropagates)
{
    QELMIMEParserToken source = kQELMIMEParserTokenInit;
    QELMIMEParserToken destination = kQELMIMEParserTokenInit;
    QELMIMEParserTokenAppendInt("abc", 3, &destination);
    source.error = -11999;
    QELMIMEParserTokenAppendTokenInt(&source, &destination);
    EXPECT_EQ(destination.error, -11999);
    EXPECT_EQ(destination.text, nullptr);
    QELMIMEParserTokenAppendInt("x", 1, &destination);
    EXPECT_EQ(destination.length, 0u);
}

TEST(Rfc5322Grammar, TokenGrowsAcrossManyAppends)
{
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    for (int i = 0; i < 100000; ++i)
        QELMIMEParserTokenAppendInt("ab", 2, &token);
    ASSERT_EQ(token.length, 200000u);
    EXPECT_EQ(token.text[token.length], '\0');
    EXPECT_EQ(std::string_view(token.text + 199998, 2), "ab");
    QELMIMEParserTokenFreeDataInt(&token);
}

} // namespace
