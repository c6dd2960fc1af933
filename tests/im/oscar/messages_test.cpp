// Instant messages between two proxies of the product through a relay that
// plays the server: the key exchange run by the first message, the banner
// rules, the state table with its answers, simultaneous exchanges, bounded
// waits, refused keys, stray messages and plain messages posing as
// protected ones.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/journal_recorder.h"
#include "im/buddy/buddy_list.h"
#include "im/im_fixture.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/oscar/messages_fixture.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_service.h"

namespace {

using namespace messagetest;

const std::string kBanner(qelOSCARConversationBanner());

std::string Wide(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// The messages with a text that a side's client received.
std::vector<std::string> Texts(const Side& side)
{
    std::vector<std::string> texts;
    for (const Icbm& icbm : side.ClientIcbms()) {
        if (icbm.subtype == 7 && icbm.channel == 1)
            texts.push_back(icbm.fragment);
    }
    return texts;
}

size_t Acks(const Side& side, u32 requestID)
{
    size_t count = 0;
    for (const Icbm& icbm : side.ClientIcbms())
        count += icbm.subtype == 0x000C && icbm.requestID == requestID ? 1 : 0;
    return count;
}

// The IMSP kinds a side wrote to the server, in order ('c' for a message
// that went out in clear).
std::string KindsSent(const Side& side)
{
    std::string kinds;
    for (const Icbm& icbm : side.sentToServer) {
        if (icbm.subtype != 6)
            continue;
        kinds += icbm.channel == 2 && !icbm.imsp.empty() ? static_cast<char>('0' + icbm.imsp[0]) : 'c';
    }
    return kinds;
}

class IMMessages : public Messages {
protected:
    void SetUp() override
    {
        Messages::SetUp();
        MakeSides("Alice", "bob");
    }
    // Runs the first message from side 0 so both sides are established.
    void Establish()
    {
        ASSERT_EQ(Send(0, Fragment("hello")), 2);
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(State(0), kQELProxyIMState_Established);
        ASSERT_EQ(State(1), kQELProxyIMState_Established);
    }
};

TEST_F(IMMessages, FirstMessageRunsTheExchangeAndIsDeliveredWithTheBanner)
{
    for (bool ack : {true, false}) {
        SCOPED_TRACE(ack);
        MakeSides("Alice", "bob");
        const u32 requestID = ack ? 0xA1 : 0xA2;
        ASSERT_EQ(Send(0, Fragment("hello bob"), ack, requestID), 2);
        EXPECT_EQ(KindsSent(sides[0]), "02");
        EXPECT_EQ(KindsSent(sides[1]), "1");
        // The acknowledgement follows the Finish, once and only when asked.
        EXPECT_EQ(Acks(sides[0], requestID), ack ? 1u : 0u);
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(Texts(sides[1]).size(), 1u);
        EXPECT_EQ(Texts(sides[1])[0], Fragment("hello bob" + kBanner));
        EXPECT_TRUE(sides[1].ClientIcbms()[0].ack);
        EXPECT_EQ(sides[1].ClientIcbms()[0].name, "alice");
        EXPECT_EQ(sides[0].Notices(kOSCARNotice_Protected), 1u);
        EXPECT_EQ(sides[1].Notices(kOSCARNotice_Protected), 1u);
        EXPECT_EQ(State(0), kQELProxyIMState_Established);
        EXPECT_EQ(State(1), kQELProxyIMState_Established);
        EXPECT_TRUE(Texts(sides[0]).empty()) << "no IMSP traffic reaches a client";
    }
}

TEST_F(IMMessages, OnlyTheAnsweringSidesFirstDataCarriesTheBanner)
{
    Establish();
    ASSERT_EQ(Send(1, Fragment("reply one"), true, 0xB1), 2);
    ASSERT_EQ(Send(1, Fragment("reply two")), 2);
    ASSERT_EQ(Send(0, Fragment("again")), 2);
    EXPECT_EQ(Acks(sides[1], 0xB1), 1u);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(Texts(sides[0]), (std::vector<std::string>{Fragment("reply one" + kBanner),
                                                         Fragment("reply two")}));
    EXPECT_EQ(Texts(sides[1]).back(), Fragment("again"));
    EXPECT_EQ(KindsSent(sides[1]), "133");
    const auto sent = sides[1].Logged(28);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].args, (std::vector<std::string>{"13", "alice"})) << "length, never text";
    for (const Side& side : sides) {
        for (const LogLine& line : side.logs) {
            for (const std::string& arg : line.args) {
                for (const char* text : {"hello", "reply", "again"})
                    EXPECT_EQ(arg.find(text), std::string::npos) << line.code;
            }
        }
    }
}

TEST_F(IMMessages, TheAcknowledgementIsBuiltFromTheParsedFields)
{
    Establish();
    // A client header extension (flag 0x8000) must not shift what is copied.
    const std::string plain = ClientMessage("bob", Fragment("ext"), true, 0xC1);
    const std::string frame = Flap(2, 1, Snac(4, 6, U16(4) + "EXTN" + plain.substr(16), 0x8000, 0xC1));
    ASSERT_EQ(Handle(0, frame, kQELProxyDirection_FromClient), 2);
    const auto flaps = SplitFlaps(sides[0].clientStream);
    ASSERT_FALSE(flaps.empty());
    const std::string& ack = flaps.back();
    EXPECT_EQ(ack.substr(6), Snac(4, 0x000C, "CKIE0001" + U16(1) + U8(3) + "bob", 0, 0xC1));
}

TEST_F(IMMessages, StateTable)
{
    // A message while the exchange is pending goes out unchanged, with notice 13.
    SetState(0, kQELProxyIMState_Initiated);
    ASSERT_EQ(Send(0, Fragment("in clear")), 0);
    EXPECT_EQ(KindsSent(sides[0]), "c");
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    SetState(0, kQELProxyIMState_None);
    // An Initiate in state 4 is answered with a Respond; in 2 or 3 with a Reset.
    struct Case {
        QELProxyIMState state;
        char answer;
        size_t notice12;
    };
    for (const Case& c : {Case{4, '1', 0}, Case{2, '5', 0}, Case{3, '5', 1}}) {
        SCOPED_TRACE(c.state);
        sides[1].sentToServer.clear();
        sides[1].notices.clear();
        { imtest::LockedBuddy b(sides[1].oscar()->im.buddyList, "alice"); qelClearBuddy(b.get()); }
        SetState(1, c.state);
        std::string initiate;
        {
            imtest::LockedBuddy b(sides[0].oscar()->im.buddyList, "bob");
            qelClearBuddy(b.get());
            u8* message = nullptr;
            u32 length = 0;
            ASSERT_EQ(qelGenerateIMSPInitiate(sides[0].context(), b.get(), &message, &length, 0, 1, 2), 0);
            initiate = imtest::Take(message, length);
            qelClearBuddy(b.get());
        }
        ASSERT_EQ(Deliver(1, ServerIMSP("Alice", initiate)), 2);
        EXPECT_EQ(KindsSent(sides[1]), std::string(1, c.answer));
        EXPECT_EQ(sides[1].Notices(kOSCARNotice_ProtectionEnded), c.notice12);
    }
}

TEST_F(IMMessages, APeerThatLostItsSessionEndsOursAndTheNextMessageRekeys)
{
    Establish();
    // The peer's proxy restarted: it cannot read our Data, drops it and
    // answers with a Reset, which ends the session here without a downgrade.
    { imtest::LockedBuddy b(sides[1].oscar()->im.buddyList, "alice"); qelClearBuddy(b.get()); }
    ASSERT_EQ(Send(0, Fragment("lost")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(sides[1].Logged(kOSCARLog_MessageNotAllowed).size(), 1u);
    EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_ProtectionEnded), 1u);
    EXPECT_EQ(sides[0].Logged(30).size(), 1u);
    sides[0].sentToServer.clear();
    ASSERT_EQ(Send(0, Fragment("protected again")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(KindsSent(sides[0]), "02");
    EXPECT_EQ(Texts(sides[1]).back(), Fragment("protected again" + kBanner));
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 0u);
}

TEST_F(IMMessages, UnlistedSendersAreAnsweredWithAResetButNeverAResetWithOne)
{
    const std::string initiate = std::string("\x00\x01\x02", 3) + "key block";
    std::string out;
    ASSERT_EQ(Deliver(1, ServerIMSP("mallory", initiate)), 0);
    ASSERT_EQ(sides[1].sentToServer.size(), 1u);
    EXPECT_EQ(sides[1].sentToServer[0].imsp, std::string(1, '\x05'));
    EXPECT_EQ(sides[1].sentToServer[0].name, "mallory");
    ASSERT_EQ(sides[1].ClientIcbms().size(), 1u) << "forwarded unchanged";
    EXPECT_EQ(sides[1].ClientIcbms()[0].imsp, initiate);
    EXPECT_EQ(Deliver(1, ServerIMSP("mallory", std::string(1, '\x05'))), 0);
    EXPECT_EQ(sides[1].sentToServer.size(), 1u);
    EXPECT_EQ(sides[1].Logged(31).size(), 2u);
}

class IMSimultaneous : public Messages,
                       public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(IMSimultaneous, BothHeldMessagesArriveProtected)
{
    MakeSides(GetParam().first, GetParam().second);
    // Both users write at once; the relay holds both Initiates and releases
    // them together, so each proxy meets the other's Initiate in state 1.
    ownFramesOnly = true;
    holdUntil = 2;
    QELError second = 0;
    std::thread other([&] { second = Send(1, Fragment("from two")); });
    const QELError first = Send(0, Fragment("from one"));
    other.join();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    ownFramesOnly = false;
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(State(0), kQELProxyIMState_Established);
    EXPECT_EQ(State(1), kQELProxyIMState_Established);
    const auto atOne = Texts(sides[1]);
    const auto atZero = Texts(sides[0]);
    ASSERT_EQ(atOne.size(), 1u);
    ASSERT_EQ(atZero.size(), 1u);
    EXPECT_NE(atOne[0].find("from one"), std::string::npos);
    EXPECT_NE(atZero[0].find("from two"), std::string::npos);
    // Each user sees the banner on the first protected message received.
    EXPECT_NE(atOne[0].find(kBanner), std::string::npos);
    EXPECT_NE(atZero[0].find(kBanner), std::string::npos);
    for (const Side& side : sides) {
        EXPECT_EQ(side.Notices(kOSCARNotice_SentUnprotected), 0u) << side.name;
        EXPECT_EQ(side.Notices(kOSCARNotice_Protected), 1u) << side.name;
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info)
{
    static const char* const kNames[] = {"LowerWritesFirst", "HigherWritesFirst", "SameName"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Names, IMSimultaneous,
                         ::testing::Values(std::make_pair("alice", "bob"),
                                           std::make_pair("bob", "alice"),
                                           std::make_pair("carol", "Carol")),
                         CaseName);

TEST_F(IMMessages, APeerThatNeverAnswersCostsTheBoundThenTheMessageGoesInClear)
{
    SetKeyExchangeWait(200);
    dropToPeer = true;
    ASSERT_EQ(Send(0, Fragment("anyone there")), 0);
    EXPECT_EQ(KindsSent(sides[0]), "0c");
    const auto notCompleted = sides[0].Logged(kOSCARLog_ExchangeNotCompleted);
    ASSERT_EQ(notCompleted.size(), 1u);
    EXPECT_EQ(notCompleted[0].args, (std::vector<std::string>{"bob", "1"}));
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    EXPECT_EQ(State(0), kQELProxyIMState_None);
    // A late Respond finds no exchange: consumed, logged, answered with a Reset.
    dropToPeer = false;
    relay.clear();
    {
        imtest::LockedBuddy b(sides[1].oscar()->im.buddyList, "alice");
        qelClearBuddy(b.get());
    }
    std::string respond = std::string(1, '\x01') + std::string("\x00\x00\x00\x01", 4) + "xkey";
    sides[0].sentToServer.clear();
    ASSERT_EQ(Deliver(0, ServerIMSP("bob", respond)), 2);
    EXPECT_EQ(sides[0].Logged(kOSCARLog_MessageNotAllowed).size(), 1u);
    EXPECT_EQ(KindsSent(sides[0]), "5");
    // The next message starts a new exchange.
    sides[0].sentToServer.clear();
    ASSERT_EQ(Send(0, Fragment("now")), 2);
    EXPECT_EQ(KindsSent(sides[0]), "02");
}

TEST_F(IMMessages, AtMostFourExchangesWaitOnOneConnection)
{
    SetKeyExchangeWait(300);
    dropToPeer = true;
    for (const char* peer : {"c1", "c2", "c3", "c4"})
        ASSERT_EQ(qelAddBuddyToList(sides[0].oscar()->im.buddyList, peer, nullptr, nullptr), 0);
    for (const char* peer : {"c1", "c2", "c3", "c4"})
        nestedClientMessages.emplace_back(0, ClientMessage(peer, Fragment("hi"), false));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Send(0, Fragment("first")), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Four drivers waited (bob, c1, c2, c3); c4's message went out at once.
    const auto logged = sides[0].Logged(kOSCARLog_ExchangeNotCompleted);
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0].args, (std::vector<std::string>{"c4", "2"}));
    for (size_t i = 1; i < logged.size(); ++i)
        EXPECT_EQ(logged[i].args[1], "1");
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 5u);
    // Nested drivers ended no later than the outer one's deadline.
    EXPECT_LT(took, std::chrono::milliseconds(300 * 2));
}

TEST_F(IMMessages, ARefusedKeyNeverGetsAMessage)
{
    // The responder refuses the Initiate's key: a Reset, and the initiator
    // sends in clear with notice 13.
    sides[1].verdict = 0;
    ASSERT_EQ(Send(0, Fragment("to a refused key")), 0);
    EXPECT_EQ(KindsSent(sides[1]), "5");
    EXPECT_EQ(KindsSent(sides[0]), "0c");
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    EXPECT_EQ(State(1), kQELProxyIMState_PeerReset);
    ASSERT_EQ(Pump(), 0);
    // The initiator refuses the Respond's key: its message is withheld.
    for (Side& side : sides) {
        side.sentToServer.clear();
        side.notices.clear();
        side.clientStream.clear();
    }
    for (int i = 0; i < 2; ++i) {
        imtest::LockedBuddy b(sides[i].oscar()->im.buddyList, i == 0 ? "bob" : "alice");
        qelClearBuddy(b.get());
    }
    sides[1].verdict = 1;
    sides[0].verdict = 0;
    ASSERT_EQ(Send(0, Fragment("secret")), 2);
    EXPECT_EQ(KindsSent(sides[0]), "05") << "no Finish and no clear copy";
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_WithheldKeyRefused), 1u);
    EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(State(1), kQELProxyIMState_PeerReset);
    EXPECT_TRUE(Texts(sides[1]).empty());
}

// Keys the host accepts but the crypto layer will not encrypt to (a signing
// key without an encryption subkey) are refused like a host's refusal.
TEST_F(IMMessages, AKeyTheCryptoLayerCannotUseIsRefusedWithoutEndingTheConnection)
{
    // No Respond can be made to the initiator's key: a Reset answers, and
    // the initiator, which only sees the Reset, sends in clear.
    MakeSides("Alice", "bob", "erin.pub.asc", "bob.sec.asc");
    ASSERT_EQ(Send(0, Fragment("to an unusable key")), 0);
    EXPECT_EQ(KindsSent(sides[1]), "5");
    EXPECT_EQ(KindsSent(sides[0]), "0c");
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    EXPECT_EQ(State(1), kQELProxyIMState_PeerReset);
    // No Finish can be made to the responder's key: the message is withheld.
    MakeSides("Alice", "bob", "alice.sec.asc", "erin.pub.asc");
    ASSERT_EQ(Send(0, Fragment("secret"), true, 0xD1), 2);
    EXPECT_EQ(KindsSent(sides[0]), "05") << "no Finish and no clear copy";
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_WithheldKeyRefused), 1u);
    EXPECT_EQ(Acks(sides[0], 0xD1), 0u);
    EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(State(1), kQELProxyIMState_PeerReset);
    EXPECT_TRUE(Texts(sides[1]).empty());
}

TEST_F(IMMessages, APeersCloseEndsTheSessionAndTheNextMessageRekeys)
{
    Establish();
    std::string close;
    {
        // As the peer's proxy makes it when it ends its side of the session.
        imtest::LockedBuddy b(sides[1].oscar()->im.buddyList, "alice");
        u8* tag = nullptr;
        ASSERT_EQ(qelGenerateIMSPHMAC(sides[1].context(), b.get(), kIMSPCloseLiteral,
                                      sizeof kIMSPCloseLiteral,
                                      b->initiator ? kIMSPDirection_I2R : kIMSPDirection_R2I, &tag),
                  0);
        close = std::string(1, '\x04') + imtest::Take(tag, 32).substr(0, 8);
        qelClearBuddy(b.get());
    }
    sides[0].sentToServer.clear();
    sides[0].clientStream.clear();
    ASSERT_EQ(Deliver(0, ServerIMSP("bob", close)), 2);
    EXPECT_EQ(State(0), kQELProxyIMState_None);
    EXPECT_TRUE(sides[0].clientStream.empty());
    EXPECT_EQ(KindsSent(sides[0]), "") << "a Close is not answered";
    ASSERT_EQ(Send(0, Fragment("after the close")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(KindsSent(sides[0]), "02");
    EXPECT_EQ(Texts(sides[1]).back(), Fragment("after the close" + kBanner));
}

TEST_F(IMMessages, StrayMessagesAreConsumedWithoutEndingTheConnection)
{
    struct Case {
        char kind;
        QELProxyIMState state;
        bool reset;
    };
    const Case cases[] = {{3, 0, true}, {3, 1, false}, {3, 2, false}, {3, 4, true},
                          {4, 0, true}, {4, 2, false}, {2, 0, true},  {2, 1, false},
                          {2, 3, false}, {1, 0, true}, {1, 2, false}, {1, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " in " << c.state);
        SetState(0, c.state);
        sides[0].sentToServer.clear();
        sides[0].logs.clear();
        ASSERT_EQ(Deliver(0, ServerIMSP("bob", std::string(1, c.kind) + std::string(40, 'x'))), 2);
        EXPECT_EQ(sides[0].Logged(kOSCARLog_MessageNotAllowed).size(), 1u);
        EXPECT_EQ(KindsSent(sides[0]), c.reset ? "5" : "");
        EXPECT_EQ(State(0), c.state);
    }
    SetState(0, 0);
    // An exchange in progress still completes after a stray message.
    relay.clear();
    onFirstWait = [this] { lastStepResult = Deliver(0, ServerIMSP("bob", std::string(1, '\x03') + std::string(40, 'x'))); };
    ASSERT_EQ(Send(0, Fragment("still")), 2);
    EXPECT_EQ(lastStepResult, 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(Texts(sides[1]).back(), Fragment("still" + kBanner));
}

TEST_F(IMMessages, AnAlteredDataMessageEndsTheConnection)
{
    Establish();
    ASSERT_EQ(Send(1, Fragment("genuine")), 2);
    ASSERT_EQ(relay.size(), 1u);
    std::string frame = relay.front().second;
    relay.clear();
    frame[frame.size() - 12] ^= 1;
    EXPECT_EQ(Deliver(0, frame), kQELError_IMSPIntegrity);
}

TEST_F(IMMessages, NoPlainMessageShowsTheBanner)
{
    Establish();
    std::string mixed = kBanner;
    for (char& c : mixed)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::string wideMixed = Wide(mixed);
    wideMixed[3] = static_cast<char>(wideMixed[3] | 0x20);
    struct Case {
        const char* sender;
        std::string fragment;
        std::string expected;
    };
    const std::string dots(kBanner.size(), '.');
    const Case cases[] = {
        {"mallory", Fragment("a" + mixed + "b"), Fragment("a" + dots + "b")},
        {"bob", Fragment(mixed, 3), Fragment(dots, 3)},
        {"mallory", Fragment(kBanner + "x" + mixed, 0, 5), Fragment(dots + "x" + dots, 0, 5)},
        {"bob", Fragment(Wide("hi") + wideMixed, 2), Fragment(Wide("hi") + Wide(dots), 2)},
    };
    // With a session, after a Reset and never having had one: a copy of the
    // banner is reported whoever sends it.
    for (QELProxyIMState state : {kQELProxyIMState_Established, kQELProxyIMState_PeerReset,
                                  kQELProxyIMState_None}) {
        SCOPED_TRACE(state);
        SetState(0, state);
        for (const Case& c : cases) {
            sides[0].clientStream.clear();
            sides[0].notices.clear();
            ASSERT_EQ(Deliver(0, ServerMessage(c.sender, c.fragment)), 0);
            ASSERT_EQ(Texts(sides[0]).size(), 1u);
            EXPECT_EQ(Texts(sides[0])[0], c.expected) << c.sender;
            EXPECT_EQ(sides[0].Notices(kOSCARNotice_ReceivedUnprotected), 1u) << c.sender;
        }
        // Without a copy only a peer with a session is reported.
        sides[0].notices.clear();
        ASSERT_EQ(Deliver(0, ServerMessage("bob", Fragment("plain words"))), 0);
        EXPECT_EQ(sides[0].Notices(kOSCARNotice_ReceivedUnprotected),
                  state == kQELProxyIMState_Established ? 1u : 0u);
    }
}

class IMMessagesJournal : public Messages {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), 0);
        Messages::SetUp();
        ASSERT_TRUE(recorder.Attach()) << "the journal library did not load";
        QELProxyLibSetLoggingEventHandler(&IMMessagesJournal::Log, this);
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_DebugData);
        MakeSides("alice", "bob");
    }
    void TearDown() override
    {
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_Standard);
        QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
        Messages::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    static QELError Log(QELProxyEvent* event, void* user)
    {
        auto* self = static_cast<IMMessagesJournal*>(user);
        std::lock_guard lock(self->logMutex);
        self->logged += std::string(event->data.log.text, event->data.log.length) + "\n";
        return 0;
    }
    JournalRecorder recorder;
    std::mutex logMutex;
    std::string logged;
};

TEST_F(IMMessagesJournal, NoMessageTextReachesTheLogOrTheJournal)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        texts.push_back("confidential text number " + std::to_string(i));
        ASSERT_EQ(Send(i % 2, Fragment(texts.back())), 2);
        ASSERT_EQ(Pump(), 0);
    }
    EXPECT_EQ(Texts(sides[1]).size() + Texts(sides[0]).size(), 10u);
    std::string dumps;
    for (const auto& [id, node] : recorder.Nodes()) {
        for (const JournalValue& value : node.values)
            dumps += value.data + "\n";
    }
    ASSERT_FALSE(logged.empty());
    for (const std::string& text : texts) {
        for (const std::string& form : {text, Hex(text, false), Hex(text, true)}) {
            EXPECT_EQ(dumps.find(form), std::string::npos) << form;
            EXPECT_EQ(logged.find(form), std::string::npos) << form;
        }
    }
    EXPECT_EQ(dumps.find("confidential"), std::string::npos);
    EXPECT_EQ(logged.find("confidential"), std::string::npos);
    EXPECT_NE(logged.find("bytes withheld>"), std::string::npos) << "the lengths are there";
}

TEST(IMBanner, GoesBeforeTheClosingTagsAndKeepsTheLengthRule)
{
    struct Case {
        std::string message;
        std::string expected; // before zero padding
    };
    const std::string upper = "</BODY></HTML>";
    const Case cases[] = {
        {Fragment("<html>hi</Body></hTML>tail"), Fragment("<html>hi" + kBanner + upper)},
        {Fragment("plain"), Fragment("plain" + kBanner)},
        {Fragment(Wide("hi</body></html>"), 2), Fragment(Wide("hi" + kBanner + upper), 2)},
        {Fragment(Wide("hi</BODY></HTML>x"), 2), Fragment(Wide("hi" + kBanner + upper), 2)},
        {Fragment("hi</body></html>", 2), Fragment("hi</body></html>" + Wide(kBanner), 2)},
        {"", kBanner},
    };
    ASSERT_EQ(QELProxyLibInit(), 0);
    {
        qeltest::TestHost host;
        qeltest::HostedContext hosted(host, kQELProxyService_OSCAR);
        for (const Case& c : cases) {
            u8* out = nullptr;
            u32 length = 0;
            ASSERT_EQ(qelOSCARAddConversationBanner(hosted.get(), reinterpret_cast<const u8*>(c.message.data()),
                                                    static_cast<u32>(c.message.size()), &out, &length),
                      0);
            const std::string made = imtest::Take(out, length);
            const size_t bannerSize = c.message.size() >= 2 && c.message[1] == 2 ? 2 * kBanner.size() : kBanner.size();
            EXPECT_EQ(made.size(), c.message.size() + bannerSize);
            EXPECT_EQ(made.substr(0, c.expected.size()), c.expected);
            EXPECT_EQ(made.substr(c.expected.size()), std::string(made.size() - c.expected.size(), '\0'));
        }
    }
    EXPECT_EQ(QELProxyLibCleanup(), 0);
}

} // namespace
