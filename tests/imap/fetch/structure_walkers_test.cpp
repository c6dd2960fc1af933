// The ENVELOPE and body-structure walkers over server text, in the pattern
// form and the hand-coded form ("less-regex").
#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include "cpu_time.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/session/server_fixture.h"

using namespace QELProxy;

namespace {

constexpr const char* kTail = " UID 7)\r\n";

class WalkerTest : public ServerSideTest {
protected:
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("less-regex=1");
        ServerSideTest::TearDown();
    }

    struct Walk {
        QELError err;
        u64 consumed;
        u8 encoded;
    };

    // A fresh session whose server sends `item` and then the rest of a FETCH
    // line; the walker starts at the item.
    Walk Run(const std::string& item, bool lessRegex, bool envelope, bool extended = true)
    {
        QELProxyLibSetEsotericOptions(lessRegex ? "less-regex=1" : "less-regex=0");
        Fresh();
        peer->ServerSends(item + kTail);
        u8 encoded = 0;
        const QELError err = envelope ? QELProxyNewIMAP4MatchEnvelopeMsgAtt(own)
                                      : QELProxyIMAP4MatchBodyMsgAtt(own, extended, &encoded);
        return {err, M().serverData->cursor, encoded};
    }
    // The window's bytes from the start (nothing was consumed).
    std::string Window() const
    {
        const QELProxyData* w = own->mail.serverData;
        return std::string(reinterpret_cast<const char*>(w->buffer + w->dataOffset),
                           static_cast<size_t>(w->dataLength));
    }
};

// The item's text is exactly what the cursor moved over: after a literal
// the window holds the literal's announcement too, so compare by the tail.
#define EXPECT_WALKED(walk, item)                                                             \
    do {                                                                                      \
        EXPECT_EQ((walk).err, kQELError_NoErr);                                               \
        EXPECT_EQ(Window().substr(static_cast<size_t>((walk).consumed)), kTail);              \
    } while (0)

TEST_F(WalkerTest, EnvelopesInBothForms)
{
    const char* const envelopes[] = {
        " (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)",
        " (nil nil nil nil nil nil nil nil nil nil)",
        (" (\"Mon, 1 Jan 2024 00:00:00 +0000\" \"Hi\" ((NIL NIL \"a\" \"x.org\")(NIL NIL \"b\" "
         "\"y.org\")) NIL NIL ((\"B\" NIL \"b\" \"y.org\") (NIL NIL \"c\" \"z.org\")) NIL NIL "
         "NIL \"<m@x>\")"),
        (" (NIL \"a \\\"quoted\\\" (subject)\" ((\"Jo \\\"J\\\" (Doe)\" NIL \"jo\" \"x.org\")) "
         "NIL NIL NIL NIL NIL NIL NIL)"),
        " (NIL {7}\r\nSub\"jct ((NIL NIL \"a\" \"x.org\")) NIL NIL NIL NIL NIL NIL NIL)",
        (" (NIL NIL (({9}\r\nJ\xC3\xB6rg \"x\" NIL \"jo\" \"x.org\")) NIL NIL (({3}\r\n((("
         " NIL \"c\" \"z.org\")) NIL NIL NIL NIL)"),
        (" (NIL NIL ((NIL NIL \"undisclosed\" NIL)(NIL NIL NIL NIL)) NIL NIL NIL NIL NIL NIL "
         "NIL)"),
    };
    for (const char* envelope : envelopes) {
        SCOPED_TRACE(envelope);
        for (bool lessRegex : {false, true}) {
            SCOPED_TRACE(lessRegex);
            const Walk w = Run(envelope, lessRegex, true);
            EXPECT_WALKED(w, envelope);
        }
    }

    const char* const broken[] = {
        "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)",     // no blank
        " (NIL NIL NIL NIL NIL NIL NIL NIL NIL)",         // one list short
        " (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)", // one too many
        " (NIL NIL ((NIL NIL \"a\" \"b\") NIL NIL NIL NIL NIL NIL NIL)",
    };
    for (const char* envelope : broken) {
        SCOPED_TRACE(envelope);
        for (bool lessRegex : {false, true})
            EXPECT_EQ(Run(envelope, lessRegex, true).err, kQELError_MatchNotFound) << lessRegex;
    }
    // The hand-coded form takes any balanced group as an address list
    // without looking into it; the pattern form reads each address.
    const char* const malformedAddresses[] = {
        " (NIL NIL ((NIL NIL \"a\")) NIL NIL NIL NIL NIL NIL NIL)",
        " (NIL NIL (NIL NIL \"a\" \"b\") NIL NIL NIL NIL NIL NIL NIL)",
    };
    for (const char* envelope : malformedAddresses) {
        SCOPED_TRACE(envelope);
        EXPECT_EQ(Run(envelope, false, true).err, kQELError_MatchNotFound);
        EXPECT_WALKED(Run(envelope, true, true), envelope);
    }
}

TEST_F(WalkerTest, EncodedAttachmentFlag)
{
    const std::string text = "(\"TEXT\" \"PLAIN\" ";
    const std::string app = "(\"APPLICATION\" \"OCTET-STREAM\" ";
    struct Row {
        std::string item;
        bool extended;
        u8 encoded;
    } const rows[] = {
        {text + "(\"NAME\" \"report.ASC\") NIL NIL \"7BIT\" 10 1)", false, 1},
        {text + "(\"name\" \"x.qel.txt\") NIL NIL \"7BIT\" 10 1)", false, 0},
        {text + "(\"name\" \"gpg\") NIL NIL \"7BIT\" 10 1)", false, 0},
        {text + "(\"name\" \".gpg\") NIL NIL \"7BIT\" 10 1)", false, 1},
        {text + "(\"name\" \"a.Qel\") NIL NIL \"7BIT\" 10 1)", false, 1},
        {text + "(\"nam\" \"a.sig\" \"names\" \"a.sig\" \"filename\" \"a.sig\") NIL NIL \"7BIT\" 10 1)",
         false, 0},
        {app + "(\"charset\" \"x\" {4}\r\nNaMe {10}\r\nsecret.asc) NIL NIL \"BASE64\" 10)", false, 1},
        {app + "(\"charset\" \"x\" {4}\r\nNaMe \"sec.txt\") NIL NIL \"BASE64\" 10)", false, 0},
        {app + "(\"name\" \"a\\\\.asc\") NIL NIL \"BASE64\" 10)", false, 1},
        {app + "NIL NIL NIL \"BASE64\" 10 NIL (\"attachment\" (\"FILENAME\" \"secret.sig\")) NIL NIL)",
         true, 1},
        {app + "NIL NIL NIL \"BASE64\" 10 NIL (\"attachment\" (\"name\" \"secret.sig\")) NIL NIL)",
         true, 0},
        // A multipart's own parameters only with extension data.
        {"(" + text + "NIL NIL NIL \"7BIT\" 1 1) \"mixed\" (\"name\" \"all.asc\") NIL NIL)", true, 1},
        {"(" + text + "NIL NIL NIL \"7BIT\" 1 1) \"mixed\")", false, 0},
        // Inside a forwarded message; and once set, the rest is still read.
        {"(" + text + "NIL NIL NIL \"7BIT\" 1 1)(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 "
                      "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) " +
             app + "(\"name\" \"inner.gpg\") NIL NIL \"BASE64\" 10) 12)" + text +
             "(\"name\" \"a.txt\") NIL NIL \"7BIT\" 1 1) \"mixed\")",
         false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        for (bool lessRegex : {false, true}) {
            const Walk w = Run(row.item, lessRegex, false, row.extended);
            EXPECT_WALKED(w, row.item);
            EXPECT_EQ(w.encoded, row.encoded) << lessRegex;
        }
    }
}

TEST_F(WalkerTest, BodyStructureShapes)
{
    const std::string part = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 10 1";
    const char* const accepted[] = {
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1)",              // no extension data
        "(\"IMAGE\" \"PNG\" NIL NIL NIL \"BASE64\" 10)",               // no extension data
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL)",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL)",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL \"en\" \"loc\" 5 (1 \"a\" (NIL)))",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL ())",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL {3}\r\nabc)",
        ("((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL NIL NIL)(\"TEXT\" \"HTML\" NIL NIL "
         "NIL \"7BIT\" 2 1 NIL NIL NIL NIL) \"alternative\" (\"BOUNDARY\" \"b\") NIL NIL NIL)"),
    };
    for (const char* item : accepted) {
        SCOPED_TRACE(item);
        for (bool lessRegex : {false, true}) {
            const Walk w = Run(item, lessRegex, false, true);
            EXPECT_WALKED(w, item);
        }
    }

    // Items that are none of a number, an nstring or a list must not make a
    // loop stand still.
    const std::string refused[] = {
        part + " NIL NIL NIL x)",
        part + " NIL NIL NIL (1 x))",
        part + " NIL NIL NIL (x))",
        part + " NIL NIL NIL 99999999999)",
        part + " NIL NIL NIL 4294967296)",
        part + " NIL (\"inline\" NIL x) NIL)",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 4294967296 1)",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10)",
        "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1",
    };
    for (const std::string& item : refused) {
        SCOPED_TRACE(item);
        const auto start = ThreadCPUTime();
        EXPECT_EQ(Run(item, true, false, true).err, kQELError_MatchNotFound);
        EXPECT_LT(ThreadCPUTime() - start, kMostCPUTime);
    }
}

TEST_F(WalkerTest, NestingBudget)
{
    const std::string leaf = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
    auto nestedBodies = [&](int n) {
        std::string s = leaf;
        for (int i = 1; i < n; ++i)
            s = "(" + s + " \"mixed\")";
        return s;
    };
    EXPECT_WALKED(Run(nestedBodies(100), true, false, false), "");
    EXPECT_EQ(Run(nestedBodies(101), true, false, false).err, kQELError_MatchNotFound);

    auto nestedLists = [](int n) {
        return "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL " + std::string(n, '(') + "1" +
               std::string(n, ')') + ")";
    };
    EXPECT_WALKED(Run(nestedLists(50), true, false, true), "");
    EXPECT_EQ(Run(nestedLists(101), true, false, true).err, kQELError_MatchNotFound);
    EXPECT_EQ(Run(nestedLists(5000), true, false, true).err, kQELError_MatchNotFound);

    // message/rfc822 parts inside each other share the same budget.
    std::string forwards = leaf;
    for (int i = 0; i < 101; ++i)
        forwards = "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 1 (NIL NIL NIL NIL NIL NIL NIL "
                   "NIL NIL NIL) " +
                   forwards + " 1)";
    M().serverData->maxBufferSize = 1 << 20;
    EXPECT_EQ(Run(forwards, true, false, false).err, kQELError_MatchNotFound);
}

TEST_F(WalkerTest, LinearInWhatTheServerSends)
{
    // As many addresses and parts as one 64 KiB server line holds, and a
    // quarter of that: four times the text may cost about four times the
    // time, never sixteen.
    auto addresses = [](int n) {
        std::string s = " (NIL NIL (";
        for (int i = 0; i < n; ++i)
            s += "(NIL NIL \"a\" \"b\")";
        return s + ") NIL NIL NIL NIL NIL NIL NIL)";
    };
    auto parts = [](int n) {
        std::string s = "(";
        for (int i = 0; i < n; ++i)
            s += "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
        return s + " \"mixed\")";
    };
    for (bool lessRegex : {false, true}) {
        SCOPED_TRACE(lessRegex);
        std::chrono::nanoseconds took[2] = {};
        for (int scale : {0, 1}) {
            const int factor = scale == 0 ? 1 : 4;
            // Best of three, in this thread's CPU time.
            took[scale] = std::chrono::hours(1);
            for (int round = 0; round < 3; ++round) {
                const auto start = ThreadCPUTime();
                EXPECT_WALKED(Run(addresses(750 * factor), lessRegex, true), "");
                EXPECT_WALKED(Run(parts(375 * factor), lessRegex, false, false), "");
                took[scale] = std::min(took[scale], ThreadCPUTime() - start);
            }
        }
        EXPECT_LT(took[1], kMostCPUTime);
        EXPECT_LT(took[1], 8 * took[0]) << took[0].count() << " " << took[1].count();
    }
}

} // namespace
