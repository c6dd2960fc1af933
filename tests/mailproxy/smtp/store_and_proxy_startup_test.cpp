// Store-and-proxy's startup: reading a saved status text, bouncing what an
// earlier run left, saving the list after each, and the calls around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_status_text.h"
#include "mailproxy/smtp/store_and_proxy.h"
#include "mailproxy/smtp/store_and_proxy_recorder.h"

namespace {

using smtptest::StatusRecorder;

constexpr char kStatus[] = "-- QEL TSRN 1.0 SMTP STATUS\r\n";
constexpr char kEOM[] = "-- QEL TSRN 1.0 EOM\r\n";
constexpr char kEOF[] = "-- QEL TSRN 1.0 EOF\r\n";
constexpr char kFailed[] = "554 QEL Tesserand: Transaction failed";

class SMTPStoreAndProxyStartupTest : public MailLayerTest {
protected:
    QELError Start(const std::string& text)
    {
        return QELProxySMTPStartup(&StatusRecorder::Handler, &recorder,
                                   reinterpret_cast<const u8*>(text.data()),
                                   static_cast<u32>(text.size()));
    }
    StatusRecorder recorder;
};

TEST_F(SMTPStoreAndProxyStartupTest, NoSavedTextGivesAnEmptyListThatIsSafeToShutDown)
{
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
    ASSERT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0), 0);
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
    EXPECT_TRUE(recorder.Bounces().empty());
    EXPECT_TRUE(recorder.Saves().empty());
}

// An entry names its recipients on To and Cc lines in any letter case, and
// its subject; a folded continuation and a last line without CR LF add
// nothing.
TEST_F(SMTPStoreAndProxyStartupTest, SavedEntryBouncesWithItsRecipientsAndSubject)
{
    const std::string entry =
        "From: alice@example.org\r\nTo: bob@example.net\r\n  carol@example.net\r\n"
        "cC:\t dave@example.net\r\nSUBJECT: Quarterly figures\r\nX-Extra: 1\r\n";
    ASSERT_EQ(Start(kStatus + entry + kEOF + std::string("to: late@example.net")), 0);
    const auto bounces = recorder.Bounces();
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_FALSE(bounces[0].withContext);
    EXPECT_EQ(bounces[0].headers, entry);
    EXPECT_EQ(bounces[0].recipients, (std::vector<std::string>{"bob@example.net", "dave@example.net"}));
    EXPECT_EQ(bounces[0].subject, "Quarterly figures");
    EXPECT_EQ(bounces[0].reply, kFailed);
    // The entry leaves the list and the empty list is saved.
    EXPECT_EQ(recorder.Saves(), (std::vector<std::string>{""}));
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
}

// Recipients reach the host as C strings: a NUL in a saved To line ends
// that recipient there, and one that starts with a NUL is no recipient.
TEST_F(SMTPStoreAndProxyStartupTest, RecipientEndsAtANul)
{
    const std::string entry = std::string("To: \0\0x@example.net\r\nCc: erin@example.net\0junk\r\n", 48);
    ASSERT_EQ(Start(kStatus + entry + kEOF), 0);
    const auto bounces = recorder.Bounces();
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_EQ(bounces[0].recipients, (std::vector<std::string>{"erin@example.net"}));
}

// Entries come back in order, each as saved (the save's CR LF included);
// each bounce is followed by the save of what is left.
TEST_F(SMTPStoreAndProxyStartupTest, TwoEntriesBounceInOrderAndEachRemovalIsSaved)
{
    const std::string first = "To: a@x\r\nSubject: one\r\n";
    const std::string second = "To: b@x\r\n";
    // A subject holding a marker's text is no marker: it stays in its entry.
    const std::string third = "Subject: -- QEL TSRN 1.0 EOM\r\n";
    ASSERT_EQ(Start(kStatus + first + "\r\n" + kEOM + second + "\r\n" + kEOM + third + "\r\n" + kEOF),
              0);
    const auto bounces = recorder.Bounces();
    ASSERT_EQ(bounces.size(), 3u);
    EXPECT_EQ(bounces[0].headers, first + "\r\n");
    EXPECT_EQ(bounces[1].headers, second + "\r\n");
    EXPECT_EQ(bounces[2].headers, third + "\r\n");
    EXPECT_EQ(bounces[2].subject, "-- QEL TSRN 1.0 EOM");
    EXPECT_TRUE(bounces[1].subject.empty());
    const auto saves = recorder.Saves();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(saves[0], kStatus + second + "\r\n\r\n" + kEOM + third + "\r\n\r\n" + kEOF);
    EXPECT_EQ(saves[1], kStatus + third + "\r\n\r\n" + kEOF);
    EXPECT_EQ(saves[2], "");
}

TEST_F(SMTPStoreAndProxyStartupTest, UnreadableTextsGiveCorruptRecordAndNoList)
{
    const std::string entry = "To: a@x\r\n";
    const std::vector<std::string> unreadable = {
        "garbage" + entry + kEOF,                           // no status marker
        kStatus + entry,                                     // no end marker
        kStatus + entry + kEOM,                              // no end after a separator
        std::string(kStatus) + kEOM + entry + kEOF,          // empty entry before a separator
        kStatus + entry + "X-Note: -- QEL TSRN 1.0 EOF\r\n", // an end marker inside a line
    };
    for (const std::string& text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Start(text), kQELError_CorruptRecord);
        EXPECT_TRUE(recorder.Bounces().empty());
        EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
        // No list was kept: a later startup is allowed.
        EXPECT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0), 0);
        QELProxySMTPShutdown();
    }
    // An empty entry before the end marker is the normal end.
    EXPECT_EQ(Start(std::string(kStatus) + kEOF), 0);
    EXPECT_TRUE(recorder.Bounces().empty());
}

// The bounce handler's refusal stops the loop: the entry stays listed for
// the next start, which the host cannot get while this list lives.
TEST_F(SMTPStoreAndProxyStartupTest, RefusedBounceStopsTheLoopAndKeepsTheList)
{
    recorder.bounceAnswer = -1;
    ASSERT_EQ(Start(kStatus + std::string("To: a@x\r\n") + kEOM + "To: b@x\r\n" + kEOF), 0);
    EXPECT_EQ(recorder.Bounces().size(), 1u);
    EXPECT_TRUE(recorder.Saves().empty());
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 0);
    EXPECT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0),
              kQELError_BadParameters);
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 0);
    // Cleanup frees the list; the next run may start again.
    while (QELProxyLibCleanup() == kQELError_NoErr) {
    }
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPSafeToShutDown(), 1);
    EXPECT_EQ(QELProxySMTPStartup(&StatusRecorder::Handler, &recorder, nullptr, 0), 0);
}

TEST(SMTPStatusTextTest, WritingAndReadingBack)
{
    std::string text;
    ASSERT_EQ(QELProxySMTPWriteStatusText({}, &text), 0);
    EXPECT_EQ(text, "");
    const std::vector<std::string_view> entries = {"To: a@x\r\n", "Subject: b\r\n"};
    ASSERT_EQ(QELProxySMTPWriteStatusText(entries, &text), 0);
    std::vector<std::string_view> read;
    ASSERT_EQ(QELProxySMTPReadStatusText(text, &read), 0);
    EXPECT_EQ(read, (std::vector<std::string_view>{"To: a@x\r\n\r\n", "Subject: b\r\n\r\n"}));
    EXPECT_TRUE(QELProxySMTPHoldsMarkerLine("To: a@x\r\n-- QEL TSRN 1.0 X\r\n"));
    EXPECT_FALSE(QELProxySMTPHoldsMarkerLine("Subject: -- QEL TSRN 1.0 EOM\r\n"));
}

} // namespace
