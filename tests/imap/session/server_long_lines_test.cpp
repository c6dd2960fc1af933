// Server lines longer than the mail layer's line bound: the kinds the proxy
// only passes on reach the client byte for byte, a SEARCH answer is learnt
// from, every other kind is still refused, and the server window stays the
// same size however long the line.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "imap/frame/exception.h"
#include "mailproxy/common/mail_line_end.h"
#include "server_fixture.h"

using namespace QELProxy;

namespace {

constexpr size_t kBound = kQELProxyMailMaxLineLength;

std::string Numbers(u32 first, u32 last)
{
    std::string out;
    for (u32 n = first; n <= last; ++n)
        out += " " + std::to_string(n);
    return out;
}

class LongServerLinesTest : public ServerSideTest {
protected:
    void SetUp() override
    {
        ServerSideTest::SetUp();
        // Megabytes of traffic: the data-level log would only slow it.
        gGlobalLogLevel = kQELProxyLogLevel_Standard;
    }
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("less-regex=1");
        ServerSideTest::TearDown();
    }

    // A fresh session past the banner reads `serverBytes` then "t1 OK"; what
    // the client got.
    std::string ReadToT1(const std::string& serverBytes, size_t chunk = 0)
    {
        Fresh();
        S().state = kIMAPState_Selected;
        S().relaySEARCHResponses = 1;
        if (chunk != 0)
            peer->SetReadChunk(chunk);
        peer->ServerSends(serverBytes + "t1 OK done\r\n");
        return Read();
    }
    std::string Read()
    {
        EResponseType type = kIMAPResponse_Other;
        S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                                 IMAPProxy::kBlockingRead);
        S().client.Flush();
        EXPECT_EQ(type, kIMAPResponse_OK);
        return peer->ClientReceived();
    }
    static QELError CodeOf(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const QELException& e) {
            return e.code();
        }
        return kQELError_NoErr;
    }
};

TEST_F(LongServerLinesTest, PassedOnKindsReachTheClientWholeWithABoundedWindow)
{
    const std::string filler(3 * kBound, 'a');
    struct Case {
        std::string line;
        std::vector<size_t> chunks;
    };
    std::vector<Case> cases = {
        {"* SEARCH" + Numbers(1, 30000) + "\r\n", {0, 4093}},
        {"* LIST (\\HasNoChildren) \"/\" \"" + filler + "\"\r\n", {0, 4093}},
        {"* STATUS " + filler + " (MESSAGES 3)\r\n", {0, 4093}},
        {"* 7 XFOO" + filler + "\r\n", {0, 4093}},
        // Bare CR and LF stay inside the line.
        {"* XFOO " + filler + "\r" + filler + "\n" + filler + "\r\n", {0, 4093}},
        // Literals after the bound, a long stretch after one; and a line
        // whose first stretch is short.
        {"* XFOO " + filler + " {0}\r\n {0002}\r\nxy" + filler + "\r\n", {0, 4093}},
        {"* XFOO {3}\r\nabc " + filler + " {1}\r\nz\r\n", {0, 4093}},
    };
    // An announcement at every offset against 7-byte reads.
    for (size_t pad = 0; pad < 7; ++pad)
        cases.push_back({"* XFOO " + std::string(kBound + pad, 'b') + " {5}\r\nhe\r\no\r\n", {7}});
    for (const Case& c : cases) {
        for (const size_t chunk : c.chunks) {
            SCOPED_TRACE(c.line.substr(0, 20) + " read size " + std::to_string(chunk));
            std::string got;
            EXPECT_EQ(CodeOf([&] { got = ReadToT1(c.line + "* 4 RECENT\r\n", chunk); }), 0);
            EXPECT_TRUE(got == c.line + "* 4 RECENT\r\n")
                << got.size() << " bytes, not " << c.line.size() + 12;
            EXPECT_NE(S().state, kIMAPState_Ended);
        }
    }

    // Sixteen times the bound costs no more window than the bound itself.
    const std::string huge = "* XFOO " + std::string(16 * kBound, 'z') + "\r\n";
    EXPECT_EQ(ReadToT1(huge).size(), huge.size());
    EXPECT_LE(S().server.ReadBuffer()->bufferSize, 4 * kBound);
}

TEST_F(LongServerLinesTest, SearchNumbersAreLearntAsFromAShortAnswer)
{
    const std::string numbers = Numbers(1, 20000);
    std::vector<u32> all(20000);
    for (u32 n = 0; n < all.size(); ++n)
        all[n] = n + 1;
    std::vector<u32> plusMax = all;
    plusMax.push_back(4294967295u);
    struct Case {
        const char* tail;
        std::vector<u32> learnt;
    } const cases[] = {
        {"", all},
        {" 4294967295", plusMax},
        // The scan ends at a 0 or anything not a number.
        {" 0 5", all},
        {"x 7", all},
        // A number past 32 bits: nothing learnt, the answer still relayed.
        {" 4294967296 8", {}},
    };
    for (const char* option : {"less-regex=1", "less-regex=0"}) {
        QELProxyLibSetEsotericOptions(option);
        for (const Case& c : cases) {
            for (const u8 relay : {0, 1}) {
                SCOPED_TRACE(std::string(option) + " tail '" + c.tail + "' relay " +
                             std::to_string(relay));
                Fresh();
                S().state = kIMAPState_Selected;
                S().collectSEARCHResults = 1;
                S().relaySEARCHResponses = relay;
                S().searchResults = {99};
                peer->SetReadChunk(4093);
                const std::string line = "* SEARCH" + numbers + c.tail + "\r\n";
                peer->ServerSends(line + "t1 OK done\r\n");
                EXPECT_EQ(Read(), relay != 0 ? line : "");
                EXPECT_EQ(S().searchResults, c.learnt);
            }
        }
    }
}

TEST_F(LongServerLinesTest, LinesTheProxyRewritesOrMustSeeWholeAreStillRefused)
{
    const std::string filler(2 * kBound, 'q');
    struct Case {
        std::string line;
        bool greeting;
    } const cases[] = {
        {"* OK [ALERT] " + filler + "\r\n", false},
        {"* BYE " + filler + "\r\n", false},
        {"* CAPABILITY IMAP4rev1 " + filler + "\r\n", false},
        {"* 3 FETCH (FLAGS (" + filler + "))\r\n", false},
        {"* 5 exists " + filler + "\r\n", false},
        {"t1 OK " + filler + "\r\n", false},
        {"+ " + filler + "\r\n", false},
        {"* XFOO " + filler + "\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 16));
        Fresh();
        S().state = kIMAPState_Selected;
        S().readingGreeting = c.greeting;
        // Pieces that never hold the line's end: a line buffered whole is
        // read as any other.
        peer->SetReadChunk(4093);
        peer->ServerSends(c.line + "t1 OK done\r\n");
        EResponseType type = kIMAPResponse_Other;
        EXPECT_EQ(CodeOf([&] {
                      S().ReadUntilTaggedReply("t1", false, true, type, nullptr,
                                               IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
                  }),
                  kQELError_TooLarge);
        S().client.Flush();
        EXPECT_EQ(peer->ClientReceived(), "");
        EXPECT_EQ(M().longLineSide, kQELProxyDirection_FromServer);
    }
}

TEST_F(LongServerLinesTest, ALiteralThatCannotBeHonouredEndsTheSession)
{
    const std::string filler(2 * kBound, 'a');
    for (const char* announcement : {"{999999999}", "{4294967296}"}) {
        SCOPED_TRACE(announcement);
        Fresh();
        S().state = kIMAPState_Selected;
        M().serverData->maxBufferSize = 4 * kBound;
        peer->ServerSends("* XFOO " + filler + announcement + "\r\nabc\r\nt1 OK done\r\n");
        EResponseType type = kIMAPResponse_Other;
        S().ReadUntilTaggedReply("t1", false, true, type, nullptr, IMAPProxy::kConsumeNone,
                                 IMAPProxy::kBlockingRead);
        S().client.Flush();
        EXPECT_EQ(S().state, kIMAPState_Ended);
        EXPECT_EQ(S().endReason, kQELError_BufferTooSmall);
        // The tagged reply is never read as part of the literal's line.
        EXPECT_EQ(peer->ClientReceived().find("t1 OK"), std::string::npos);
    }
}

TEST_F(LongServerLinesTest, NothingReachesTheClientBeforeTheBannerOrWhileDraining)
{
    const std::string search = "* SEARCH" + Numbers(1, 20000) + "\r\n";
    const std::string other = "* XFOO " + std::string(2 * kBound, 'a') + "\r\n";
    S().state = kIMAPState_New;
    S().relaySEARCHResponses = 1;
    peer->ServerSends(search + other + "t1 OK done\r\n");
    Read();
    EXPECT_EQ(peer->ClientReceived(), "");

    // The proxy's own command failed: its long answers are read past.
    Fresh();
    S().state = kIMAPState_Selected;
    S().outstandingTag = "QEL_0_00003";
    peer->ServerSends(search + other + "QEL_0_00003 OK done\r\n");
    EXPECT_TRUE(S().DrainOutstandingReply());
    S().client.Flush();
    EXPECT_EQ(peer->ClientReceived(), "");
    EXPECT_TRUE(S().outstandingTag.empty());
    EXPECT_NE(S().state, kIMAPState_Ended);
}

} // namespace
