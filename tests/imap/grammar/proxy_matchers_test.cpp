// The server-line steps in both forms: each table row is one server line,
// read by the pattern form ("less-regex" 0) and by the hand-coded form (the
// option set) from a fresh window, with what each gives and where each
// leaves the cursor. The rows where the two differ are the documented
// differences; everything else must agree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/service/tuning_options.h"
#include "imap/frame/exception.h"
#include "imap/frame/frame_fixture.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"

using namespace QELProxy;

namespace {

class IMAPProxyMatchers : public IMAPFrameTest {
protected:
    void SetUp() override
    {
        IMAPFrameTest::SetUp();
        ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELProxyNewIMAP4CleanupPatterns();
        QELProxyLibSetEsotericOptions("less-regex=1");
        IMAPFrameTest::TearDown();
    }

    // Sets the option, then puts `line` in a fresh server window, buffered
    // as the readers have it before these steps, with the cursor at its start.
    IMAPServerConnection Fresh(const std::string& line, bool lessRegex)
    {
        QELProxyLibSetEsotericOptions(lessRegex ? "less-regex=1" : "less-regex=0");
        IMAPServerConnection server(*mail);
        QELProxyData* window = server.ReadBuffer();
        window->cursor = window->dataLength;
        server.ConsumeReadBuffer();
        host.ServerSends(line);
        server.BufferLine();
        return server;
    }

    u64 Cursor(const IMAPServerConnection& server) const { return server.ReadBuffer()->cursor; }

public:
    struct Outcome;
    struct Row;

protected:
    void RunRows(const char* step, const std::vector<Row>& rows,
                 const std::function<std::string(IMAPServerConnection&)>& run);
};

// What a step gave and the cursor after it, for one form.
struct IMAPProxyMatchers::Outcome {
    std::string result;
    u64 cursor;
};

// A line and what each form makes of it.
struct IMAPProxyMatchers::Row {
    std::string line;
    Outcome byPattern;
    Outcome byHand;
};

void IMAPProxyMatchers::RunRows(const char* step, const std::vector<Row>& rows,
                                const std::function<std::string(IMAPServerConnection&)>& run)
{
    for (const Row& row : rows) {
        for (const bool lessRegex : {false, true}) {
            SCOPED_TRACE(std::string(step) + (lessRegex ? " by hand" : " by pattern") + " on «" +
                         row.line + "»");
            IMAPServerConnection server = Fresh(row.line, lessRegex);
            const Outcome& expected = lessRegex ? row.byHand : row.byPattern;
            EXPECT_EQ(run(server), expected.result);
            EXPECT_EQ(Cursor(server), expected.cursor);
        }
    }
}

using Row = IMAPProxyMatchers::Row;

TEST_F(IMAPProxyMatchers, ResponseTag)
{
    RunRows("MatchResponseTag",
             (std::vector<Row>{
                 {"* OK hi\r\n", {"*", 2}, {"*", 2}},
                 {"+ go on\r\n", {"+", 2}, {"+", 2}},
                 {"a1 OK done\r\n", {"a1", 3}, {"a1", 3}},
                 // A backslash or 0x7F ends the pattern's tag only.
                 {"A\\1 OK\r\n", {"A", 1}, {"A\\1", 4}},
                 {"a\x7F" "1 OK\r\n", {"a", 1}, {"a\x7F" "1", 4}},
                 {"]x OK\r\n", {"<none>", 0}, {"<none>", 0}},
             }),
             [](IMAPServerConnection& server) {
                 std::string tag = "<none>";
                 return MatchResponseTag(server, tag) ? tag : std::string("<none>");
             });
}

std::string TypeText(EResponseType type, u32 count, u32 number)
{
    return std::to_string(type) + " " + std::to_string(count) + " " + std::to_string(number);
}

TEST_F(IMAPProxyMatchers, ResponseType)
{
    RunRows("MatchResponseType",
             (std::vector<Row>{
                 {"OK [ALERT] hi\r\n", {"4 0 0", 3}, {"4 0 0", 3}},
                 {"NO x\r\n", {"5 0 0", 3}, {"5 0 0", 3}},
                 {"BAD x\r\n", {"6 0 0", 4}, {"6 0 0", 4}},
                 {"BYE x\r\n", {"7 0 0", 4}, {"7 0 0", 4}},
                 {"FLAGS (\\Seen)\r\n", {"8 0 0", 5}, {"8 0 0", 5}},
                 {"LISTX\r\n", {"9 0 0", 4}, {"9 0 0", 4}},
                 {"LSUB () \"/\" a\r\n", {"10 0 0", 4}, {"10 0 0", 4}},
                 {"SEARCH 2\r\n", {"11 0 0", 6}, {"11 0 0", 6}},
                 {"STATUS a (UNSEEN 1)\r\n", {"12 0 0", 6}, {"12 0 0", 6}},
                 {"capability IMAP4rev1\r\n", {"13 0 0", 10}, {"13 0 0", 10}},
                 {"3 EXISTS\r\n", {"51 3 0", 10}, {"51 3 0", 10}},
                 {"0 recent\r\n", {"54 0 0", 10}, {"54 0 0", 10}},
                 {"5 EXPUNGE\r\n", {"52 0 5", 11}, {"52 0 5", 11}},
                 {"12 FETCH (UID 4)\r\n", {"53 0 12", 10}, {"53 0 12", 10}},
                 {"4294967295 EXISTS\r\n", {"51 4294967295 0", 19}, {"51 4294967295 0", 19}},
                 {"4294967296 EXISTS\r\n", {"0 0 0", 0}, {"0 0 0", 0}},
                 {"OKAY\r\n", {"0 0 0", 0}, {"0 0 0", 0}},
                 // After "* " and CR LF, the next line's number is no count.
                 {"\r\n5 EXISTS\r\n", {"0 0 0", 0}, {"0 0 0", 0}},
                 // The hand-coded form takes 0 as a message number and stops
                 // past a number that leads to nothing it knows.
                 {"0 EXPUNGE\r\n", {"0 0 0", 0}, {"52 0 0", 11}},
                 {"7 FOO\r\n", {"0 0 0", 0}, {"0 0 0", 2}},
                 {"7EXISTS\r\n", {"0 0 0", 0}, {"0 0 0", 1}},
             }),
             [](IMAPServerConnection& server) {
                 u32 count = 99;
                 u32 number = 99;
                 const EResponseType type = MatchResponseType(server, count, number);
                 return TypeText(type, count, number);
             });
}

TEST_F(IMAPProxyMatchers, ResponseStatusThrowsWhenThereIsNone)
{
    RunRows("MatchResponseStatus",
             (std::vector<Row>{
                 {"OK done\r\n", {"4", 3}, {"4", 3}},
                 {"no nope\r\n", {"5", 3}, {"5", 3}},
                 {"BAD what\r\n", {"6", 4}, {"6", 4}},
                 {"BYE x\r\n", {"thrown -11974 MatchResponseStatus", 0},
                  {"thrown -11974 MatchResponseStatus", 0}},
             }),
             [](IMAPServerConnection& server) {
                 try {
                     return std::to_string(MatchResponseStatus(server));
                 } catch (const QELMatchNotFoundException& e) {
                     return "thrown " + std::to_string(e.code()) + " " +
                            e.loc().substr(0, e.loc().find(':'));
                 }
             });
}

TEST_F(IMAPProxyMatchers, ParenOrSpace)
{
    RunRows("MatchParenOrSpace",
             (std::vector<Row>{
                 {" UID 4)\r\n", {"' '", 1}, {"' '", 1}},
                 {")\r\n", {"')'", 1}, {"')'", 1}},
                 // The pattern also matches nothing.
                 {"X\r\n", {"' '", 0}, {"<none>", 0}},
             }),
             [](IMAPServerConnection& server) {
                 u8 c = 'z';
                 if (!MatchParenOrSpace(server, c))
                     return std::string("<none>");
                 return "'" + std::string(1, static_cast<char>(c)) + "'";
             });
}

TEST_F(IMAPProxyMatchers, FetchCommandAttribute)
{
    const std::vector<Row> rows = {
        {"ENVELOPE (NIL)\r\n", {"2 0 0", 8}, {"2 0 0", 8}},
        {"FLAGS (\\Seen)\r\n", {"3 0 0", 5}, {"3 0 0", 5}},
        {"INTERNALDATE \"x\"\r\n", {"4 0 0", 12}, {"4 0 0", 12}},
        {"RFC822 {5}\r\n", {"5 0 0", 6}, {"5 0 0", 6}},
        {"RFC822.HEADER {5}\r\n", {"5 8 0", 13}, {"5 8 0", 13}},
        {"RFC822.SIZE 123\r\n", {"5 9 0", 11}, {"5 9 0", 11}},
        {"rfc822.text {5}\r\n", {"5 10 0", 11}, {"5 10 0", 11}},
        {"BODY (\"TEXT\")\r\n", {"11 0 0", 4}, {"11 0 0", 4}},
        {"BODYSTRUCTURE (\"TEXT\")\r\n", {"11 0 1", 13}, {"11 0 1", 13}},
        {"UID 4)\r\n", {"13 0 0", 3}, {"13 0 0", 3}},
        {"BODY[] {5}\r\n", {"14 0 0", 5}, {"14 0 0", 5}},
        {"BODY.PEEK[1] {5}\r\n", {"14 0 0", 10}, {"14 0 0", 10}},
        {"MODSEQ (5)\r\n", {"thrown -11974", 0}, {"thrown -11974", 0}},
    };
    RunRows("MatchFetchCommandAttribute", rows, [](IMAPServerConnection& server) {
        u32 attribute = 99;
        u32 suffix = 99;
        bool structure = true;
        try {
            MatchFetchCommandAttribute(server, attribute, suffix, structure);
        } catch (const QELMatchNotFoundException& e) {
            return "thrown " + std::to_string(e.code());
        }
        return std::to_string(attribute) + " " + std::to_string(suffix) + " " +
               std::to_string(structure ? 1 : 0);
    });
}

TEST_F(IMAPProxyMatchers, SearchResponse)
{
    RunRows("MatchSearchResponse",
             (std::vector<Row>{
                 {" 2 5 7\r\n", {"2,5,7| 2 5 7", 8}, {"2,5,7|2 5 7\r\n", 8}},
                 {"\r\n", {"|", 2}, {"|\r\n", 2}},
                 // The hand-coded form stops at the first 0; the pattern
                 // takes non-zero numbers only.
                 {" 2 5 0 7\r\n", {"<none>", 0}, {"2,5|2 5 0 7\r\n", 10}},
                 // Past 32 bits: refused in both, the cursor where it was.
                 {" 2 4294967296\r\n", {"<none>", 0}, {"<none>", 0}},
                 {" 4294967295\r\n", {"4294967295| 4294967295", 13},
                  {"4294967295|4294967295\r\n", 13}},
             }),
             [](IMAPServerConnection& server) {
                 std::vector<u32> numbers = {77};
                 std::string text = "stale";
                 if (!MatchSearchResponse(server, &numbers, &text)) {
                     EXPECT_TRUE(numbers.empty());
                     return std::string("<none>");
                 }
                 std::string out;
                 for (u32 n : numbers)
                     out += (out.empty() ? "" : ",") + std::to_string(n);
                 return out + "|" + text;
             });
}

TEST_F(IMAPProxyMatchers, ToEndOfLine)
{
    RunRows("MatchToEndOfLine",
             (std::vector<Row>{
                 {"\r\n", {"\r\n", 2}, {"\r\n", 2}},
                 // Only the hand-coded form takes a rest that is more than the CR LF.
                 {" x)\r\n", {"<none>", 0}, {" x)\r\n", 5}},
             }),
             [](IMAPServerConnection& server) {
                 std::string rest;
                 return MatchToEndOfLine(server, rest) ? rest : std::string("<none>");
             });
}

// The option is read at every call: a new option string switches the very
// next step.
TEST_F(IMAPProxyMatchers, TheOptionIsReadAtEveryStep)
{
    IMAPServerConnection server = Fresh("A\\1 OK\r\n", false);
    std::string tag;
    ASSERT_TRUE(MatchResponseTag(server, tag));
    EXPECT_EQ(tag, "A");
    server.ReadBuffer()->cursor = 0;
    QELProxyLibSetEsotericOptions("less-regex=1");
    ASSERT_TRUE(MatchResponseTag(server, tag));
    EXPECT_EQ(tag, "A\\1");
}

// A read failure of a pattern form is thrown under the step's name as the
// class of its code; the hand-coded forms read nothing.
TEST_F(IMAPProxyMatchers, ReadFailuresAreThrownUnderTheStepsName)
{
    IMAPServerConnection server(*mail);
    QELProxyLibSetEsotericOptions("less-regex=0");
    try {
        std::string tag;
        MatchResponseTag(server, tag);
        ADD_FAILURE() << "nothing thrown";
    } catch (const QELNetworkException& e) {
        EXPECT_EQ(e.code(), kQELError_NotConnected);
        EXPECT_EQ(e.loc().rfind("MatchResponseTag:", 0), 0u) << e.loc();
    }
    QELProxyLibSetEsotericOptions("less-regex=1");
    std::string tag;
    EXPECT_FALSE(MatchResponseTag(server, tag));
    EXPECT_THROW(server.BufferLine(), QELNotConnectedException);
}

} // namespace
