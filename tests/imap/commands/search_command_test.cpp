// SEARCH relayed key by key: the server gets the client's bytes, literals
// go behind its continuation, unknown criteria pass unchanged, and nesting
// has a bound.
#include <gmock/gmock.h>

#include <string>

#include "relay_fixture.h"

using namespace QELProxy;

namespace {

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST_F(RelayTest, SearchCriteriaReachTheServerAsTheClientWroteThem)
{
    const std::string lines[] = {
        "a1 SEARCH ALL\r\n",
        "a1 UID SEARCH 1:*,7 UNSEEN FROM alice SINCE 1-Jan-2026 BEFORE \"02-Feb-2026\" LARGER 100 "
        "SMALLER 9 KEYWORD $Junk UNKEYWORD x HEADER X-Spam \"y e s\" UID 2:4 OR SEEN "
        "(DELETED NOT DRAFT) NOT ANSWERED NEW OLD RECENT FLAGGED UNDRAFT TO \"\" CC c BCC b "
        "BODY x TEXT y SUBJECT z SENTON 3-Mar-2026 SENTSINCE 4-Apr-2026 SENTBEFORE 5-May-2026 "
        "ON 6-Jun-2026 UNANSWERED UNDELETED UNFLAGGED UNSEEN\r\n",
        "a1 SEARCH CHARSET UTF-8 SUBJECT \"a b\"\r\n",
        "a1 search not (seen from x)\r\n",
        // What the grammar does not know goes on from there, unchanged.
        "a1 SEARCH SEEN X-GM-RAW \"has:attachment\" ALL\r\n",
        "a1 SEARCH BEFORE 2026-01-01 SEEN\r\n",
        "a1 SEARCH NOT (SEEN FOO)\r\n",
        "a1 SEARCH\r\n",
        "a1 SEARCH " + Repeat("NOT ", 63) + "SEEN\r\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Fresh();
        Server("\r\n", "* SEARCH 2 3\r\na1 OK SEARCH done\r\n");
        Run(line, kIMAPState_Selected);
        EXPECT_EQ(ToServer(), line);
        EXPECT_EQ(ToClient(), "* SEARCH 2 3\r\na1 OK SEARCH done\r\n");
        EXPECT_EQ(S().relaySEARCHResponses, 0);
    }
}

TEST_F(RelayTest, SearchLiteralsGoBehindTheServersContinuation)
{
    struct Case {
        std::string head;
        std::string rest;
    } const cases[] = {
        {"a1 SEARCH NOT (SEEN FROM {3}\r\n", "abc)\r\n"},
        {"a1 SEARCH HEADER {7}\r\n", "Subject x\r\n"},
        {"a1 SEARCH X-FOO {3}\r\n", "abc ALL\r\n"}, // an unknown key, then a literal
        {"a1 SEARCH CHARSET {5}\r\n", "UTF-8 ALL\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Fresh();
        Server(c.head, "+ go on\r\n");
        Server("\r\n", "* SEARCH 4\r\na1 OK done\r\n");
        Run(c.head + c.rest, kIMAPState_Selected);
        EXPECT_EQ(ToServer(), c.head + c.rest);
        EXPECT_EQ(ToClient(), "+ go on\r\n* SEARCH 4\r\na1 OK done\r\n");
        EXPECT_TRUE(ScriptDone());
    }
}

TEST_F(RelayTest, DeeplyNestedSearchKeysAreASyntaxError)
{
    for (const std::string& keys :
         {Repeat("NOT ", 65) + "SEEN", Repeat("(", 65) + "SEEN" + Repeat(")", 65),
          Repeat("OR SEEN ", 65) + "SEEN", Repeat("NOT ", 10000) + "SEEN"}) {
        SCOPED_TRACE(keys.substr(0, 12));
        Fresh();
        Server("a2 NOOP\r\n", "a2 OK fine\r\n");
        Run("a1 SEARCH " + keys + "\r\na2 NOOP\r\n", kIMAPState_Selected, 2);
        EXPECT_EQ(ToClient(),
                  "a1 BAD Syntax error in parameters or arguments\r\na2 OK fine\r\n");
        EXPECT_EQ(ToServer(), "a2 NOOP\r\n");
    }
}

TEST_F(RelayTest, UntaggedSearchResultsReachTheClientOnlyDuringItsSearch)
{
    Server("a1 NOOP\r\n", "* SEARCH 9\r\na1 OK fine\r\n");
    Run("a1 NOOP\r\n", kIMAPState_Selected);
    EXPECT_EQ(ToClient(), "a1 OK fine\r\n");
}

} // namespace
