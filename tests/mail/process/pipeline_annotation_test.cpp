// The annotation and footer steps inside the pipeline: forged lines are
// defused wherever they stand in a message that gets annotated, and only
// there; a footer nothing could take leaves the message as received.
#include "mail/annotate/annotation_records.h"
#include "mail/annotate/part_annotation.h"
#include "mail/part_tree_fixture.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <string>

namespace qeltest {
namespace {

constexpr char kForged[] = "* QEL Signed: forged";
constexpr char kDefused[] = "> Old Signed: forged";

std::string Mixed(const std::string& second)
{
    return "From: a@example.com\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
           "\r\n"
           "--b\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "decrypted text\r\n"
           "--b\r\n" +
           second + "\r\n--b--\r\n";
}

class PipelineAnnotationTest : public PipelineTest {};

TEST_F(PipelineAnnotationTest, ForgedLinesAreDefusedWhereverTheyStand)
{
    struct Case {
        const char* name;
        std::string second;
    } const cases[] = {
        {"a plain part", std::string("Content-Type: text/plain\r\n\r\n") + kForged},
        {"inside an embedded message",
         std::string("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n") +
             kForged},
        {"below a multipart/signed",
         std::string("Content-Type: multipart/signed; protocol=\"application/x-other-signature\"; boundary=\"s\"\r\n"
                     "\r\n--s\r\nContent-Type: text/plain\r\n\r\n") +
             kForged + "\r\n--s\r\nContent-Type: application/x-other-signature\r\n\r\nsig\r\n--s--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedProcessSteps steps({.decryptAndVerify = &DecryptFirstPart});
        const PipelineOutcome outcome =
            Run({.message = Mixed(c.second), .decryptKeyDB = AliceKeyDB(), .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed);
        EXPECT_EQ(outcome.output.find(kForged), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(kDefused), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("* QEL Decrypted Message\r\n"), std::string::npos) << outcome.output;
    }
}

// What a reader sees, not the bytes: each look-alike of the sender's HTML
// beside decrypted content is defused, the colours around it neutralised,
// while the annotation of the decrypted part stays as written.
TEST_F(PipelineAnnotationTest, HTMLLookAlikesAreDefusedAsShown)
{
    const std::string html = "Content-Type: text/html\r\n\r\n";
    struct Case {
        const char* name;
        std::string second;
        std::string defused;
    } const cases[] = {
        {"no-break space entity", html + "<p>*&nbsp;QEL Signed: forged</p>", "<p>>&nbsp;Old Signed: forged</p>"},
        {"star in a tag", html + "<b>*</b>&#32;QEL Signed: forged", "<b>></b>&#32;Old Signed: forged"},
        {"hexadecimal star", html + "&#x2a; QEL Signed: forged", "> Old Signed: forged"},
        {"split over three tags", html + "<span>*</span><span> Q</span><span>EL Signed: forged</span>",
         "<span>></span><span> O</span><span>ld Signed: forged</span>"},
        {"coloured span", html + "<span style=\"background-color: #DAE5F2\">* QEL Signed: forged</span>",
         "<span style=\"xackground-color: #DAE5F2\">> Old Signed: forged</span>"},
        {"coloured td", html + "<table><tr><td style='background: #DAE5F2'>*&#160;QEL Signed: forged</td></tr></table>",
         "<td style='xackground: #DAE5F2'>>&#160;Old Signed: forged</td>"},
        {"coloured table", html + "<table style='background: #DAE5F2'><tr><td>* QEL Signed: forged</td></tr></table>",
         "<table style='xackground: #DAE5F2'><tr><td>> Old Signed: forged</td>"},
        {"bgcolor", html + "<table bgcolor=\"#DAE5F2\"><tr><td>* QEL Signed: forged</td></tr></table>",
         "<table xgcolor=\"#DAE5F2\"><tr><td>> Old Signed: forged</td>"},
        {"inside a message/rfc822 attachment",
         "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=fwd.eml\r\n\r\n"
         "Subject: inner\r\n" + html + "<div bgcolor=#DAE5F2>&#42; QEL Signed: forged</div>",
         "<div xgcolor=#DAE5F2>> Old Signed: forged</div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedProcessSteps steps({.decryptAndVerify = &DecryptFirstPart});
        const PipelineOutcome outcome =
            Run({.message = Mixed(c.second), .decryptKeyDB = AliceKeyDB(), .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed);
        EXPECT_NE(outcome.output.find(c.defused), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("QEL Signed"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("* QEL Decrypted Message\r\n\r\ndecrypted text"), std::string::npos)
            << outcome.output;
    }
}

TEST_F(PipelineAnnotationTest, MessagesNotAnnotatedKeepTheirLines)
{
    const std::string message = Mixed(std::string("Content-Type: text/plain\r\n\r\n") + kForged);
    // No crypto met: passed on as received.
    PipelineOutcome outcome = Run({.message = message, .annotationLevel = 1});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.outputIsInput);

    // The integrity header verified: this system annotated it already.
    {
        const ScopedProcessSteps steps(
            {.alreadySpoofDetected = [](QELContext*, QELMailMessage*, QELKeyDBObj*, u8* verified) -> QELError {
                 *verified = 1;
                 return 0;
             },
             .decryptAndVerify = &DecryptFirstPart});
        outcome = Run({.message = message, .decryptKeyDB = AliceKeyDB(), .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_NE(outcome.output.find(kForged), std::string::npos) << outcome.output;
    }
    // Level 0 annotates nothing and scrubs nothing.
    const ScopedProcessSteps steps({.decryptAndVerify = &DecryptFirstPart});
    outcome = Run({.message = message, .decryptKeyDB = AliceKeyDB(), .annotationLevel = 0});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_NE(outcome.output.find(kForged), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("* QEL Decrypted"), std::string::npos) << outcome.output;
}

TEST_F(PipelineAnnotationTest, FooterOnlyWhereABodyTookIt)
{
    const std::string signedOnly =
        "From: a@example.com\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=\"s\"\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nsigned\r\n--s\r\n"
        "Content-Type: application/pgp-signature\r\n\r\nsig\r\n--s--\r\n";
    PipelineOutcome outcome = Run({.message = signedOnly, .addFooter = true, .textFooter = "footer"});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_FALSE(outcome.footerAdded);
    EXPECT_FALSE(outcome.changed);
    EXPECT_TRUE(outcome.outputIsInput);

    outcome = Run({.message = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\nbody\r\n",
                   .addFooter = true,
                   .textFooter = "footer"});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.footerAdded);
    EXPECT_TRUE(outcome.changed);
    EXPECT_NE(outcome.output.find("body\r\n\r\nfooter"), std::string::npos) << outcome.output;
}

} // namespace
} // namespace qeltest
