// The handler records of line matches chained as a relayed command uses
// them: the send record, the SASL step and the reply reader, and the
// predicate that picks a record.
#include <gmock/gmock.h>

#include <string>

#include "imap/commands/match_handlers.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "relay_fixture.h"

using namespace QELProxy;

namespace {

class MatchHandlersTest : public RelayTest {
protected:
    // Reads the command's tag and word; the cursor stays behind the word.
    void Start(const std::string& bytes, uint32_t state)
    {
        peer->ClientSends(bytes);
        S().state = state;
        ASSERT_TRUE(S().QueueNextClientCommand());
        S().commands.clear();
    }
};

TEST_F(MatchHandlersTest, SendAndReplyRecordsRelayACommand)
{
    Start("a1 NOOP\r\n", kIMAPState_Authenticated);
    Server("a1 NOOP\r\n", "* 2 EXISTS\r\na1 OK done\r\n");
    QELProxyMailMatchSendCallback send;
    QELProxyMailMatchSendCallbackInit(&send, &M(), kQELProxyDirection_ToServer, 1, 1);
    QELProxyNewIMAP4MatchResponseCallback reply;
    EResponseType type = kIMAPResponse_Other;
    QELProxyMailMatch line{};
    const u8 tag[] = {'a', '1'};
    EXPECT_EQ(QELProxyNewIMAP4MatchResponseCallbackInit(
                  &reply, &QELProxyNewIMAP4ResponseRegMatchHandler, own, tag, 2, 1, 1, &type,
                  &line),
              &reply);
    EXPECT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                        &gQELProxyMailEndOfLineRegEx, 0, "%0h%0h", &send, &reply),
              kQELError_NoErr);
    S().client.Flush();
    EXPECT_EQ(ToServer(), "a1 NOOP\r\n");
    EXPECT_EQ(ToClient(), "* 2 EXISTS\r\na1 OK done\r\n");
    EXPECT_EQ(type, kIMAPResponse_OK);
    EXPECT_EQ(line.end - line.start, 12);
}

TEST_F(MatchHandlersTest, ChallengeRecordRelaysOneSASLStep)
{
    Start("a1 AUTHENTICATE PLAIN\r\nAGFsaWNlAHB3\r\n", kIMAPState_NotAuthenticated);
    Server("PLAIN\r\n", "+ \r\n");
    Server("AGFsaWNlAHB3\r\n", "a1 OK in\r\n");
    QELProxyMailMatchSendCallback sendThrough;
    QELProxyMailMatchSendCallbackInit(&sendThrough, &M(), kQELProxyDirection_ToServer, 1, 1);
    QELProxyNewIMAP4MatchCallback step;
    QELProxyMailMatch answer{};
    QELProxyNewIMAP4MatchCallbackInit(&step, &QELProxyNewIMAP4ChallengeAndResponseRegMatchHandler,
                                      own, 1, "a1", 2, 1, &answer);
    ASSERT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                        &gAUTHENTICATECmdRegEx, 0, "%0h%23h", &sendThrough, &step),
              kQELError_NoErr);
    EXPECT_EQ(AsString(answer), "AGFsaWNlAHB3");
    QELProxyMailMatchSendCallback send;
    QELProxyMailMatchSendCallbackInit(&send, &M(), kQELProxyDirection_ToServer, 0, 1);
    QELProxyNewIMAP4MatchResponseCallback reply;
    QELProxyNewIMAP4MatchResponseCallbackInit(&reply, &QELProxyNewIMAP4ResponseRegMatchHandler,
                                              own, reinterpret_cast<const u8*>("a1"), 2, 1, 1,
                                              nullptr, nullptr);
    ASSERT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                        &gQELProxyMailEndOfLineRegEx, 0, "%0h%0h", &send, &reply),
              kQELError_NoErr);
    S().client.Flush();
    EXPECT_EQ(ToServer(), "a1 AUTHENTICATE PLAIN\r\nAGFsaWNlAHB3\r\n");
    EXPECT_EQ(ToClient(), "+ \r\na1 OK in\r\n");

    // The server ends the exchange instead of asking: its reply reaches the
    // client and the step fails.
    Fresh();
    Start("a2 AUTHENTICATE LOGIN\r\n", kIMAPState_NotAuthenticated);
    Server("LOGIN\r\n", "a2 NO not here\r\n");
    QELProxyMailMatchSendCallbackInit(&sendThrough, &M(), kQELProxyDirection_ToServer, 1, 1);
    QELProxyNewIMAP4MatchCallbackInit(&step, &QELProxyNewIMAP4ChallengeAndResponseRegMatchHandler,
                                      own, 1, "a2", 2, 1, &answer);
    EXPECT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                        &gAUTHENTICATECmdRegEx, 0, "%0h%23h", &sendThrough, &step),
              kQELError_BadServerReply);
    S().client.Flush();
    EXPECT_EQ(ToClient(), "a2 NO not here\r\n");
}

TEST_F(MatchHandlersTest, ClientLiteralCountsPastTheWindowEndTheSessionBeforeWaiting)
{
    for (const char* line : {"a1 LOGIN {4294967301}\r\n", "a1 LOGIN {2147483647}\r\n",
                             "a1 LOGIN {104857601}\r\n"}) {
        SCOPED_TRACE(line);
        Fresh();
        Start(line, kIMAPState_NotAuthenticated);
        QELProxyMailMatchSendCallback send;
        QELProxyMailMatchSendCallbackInit(&send, &M(), kQELProxyDirection_ToServer, 1, 0);
        QELProxyNewIMAP4MatchCallback literal;
        QELProxyNewIMAP4MatchCallbackInit(&literal, &QELProxyNewIMAP4LiteralRegMatchHandler, own,
                                          1, "a1", 2, 1, nullptr);
        EXPECT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                            &gSpaceAStringRegEx, 0, "%0h%5h", &send, &literal),
                  kQELError_BufferTooSmall);
        EXPECT_EQ(S().state, kIMAPState_Ended);
        for (const qeltest::HostEvent& event : peer->Events())
            EXPECT_FALSE(event.type == kQELProxyEvent_Read &&
                         event.direction == kQELProxyDirection_FromServer);
    }
}

// A handler that counts its calls.
struct Counter {
    QELProxyRegMatchHandlerProc handler;
    int calls;
};

QELError sCount(void*, u32, QELRegMatch*, u32, const char*, va_list, void* record)
{
    ++static_cast<Counter*>(record)->calls;
    return kQELError_NoErr;
}

TEST_F(MatchHandlersTest, PredicatePicksTheRecordByTheBytes)
{
    const u32 three = 3;
    const u32 five = 5;
    struct Case {
        const void* a;
        const void* b;
        bool withOther;
        int equalCalls;
        int otherCalls;
    } const cases[] = {
        {&three, &three, true, 1, 0},
        {&three, &five, true, 0, 1},
        {&three, &five, false, 0, 0}, // a null choice does nothing
        {nullptr, nullptr, true, 0, 1}, // nothing to compare is "other"
    };
    for (const Case& c : cases) {
        Fresh();
        Start("a1 NOOP\r\n", kIMAPState_Authenticated);
        Counter equal{&sCount, 0};
        Counter other{&sCount, 0};
        QELProxyNewIMAP4BinaryPredicate predicate;
        QELProxyNewIMAP4BinaryPredicateInit(&predicate,
                                            &QELProxyNewIMAP4MemCmpPredicateRegMatchHandler, c.a,
                                            c.b, 4, &equal, c.withOther ? &other : nullptr);
        EXPECT_EQ(QELProxyMailMatchReadLine(&M(), kQELProxyDirection_FromClient,
                                            &gQELProxyMailEndOfLineRegEx, 0, "%0h", &predicate),
                  kQELError_NoErr);
        EXPECT_EQ(equal.calls, c.equalCalls);
        EXPECT_EQ(other.calls, c.otherCalls);
    }
}

} // namespace
