// The credential classifier under every split of a session: whatever the
// reads look like, no credential byte shows and nothing that one whole read
// withholds shows in pieces. (Its verdicts on whole lines are the journal
// traffic tests'.)
#include "core/text/traffic_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Message {
    u8 direction;
    std::string bytes;
    std::string secret; // must never show (empty: none)
};

// Which bytes of each message were withheld, the messages fed in pieces of
// at most `piece` bytes (0: whole).
std::vector<std::vector<bool>> Withheld(const std::vector<Message>& session, size_t piece)
{
    QELTrafficGuard guard{};
    std::vector<std::vector<bool>> result;
    for (const Message& m : session) {
        std::vector<bool> withheld(m.bytes.size(), false);
        const size_t step = piece == 0 ? m.bytes.size() : piece;
        for (size_t at = 0; at < m.bytes.size(); at += step) {
            const size_t n = std::min(step, m.bytes.size() - at);
            std::vector<QELTrafficSpan> spans;
            QELTrafficGuardFeed(&guard, m.direction,
                                reinterpret_cast<const u8*>(m.bytes.data()) + at, u32(n), &spans);
            for (const QELTrafficSpan& span : spans)
                for (u32 i = 0; i < span.length; ++i)
                    withheld[at + span.offset + i] = true;
        }
        result.push_back(withheld);
    }
    return result;
}

TEST(TrafficGuard, NoSplitShowsACredential)
{
    const std::string longUser(150, 'u');
    const std::vector<std::vector<Message>> sessions = {
        {{1, "AUTH PLAIN\r\n", ""},
         {3, "334 \r\n", ""},
         {1, "AGFsaWNlAHNlY3JldA==\r\n", "AGFsaWNlAHNlY3JldA=="},
         {3, "235 2.7.0 ok\r\n", ""},
         {1, "NOOP\r\n", ""}},
        // A literal announced at the end of a line longer than a head.
        {{1, "a1 LOGIN \"" + longUser + "\" {6}\r\n", longUser},
         {3, "+ go ahead\r\n", ""},
         {1, "secret\r\n", "secret"},
         {3, "a1 OK\r\n", ""}},
        {{1, "USER alice\r\nPASS s3cret\r\n", "s3cret"}, {4, "PASS s3cret\r\n", "s3cret"}},
        {{2, "+OK decrypted\r\n", "+OK decrypted\r\n"}},
    };
    for (size_t s = 0; s < sessions.size(); ++s) {
        const auto whole = Withheld(sessions[s], 0);
        for (size_t piece = 1; piece <= 200; ++piece) {
            const auto split = Withheld(sessions[s], piece);
            for (size_t m = 0; m < sessions[s].size(); ++m) {
                const Message& message = sessions[s][m];
                SCOPED_TRACE("session " + std::to_string(s) + " message " + std::to_string(m) +
                             " pieces of " + std::to_string(piece));
                for (size_t i = 0; i < message.bytes.size(); ++i)
                    ASSERT_TRUE(!whole[m][i] || split[m][i]) << "byte " << i;
                if (message.secret.empty())
                    continue;
                const size_t at = message.bytes.find(message.secret);
                for (size_t i = at; i < at + message.secret.size(); ++i)
                    ASSERT_TRUE(split[m][i] && whole[m][i]) << "byte " << i;
            }
        }
    }
}

TEST(TrafficGuard, DirectionsOutsideTheGuardedOnes)
{
    QELTrafficGuard guard{};
    std::vector<QELTrafficSpan> spans = {{9, 9}};
    const std::string auth = "AUTH LOGIN\r\n";
    // An unknown direction is withheld whole and changes no state.
    QELTrafficGuardFeed(&guard, 7, reinterpret_cast<const u8*>(auth.data()), u32(auth.size()),
                        &spans);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].offset, 0u);
    EXPECT_EQ(spans[0].length, auth.size());
    EXPECT_EQ(guard.sasl, 0);
    // Server bytes show; the classifier only notes them.
    const std::string reply = "334 VXNlcm5hbWU6\r\n";
    QELTrafficGuardFeed(&guard, 3, reinterpret_cast<const u8*>(reply.data()), u32(reply.size()),
                        &spans);
    EXPECT_TRUE(spans.empty());

    // A piece of a line judged again from its start on a copy.
    const std::string pass = "PASS sec";
    QELTrafficGuardFeed(&guard, 1, reinterpret_cast<const u8*>(pass.data()), u32(pass.size()),
                        nullptr);
    QELTrafficGuard copy = guard;
    QELTrafficGuardRestartLine(&copy, 1);
    const std::string noop = "NOOP\r\n";
    QELTrafficGuardFeed(&copy, 1, reinterpret_cast<const u8*>(noop.data()), u32(noop.size()),
                        &spans);
    EXPECT_TRUE(spans.empty());
    QELTrafficGuardFeed(&guard, 1, reinterpret_cast<const u8*>(noop.data()), u32(noop.size()),
                        &spans);
    ASSERT_EQ(spans.size(), 1u); // the original still withholds the rest of the PASS line
    EXPECT_EQ(spans[0].length, noop.size());
}

// A client that pipelines its message with the DATA line: the rest of that
// read is the user's mail and is withheld; other lines, other directions
// and a DATA that is no command line show.
TEST(TrafficGuard, MessageSentWithTheDATALineIsWithheld)
{
    const std::string head = "MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n";
    const std::string body = "Subject: vault\r\n\r\ncode 4711\r\n.\r\nQUIT\r\n";
    struct Case {
        const char* name;
        u8 direction;
        std::string bytes;
        std::vector<std::pair<u32, u32>> withheld;
    };
    const Case cases[] = {
        {"DATA then the message", 1, head + "DATA\r\n" + body,
         {{u32(head.size() + 6), u32(body.size())}}},
        {"lower case, LF only", 1, "data\n" + body, {{5, u32(body.size())}}},
        {"DATA at the end of the read", 1, head + "DATA\r\n", {}},
        {"toward the server", 4, "DATA\r\n" + body, {}},
        {"not alone on its line", 1, "DATA x\r\n" + body, {}},
        {"a longer word", 1, "DATAX\r\n" + body, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELTrafficGuard guard{};
        std::vector<QELTrafficSpan> spans;
        QELTrafficGuardFeed(&guard, c.direction, reinterpret_cast<const u8*>(c.bytes.data()), u32(c.bytes.size()),
                            &spans);
        std::vector<std::pair<u32, u32>> seen;
        for (const QELTrafficSpan& span : spans)
            seen.emplace_back(span.offset, span.length);
        EXPECT_EQ(seen, c.withheld);
    }
}

TEST(TrafficGuard, AMissedStretchAssumesTheWorst)
{
    QELTrafficGuard guard{};
    // How many of the bytes are withheld.
    auto withheld = [&guard](u8 direction, const std::string& bytes) {
        std::vector<QELTrafficSpan> spans;
        QELTrafficGuardFeed(&guard, direction, reinterpret_cast<const u8*>(bytes.data()),
                            u32(bytes.size()), &spans);
        u32 count = 0;
        for (const QELTrafficSpan& span : spans)
            count += span.length;
        return count;
    };
    // The start of a server line was missed: its end ends no exchange.
    QELTrafficGuardMissed(&guard, 3);
    withheld(3, "VXNlcm5hbWU6\r\n");
    EXPECT_EQ(withheld(1, "YWxpY2U=\r\n"), 10u);
    withheld(3, "235 ok\r\n");
    EXPECT_EQ(withheld(1, "NOOP\r\n"), 0u);
    // A missed start of a client line withholds the rest of that line.
    QELTrafficGuardMissed(&guard, 1);
    withheld(3, "250 ok\r\n");
    EXPECT_EQ(withheld(1, "cret\r\n"), 6u);
    EXPECT_EQ(withheld(1, "NOOP\r\n"), 0u);
}

} // namespace
