#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/journal/journal_traffic.h"
#include "core/service/proxy_context.h"
#include "core/journal_recorder.h"

namespace {

struct Chunk {
    u8 direction;
    std::string bytes;
    std::string shown;
};

std::string Redact(const QELProxyContext* context, u8 direction, const std::string& bytes)
{
    return QELProxyJournalRedactTraffic(context, direction,
                                        reinterpret_cast<const u8*>(bytes.data()),
                                        u32(bytes.size()));
}

TEST(JournalTraffic, CredentialsNeverShow)
{
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
    } const cases[] = {
        {"POP3 USER and PASS",
         {{1, "USER alice\r\n", "USER alice\r\n"},
          {1, "PASS s3cret\r\n", "PASS <8 bytes withheld>"},
          {4, "pass s3cret\r\n", "pass <8 bytes withheld>"}}},
        {"APOP", {{1, "APOP alice 0123abcd\r\n", "APOP <16 bytes withheld>"}}},
        {"IMAP LOGIN after a tag",
         {{1, "a1 LOGIN alice pw\r\na2 SELECT INBOX\r\n",
           "a1 LOGIN <10 bytes withheld>a2 SELECT INBOX\r\n"}}},
        {"IMAP LOGIN with literals",
         {{1, "a1 LOGIN {5}\r\n", "a1 LOGIN <5 bytes withheld>"},
          {1, "alice {6}\r\n", "<11 bytes withheld>"},
          {1, "secret\r\n", "<8 bytes withheld>"},
          {1, "a2 NOOP\r\n", "a2 NOOP\r\n"}}},
        {"SASL exchange until the final reply",
         {{1, "AUTH LOGIN\r\n", "AUTH <7 bytes withheld>"},
          {3, "334 VXNlcm5hbWU6\r\n", "334 VXNlcm5hbWU6\r\n"},
          {1, "YWxpY2U=\r\n", "<10 bytes withheld>"},
          {3, "33", "33"},
          {3, "4 UGFzc3dvcmQ6\r\n", "4 UGFzc3dvcmQ6\r\n"},
          {4, "c2VjcmV0\r\n", "<10 bytes withheld>"},
          {3, "235 2.7.0 accepted\r\n", "235 2.7.0 accepted\r\n"},
          {1, "MAIL FROM:<a@b>\r\n", "MAIL FROM:<a@b>\r\n"}}},
        {"IMAP AUTHENTICATE continuation",
         {{1, "x AUTHENTICATE PLAIN\r\n", "x AUTHENTICATE <7 bytes withheld>"},
          {3, "+ \r\n", "+ \r\n"},
          {1, "AGFsaWNlAHNlY3JldA==\r\n", "<22 bytes withheld>"},
          {3, "x OK done\r\n", "x OK done\r\n"},
          {1, "y NOOP\r\n", "y NOOP\r\n"}}},
        {"a command cut between reads",
         {{1, "PA", "<2 bytes withheld>"},
          {1, "SS s3cret\r\nNOOP\r\n", "SS <8 bytes withheld>NOOP\r\n"}}},
        {"a long ordinary line cut between reads",
         {{1, "DATA line one is ordinary", "DATA line one is ordinary"},
          {1, " text\r\n", " text\r\n"}}},
        {"an unfinished first word waits",
         {{1, "HEL", "<3 bytes withheld>"}, {1, "O x\r\n", "O x\r\n"}}},
        {"everything to the client is withheld",
         {{2, "+OK decrypted body\r\n", "<20 bytes withheld>"}}},
        {"server replies show", {{3, "+OK ready\r\n", "+OK ready\r\n"}}},
        // Words are separated by runs of blanks, as servers split them.
        {"PASS after a tab", {{1, "PASS\ts3cret\r\n", "PASS\t<8 bytes withheld>"}}},
        {"LOGIN after a tab", {{1, "a1\tLOGIN alice s3cret\r\n", "a1\tLOGIN <14 bytes withheld>"}}},
        {"LOGIN after two blanks", {{1, "a1  LOGIN alice s3cret\r\n", "a1  LOGIN <14 bytes withheld>"}}},
        {"AUTH PLAIN after a tab",
         {{1, "AUTH\tPLAIN AGFsaWNlAHMzY3JldA==\r\n", "AUTH\t<28 bytes withheld>"},
          {3, "235 ok\r\n", "235 ok\r\n"},
          {1, "NOOP\r\n", "NOOP\r\n"}}},
        // First words that cannot be read keep nothing from there on.
        {"a leading blank", {{1, " PASS s3cret\r\n", "<14 bytes withheld>"}}},
        {"a control byte between the words",
         {{1, "a1\vLOGIN alice s3cret\r\n", "a1<21 bytes withheld>"}}},
        {"a lone CR", {{1, "USER\rPASS s3cret\r\n", "USER<14 bytes withheld>"}}},
        {"a CR cut from its LF waits", {{1, "a1 NOOP\r", "<8 bytes withheld>"}, {1, "\n", "\n"}}},
        {"blank lines and one word", {{1, "\r\nQUIT  \r\nNOOP\n", "\r\nQUIT  \r\nNOOP\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QELProxyContext context{}; // a fresh context starts a fresh state
        for (const Chunk& chunk : c.chunks)
            EXPECT_EQ(Redact(&context, chunk.direction, chunk.bytes), chunk.shown) << chunk.bytes;
    }
}

TEST(JournalTraffic, MarkedSpansAreWithheldUntilCleared)
{
    JournalRecorder journal;
    ASSERT_TRUE(journal.Start());
    QELProxyContext context{};
    const std::string bytes = "XOVID cookie=abcdef\r\n";
    QELProxyJournalMarkSecret(bytes.data() + 13, 6);
    EXPECT_EQ(Redact(&context, 3, bytes), "XOVID cookie=<6 bytes withheld>\r\n");
    QELProxyJournalMarkSecret(nullptr, 5);
    QELProxyJournalClearSecrets();
    EXPECT_EQ(Redact(&context, 3, bytes), bytes);
    EXPECT_EQ(QELProxyJournalRedactTraffic(&context, 1, nullptr, 4), "");
    journal.Stop();
    // Without journal nothing is marked (nothing would clear it).
    QELProxyJournalMarkSecret(bytes.data(), 5);
    EXPECT_EQ(Redact(&context, 3, bytes), bytes);
}

// Withheld bytes show as one run however the marks and the classifier's
// spans lie: overlapping, touching, out of order, past the buffer's ends.
TEST(JournalTraffic, WithheldRangesJoinIntoRuns)
{
    struct Mark {
        int from; // may lie before the buffer
        int length;
    };
    struct Case {
        const char* what;
        u8 direction;
        std::string bytes;
        std::vector<Mark> marks;
        std::string shown;
    } const cases[] = {
        {"touching marks", 3, "0123456789", {{2, 3}, {5, 2}}, "01<5 bytes withheld>789"},
        {"overlapping marks", 3, "0123456789", {{2, 4}, {3, 1}, {4, 4}}, "01<6 bytes withheld>89"},
        {"marks out of order", 3, "0123456789", {{7, 2}, {0, 2}, {4, 1}},
         "<2 bytes withheld>23<1 bytes withheld>56<2 bytes withheld>9"},
        {"marks past both ends", 3, "0123456789", {{-3, 5}, {8, 10}},
         "<2 bytes withheld>234567<2 bytes withheld>"},
        {"a mark beside the classifier's span", 1, "PASS s3cret\r\n", {{3, 2}},
         "PAS<10 bytes withheld>"},
        {"a mark inside the classifier's span", 1, "PASS s3cret\r\n", {{6, 2}},
         "PASS <8 bytes withheld>"},
        {"a mark over all", 3, "0123", {{0, 4}}, "<4 bytes withheld>"},
    };
    JournalRecorder journal;
    ASSERT_TRUE(journal.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QELProxyContext context{};
        // Room around the bytes, so that a mark may reach past them.
        const std::string padded = "...." + c.bytes + std::string(16, '.');
        const std::string_view bytes(padded.data() + 4, c.bytes.size());
        for (const Mark& mark : c.marks)
            QELProxyJournalMarkSecret(bytes.data() + mark.from, u32(mark.length));
        EXPECT_EQ(QELProxyJournalRedactTraffic(&context, c.direction,
                                               reinterpret_cast<const u8*>(bytes.data()),
                                               u32(bytes.size())),
                  c.shown);
        QELProxyJournalClearSecrets();
    }
    journal.Stop();
}

} // namespace

namespace {

TEST(JournalTraffic, ANewConnectionForgetsTheLastOnesLine)
{
    QELProxyContext context{};
    EXPECT_EQ(Redact(&context, 1, "x"), "<1 bytes withheld>");
    QELProxyJournalResetTraffic(); // the next connection on this thread, same address
    EXPECT_EQ(Redact(&context, 1, "PASS s\r\n"), "PASS <3 bytes withheld>");
}

} // namespace
