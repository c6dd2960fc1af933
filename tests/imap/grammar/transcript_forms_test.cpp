// Both forms of every server-line step over the bytes Dovecot really sent
// (the committed transcripts): at the start of each line, after its tag and
// after every blank or "(" in it, the pattern form and the hand-coded form
// consume the same span with the same results, except where one of the
// documented differences below explains it. Literal bytes are skipped as the
// readers skip them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imap/frame/frame_fixture.h"
#include "imap/grammar/imap_patterns.h"
#include "form_comparison.h"

namespace {

// Every difference the grammar documents between the two forms. A row the
// transcripts show under another name, or under none, fails.
const std::set<std::string> kDocumented = {
    "the hand-coded tag also takes backslashes and 0x7F",
    "the hand-coded kind also takes message number 0",
    "the hand-coded kind stops past a number that leads nowhere",
    "the pattern also matches nothing",
    "the hand-coded search takes any rest of the line up to a 0",
    "only the hand-coded end of line takes more than the CR LF",
};

std::vector<std::filesystem::path> ServerTranscripts()
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(QEL_TEST_DATA_DIR) / "imap";
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".server")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The count of a literal header "{n}" CR LF that ends the line before
// `lineEnd`, or 0.
u64 LiteralCount(const QELProxyData& window, u64 lineEnd)
{
    const std::string_view line(reinterpret_cast<const char*>(window.buffer + window.dataOffset),
                                lineEnd);
    if (lineEnd < 5 || line[lineEnd - 3] != '}')
        return 0;
    const size_t open = line.rfind('{', lineEnd - 3);
    if (open == std::string_view::npos)
        return 0;
    u64 count = 0;
    for (size_t at = open + 1; at < lineEnd - 3; ++at) {
        if (line[at] < '0' || line[at] > '9')
            return 0;
        count = count * 10 + static_cast<u64>(line[at] - '0');
    }
    return count;
}

class IMAPTranscriptForms : public IMAPFrameTest {
protected:
    void SetUp() override
    {
        IMAPFrameTest::SetUp();
        ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELProxyNewIMAP4CleanupPatterns();
        imaptest::SetLessRegex(true);
        IMAPFrameTest::TearDown();
    }

    // Compares the forms at `from`, recording documented differences.
    void Compare(QELProxy::IMAPServerConnection& server, u64 from, u64 lineEnd,
                 const std::string& where)
    {
        bool cursorOK = true;
        for (const imaptest::FormComparison& c :
             imaptest::CompareForms(server, from, lineEnd, cursorOK)) {
            ++compared;
            if (c.Agree())
                continue;
            EXPECT_NE(c.documented, nullptr)
                << c.step << " at " << where << ": pattern «" << c.byPattern.result << "» to "
                << c.byPattern.cursor << ", by hand «" << c.byHand.result << "» to "
                << c.byHand.cursor;
            if (c.documented != nullptr) {
                EXPECT_TRUE(kDocumented.count(c.documented)) << c.documented;
                ++seen[c.documented];
            }
        }
        EXPECT_TRUE(cursorOK) << where;
    }

    // Every line of one server transcript.
    void Walk(const std::filesystem::path& file)
    {
        QELProxy::IMAPServerConnection server(*mail);
        QELProxyData* window = server.ReadBuffer();
        window->cursor = window->dataLength;
        server.ConsumeReadBuffer();
        host.ServerSends(ReadFile(file));
        for (u32 lineNumber = 1;; ++lineNumber) {
            try {
                server.BufferLine();
            } catch (const QELProxy::QELException&) {
                return; // the transcript ended
            }
            window = server.ReadBuffer();
            const u64 start = window->cursor;
            const u64 lineEnd = imaptest::LineEnd(*window);
            const std::string where = file.filename().string() + ":" + std::to_string(lineNumber);
            const u8* data = window->buffer + window->dataOffset;
            Compare(server, start, lineEnd, where + " start");
            for (u64 at = start; at + 1 < lineEnd; ++at)
                if (data[at] == ' ' || data[at] == '(')
                    Compare(server, at + 1, lineEnd,
                            where + " byte " + std::to_string(at + 1 - start));
            ++lines;
            window->cursor = lineEnd;
            // A literal's bytes are no line of their own.
            if (const u64 count = LiteralCount(*window, lineEnd); count > 0) {
                QELProxyMailMatch literal{};
                ASSERT_EQ(
                    QELProxyMailReadBuffer(proxy->get(), 3, static_cast<u32>(count), &literal),
                    kQELError_NoErr)
                    << where;
            }
            server.ConsumeReadBuffer();
        }
    }

    u64 lines = 0;
    u64 compared = 0;
    std::map<std::string, u64> seen;
};

TEST_F(IMAPTranscriptForms, BothFormsReadDovecotsLinesAlike)
{
    const auto files = ServerTranscripts();
    ASSERT_GE(files.size(), 30u) << "the recorded transcripts are missing";
    for (const auto& file : files)
        Walk(file);
    EXPECT_GT(lines, 200u);
    // What the transcripts showed of each documented difference.
    for (const auto& [name, count] : seen)
        std::printf("documented difference, %llu times: %s\n",
                    static_cast<unsigned long long>(count), name.c_str());
    std::printf("%llu lines, %llu comparisons\n", static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(compared));
}

} // namespace
