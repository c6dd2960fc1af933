// Lines that must match a pattern: a PCRE read consumes one line however
// many are buffered, "%Nh" items read further lines or send a range on, and
// PCRE2's own failures (match limit, JIT stack) are told apart.
#include <gtest/gtest.h>

#include <string>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/read_helpers.h"

namespace {

using mailtest::PCREPattern;
using mailtest::POSIXPattern;
using mailtest::Text;

constexpr u8 kClient = kQELProxyDirection_FromClient;

class MatchRead : public MailContextTest {};

TEST_F(MatchRead, APCREReadConsumesOneLineOfSeveral)
{
    // A text that may end in a bare CR, as the command patterns' does: over
    // both lines at once it would run on into the second.
    PCREPattern command("^(?<cmd>NOOP|RSET)(?<text>(?:[^\\r]|\\r[^\\n])*\\r?)\\r\\n");
    host.ClientSends("NOOP x\r\r\nRSET\r\n");
    QELProxyMailMatch cmd{}, text{};
    ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, command.get(), "m:cmd", &cmd,
                                            "m:text", &text, nullptr),
              0);
    EXPECT_EQ(Text(cmd), "NOOP");
    EXPECT_EQ(Text(text), " x\r");
    EXPECT_EQ(mail->clientData->cursor, 9u);
    ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, command.get(), "m:cmd", &cmd, nullptr),
              0);
    EXPECT_EQ(Text(cmd), "RSET");
    EXPECT_EQ(host.Count(kQELProxyEvent_Read), 1u);

    // An alternative that is not anchored cannot reach the next line either.
    PCREPattern loose("^(?<noop>NOOP)\\r\\n|(?<rset>RSET)\\r\\n");
    host.ClientSends("HELP\r\nRSET\r\n");
    QELProxyMailConsumeReadBuffer(mail, kClient);
    EXPECT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, loose.get(), nullptr),
              kQELError_MatchNotFound);
    EXPECT_EQ(mail->clientData->cursor, 0u);
}

TEST_F(MatchRead, PCREFailuresOtherThanNoMatch)
{
    // Exponential backtracking stops at PCRE2's match limit.
    PCREPattern runaway("^(?:a|aa)+\\r\\n");
    host.ClientSends(std::string(60, 'a') + "!\r\n");
    EXPECT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, runaway.get(), nullptr),
              kQELError_NamedGroupMissing);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "pcre_exec failed with -47"));
    EXPECT_EQ(mail->clientData->cursor, 0u);

    // A valid line too long for the JIT's stack matches without JIT.
    PCREPattern line("(?:[^\\r]|\\r(?!\\n))*");
    mail->clientData->cursor = mail->clientData->dataLength;
    QELProxyMailConsumeReadBuffer(mail, kClient);
    host.ClientSends(std::string(32768, 'x') + "\r\n");
    QELProxyMailMatch whole{};
    ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, line.get(), "m:*", &whole, nullptr), 0);
    EXPECT_EQ(whole.end - whole.start, 32768);
    EXPECT_EQ(mail->clientData->cursor, 32768u);
}

TEST_F(MatchRead, ContinuationLinesExtendOneMatch)
{
    // A line ending in " \" goes on in the next one.
    POSIXPattern piece("^([a-z]+)( \\\\)?\r\n");
    host.ClientSends("one \\\r\ntwo \\\r\nthree\r\n");
    host.SetReadChunk(4);
    QELProxyMailMatchReadLineCallback more{};
    QELProxyMailMatchReadLineCallbackInit(&more, mail, kClient, piece.get(), 0, "%1m%2h");
    QELProxyMailMatch first{}, second{}, third{};
    ASSERT_EQ(QELProxyMailMatchReadLine(mail, kClient, piece.get(), 0, "%1m%2h", &first, &more,
                                        &second, &more, &third, &more),
              0);
    EXPECT_EQ(Text(first), "one");
    EXPECT_EQ(Text(second), "two");
    EXPECT_EQ(Text(third), "three");
    EXPECT_EQ(mail->clientData->cursor, 21u); // after the third line

    // The item must be the spec's last.
    QELProxyMailConsumeReadBuffer(mail, kClient);
    host.ClientSends("four \\\r\n");
    EXPECT_EQ(QELProxyMailMatchReadLine(mail, kClient, piece.get(), 0, "%2h%1m", &more, &first),
              kQELError_BadParameters);
    // A line the pattern refuses leaves the cursor where it was.
    mail->clientData->cursor = mail->clientData->dataLength;
    QELProxyMailConsumeReadBuffer(mail, kClient);
    host.ClientSends("FIVE\r\n");
    EXPECT_EQ(QELProxyMailMatchReadLine(mail, kClient, piece.get(), 0, nullptr),
              kQELError_MatchNotFound);
    EXPECT_EQ(mail->clientData->cursor, 0u);
}

TEST_F(MatchRead, ARangeIsSentOnFromTheMatch)
{
    POSIXPattern tagged("^([a-z0-9]+) (SELECT) ([A-Za-z]+)\r\n");
    host.ClientSends("a1 SELECT INBOX\r\n");
    QELProxyMailMatchSendCallback group{}, upTo{};
    QELProxyMailMatchSendCallbackInit(&group, mail, kQELProxyDirection_ToServer, 0, 0);
    QELProxyMailMatchSendCallbackInit(&upTo, mail, kQELProxyDirection_ToServer, 1, 1);
    ASSERT_EQ(QELProxyMailMatchReadLine(mail, kClient, tagged.get(), 0, "%3h%2h", &group, &upTo),
              0);
    // Group 3's bytes, then everything from the data start to group 2's end.
    EXPECT_EQ(Writes(kQELProxyDirection_ToServer), std::vector<std::string>{"INBOXa1 SELECT"});
}

} // namespace
