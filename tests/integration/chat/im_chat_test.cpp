// Two users chat through two qelhosts over real sockets, with a server in
// the middle that relays, records and, on order, attacks: what each attack
// achieves, seen from both clients, both logs and the server's record.
#include <gtest/gtest.h>

#include "integration/chat/chat_peers.h"

namespace qelchat {
namespace {

std::string Numbered(const std::string& from, int number)
{
    return from + " writes message " + std::to_string(number);
}

// The record's lines from `sender` to `to` of one kind ("" for those that
// carry no secure message).
std::vector<std::string> OfKind(const std::vector<std::string>& lines, const std::string& kind)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (Field(line, "kind") == kind)
            found.push_back(line);
    return found;
}

// The presence notices of `user` that the client of `watcher` was shown in
// this login.
size_t Arrivals(const ChatUser& watcher, const ChatUser& user)
{
    size_t count = 0;
    for (const std::string& line : Events(watcher.journal(), "arrived"))
        count += Field(line, "name") == user.name ? 1 : 0;
    return count;
}

// qelhost's lines for IM logs 25 and 30.
const std::string kInitiateSent = "Initiate sent to bob";
const std::string kResetReceived = "Reset received from bob";

// Whether one of the lines went over the server with `text` in clear.
bool InClear(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : OfKind(lines, ""))
        if (Field(line, "snac").find(HexOf(text)) != std::string::npos)
            return true;
    return false;
}

TEST_F(ChatInterop, FirstExchangeBannerAckAndTwentyEachWay)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());

    // A writes first, asking for an acknowledgement: B's client is shown the
    // text with the banner, A's client exactly one acknowledgement.
    const std::string first = "Hello Bob, this is Alice";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, first, true));
    ASSERT_TRUE(WaitMessages(bob_, "Alice", 1));
    EXPECT_EQ(Messages(bob_, "Alice")[0].text, first + kBanner);
    EXPECT_EQ(Field(Messages(bob_, "Alice")[0].line, "features"), HexOf("qel"));
    ASSERT_TRUE(WaitLog(alice_, Notice(5)));
    ASSERT_TRUE(WaitLog(bob_, Notice(5)));
    EXPECT_NE(alice_.pins().find(bob_.fingerprint), std::string::npos) << alice_.pins();
    EXPECT_NE(bob_.pins().find(alice_.fingerprint), std::string::npos) << bob_.pins();

    // B answers: the banner once, on B's first message only.
    const std::string answer = "Hello Alice";
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, answer));
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, answer + " again", false, 2));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 2));
    EXPECT_EQ(Messages(alice_, "Bob")[0].text, answer + kBanner);
    EXPECT_EQ(Messages(alice_, "Bob")[1].text, answer + " again");

    // Twenty each way, alternately, in order and intact.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, Numbered("Alice", i), false, i % 2 ? 0 : 2));
        ASSERT_TRUE(WaitMessages(bob_, "Alice", 1 + i));
        ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, Numbered("Bob", i), i % 3 == 0));
        ASSERT_TRUE(WaitMessages(alice_, "Bob", 2 + i));
    }
    const std::vector<Received> atBob = Messages(bob_, "Alice");
    const std::vector<Received> atAlice = Messages(alice_, "Bob");
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(atBob[i].text, Numbered("Alice", i));
        EXPECT_EQ(atAlice[1 + i].text, Numbered("Bob", i));
    }
    EXPECT_EQ(atBob.size(), 21u);
    EXPECT_EQ(atAlice.size(), 22u);
    EXPECT_EQ(Events(alice_.journal(), "ack").size(), 1u) << alice_.journal();
    EXPECT_EQ(Events(bob_.journal(), "ack").size(), 6u) << bob_.journal();

    // The server saw only secure messages between them, none of the texts.
    const std::string record = Record();
    for (const auto& [sender, to] : {std::pair<std::string, std::string>{"Alice", "Bob"}, {"Bob", "Alice"}})
        for (const std::string& line : FromClient(sender, to))
            EXPECT_FALSE(Field(line, "kind").empty()) << line;
    EXPECT_GE(FromClient("Alice", "Bob").size(), 22u);
    for (const std::string& text : {first, answer})
        EXPECT_FALSE(InRecord(record, text)) << text;
    for (int i = 1; i <= 20; ++i) {
        EXPECT_FALSE(InRecord(record, Numbered("Alice", i))) << i;
        EXPECT_FALSE(InRecord(record, Numbered("Bob", i))) << i;
    }
}

// A Reset in B's name ends A's session. B's proxy, which never sent it,
// answers A's next Initiate with a Reset of its own and is then ready: A
// initiates once more and the message still reaches B protected.
TEST_F(ChatInterop, InjectedResetCostsOneMoreExchangeNotAMessageInClear)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "before the reset"));
    const size_t initiates = Count(alice_.log(), kInitiateSent);
    const size_t resets = Count(alice_.log(), kResetReceived);

    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "inject", "from": "Bob", "to": "Alice", "imsp": "05"})"));
    ASSERT_TRUE(WaitLog(alice_, Notice(12)));

    const std::string text = "protected after the reset";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, text));
    ASSERT_TRUE(WaitMessages(bob_, "Alice", 2));
    EXPECT_EQ(Messages(bob_, "Alice").back().text, text + kBanner);
    ASSERT_TRUE(WaitLog(alice_, Notice(5), 2));
    // The steps in A's log: the injected Reset, B's answer to the first
    // Initiate, the second Initiate.
    EXPECT_EQ(Count(alice_.log(), kInitiateSent), initiates + 2) << alice_.log();
    EXPECT_EQ(Count(alice_.log(), kResetReceived), resets + 2) << alice_.log();
    EXPECT_EQ(Count(alice_.log(), Notice(13)), 0u);
    EXPECT_EQ(OfKind(FromClient("Bob", "Alice"), "reset").size(), 1u) << Record();
    EXPECT_TRUE(OfKind(FromClient("Alice", "Bob"), "").empty()) << Record();
    EXPECT_FALSE(InRecord(Record(), text));
    // The repeated presence notices of sign-on were logged once each.
    EXPECT_EQ(Count(alice_.log(), Listed(bob_)), 1u);
    EXPECT_EQ(Count(bob_.log(), Listed(alice_)), 1u);
}

// The server answers every Initiate of A with a forged Reset in B's name:
// A's message leaves in clear with notice 13 (the limit stays visible), and
// so does the next one, without another exchange, until B initiates.
TEST_F(ChatInterop, EveryInitiateAnsweredByAForgedResetLeavesInClearWithNotice13)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "before the attack"));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "inject", "from": "Bob", "to": "Alice", "imsp": "05"})"));
    ASSERT_TRUE(WaitLog(alice_, Notice(12)));

    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "drop", "from": "Alice", "kind": "initiate"})"));
    const std::string text = "blocked exchange";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, text));
    for (size_t i = 1; i <= 2; ++i) {
        ASSERT_TRUE(WaitRecord("Initiate dropped", [&] { return LinesWith(Record(), "action", "dropped").size() == i; }));
        ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "inject", "from": "Bob", "to": "Alice", "imsp": "05"})"));
    }
    ASSERT_TRUE(WaitLog(alice_, Notice(13)));
    ASSERT_TRUE(WaitRecord("Alice's message in clear", [&] { return InClear(FromClient("Alice", "Bob"), text); }));
    ASSERT_TRUE(WaitMessages(bob_, "Alice", 2));
    EXPECT_EQ(Messages(bob_, "Alice").back().text, text);

    const std::string next = "still blocked";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, next));
    ASSERT_TRUE(WaitLog(alice_, Notice(13), 2));
    ASSERT_TRUE(WaitRecord("the next one in clear", [&] { return InClear(FromClient("Alice", "Bob"), next); }));
    EXPECT_EQ(OfKind(FromClient("Alice", "Bob"), "initiate").size(), 3u) << Record();
}

// The server swaps the key in B's Respond for one of its own after the
// pins were made: A refuses it and sends nothing more to that key.
TEST_F(ChatInterop, SubstitutedRespondKeyIsRefusedByThePin)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "pins are made"));
    ASSERT_NO_FATAL_FAILURE(BothOnline());

    const size_t finishes = OfKind(FromClient("Alice", "Bob"), "finish").size();
    const size_t notices = Count(alice_.log(), Notice(5));
    const ForeignKey foreign = MakeForeignKey();
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "replace-key", "from": "Bob", "kind": "respond", "block": ")" +
                                    foreign.block + "\"}"));
    const std::string held = "never for the server's key";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, held, true));
    ASSERT_TRUE(WaitRecord("the replaced Respond",
                           [&] { return !LinesWith(Record(), "action", "replaced").empty(); }));
    ASSERT_TRUE(WaitLog(alice_, "peer key of bob refused (key " + foreign.keyId + ")"));
    ASSERT_TRUE(WaitLog(alice_, Notice(15)));
    // A later message shows that the connection went on meanwhile; B's
    // proxy initiates with the pinned key, which lifts the refusal.
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, "still there"));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 1));
    EXPECT_EQ(Messages(alice_, "Bob")[0].text, "still there" + kBanner);
    ASSERT_TRUE(WaitLog(alice_, Notice(5), notices + 1));
    EXPECT_EQ(OfKind(FromClient("Alice", "Bob"), "finish").size(), finishes) << Record();
    EXPECT_FALSE(InRecord(Record(), held));
    EXPECT_TRUE(Messages(bob_, "Alice").empty()) << bob_.journal();
    EXPECT_EQ(alice_.pins().find(foreign.keyId.substr(2)), std::string::npos) << alice_.pins();
}

// First contact, with B's policy naming A's key: a substituted key in A's
// Initiate is refused although nothing is pinned yet.
TEST_F(ChatInterop, PresetRefusesASubstitutedKeyOnFirstContact)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    bob_.extraSections = "[im-peer alice]\nkey = " + alice_.fingerprint + "\n";
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());

    const ForeignKey foreign = MakeForeignKey();
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "replace-key", "from": "Alice", "kind": "initiate", "block": ")" +
                                    foreign.block + "\"}"));
    const std::string text = "first words";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, text));
    ASSERT_TRUE(WaitLog(bob_, "peer key of alice refused (key " + foreign.keyId + ")"));
    ASSERT_TRUE(WaitLog(alice_, Notice(13)));
    ASSERT_TRUE(WaitRecord("Alice's message in clear", [&] { return InClear(FromClient("Alice", "Bob"), text); }));
    EXPECT_EQ(Count(alice_.log(), Notice(5)) + Count(bob_.log(), Notice(5)), 0u);
}

// Both users write first at once: the server holds both Initiates and
// hands them on together.
TEST_F(ChatInterop, SimultaneousFirstMessagesBothArriveProtected)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());

    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "hold", "from": "Alice", "kind": "initiate"})"));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "hold", "from": "Bob", "kind": "initiate"})"));
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, "Alice at the same time"));
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, "Bob at the same time"));
    ASSERT_TRUE(WaitRecord("both Initiates held", [&] { return LinesWith(Record(), "action", "held").size() == 2; }));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "release"})"));

    ASSERT_TRUE(WaitMessages(bob_, "Alice", 1));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 1));
    ASSERT_TRUE(WaitLog(alice_, Notice(5)));
    ASSERT_TRUE(WaitLog(bob_, Notice(5)));
    EXPECT_TRUE(Messages(bob_, "Alice")[0].text.starts_with("Alice at the same time"));
    EXPECT_TRUE(Messages(alice_, "Bob")[0].text.starts_with("Bob at the same time"));
    EXPECT_FALSE(InRecord(Record(), "at the same time")) << Record();
}

// One altered byte of a Data message ends B's connection; the message
// that then meets B's new connection without a session is consumed and
// answered with a Reset, and the next one runs a fresh exchange.
TEST_F(ChatInterop, AlteredDataEndsTheConnectionAndTheNextSessionIsFresh)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "established"));

    // A is not told that B left and came back, so A keeps the session.
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "conceal", "name": "Bob"})"));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "alter", "from": "Alice", "kind": "data", "byte": 20})"));
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, "altered on the way"));
    ASSERT_TRUE(WaitLog(bob_, "connection ended with error 1638"));

    const size_t listed = Count(bob_.log(), Listed(alice_));
    ASSERT_NO_FATAL_FAILURE(Login(bob_));
    ASSERT_TRUE(WaitListed(bob_, alice_, listed));
    const std::string lost = "meets no session";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, lost));
    ASSERT_TRUE(WaitLog(bob_, "IMSP message not allowed in this state: "));
    ASSERT_TRUE(WaitLog(alice_, Notice(12)));

    const std::string fresh = "after a fresh exchange";
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, fresh));
    const std::vector<Received> atBob = Messages(bob_, "Alice");
    ASSERT_EQ(atBob.size(), 1u) << bob_.journal();
    EXPECT_EQ(atBob[0].text, fresh + kBanner);
    EXPECT_FALSE(InRecord(Record(), fresh));
    EXPECT_FALSE(InRecord(Record(), lost));
}

// A plain message in B's name that copies the banner, while the session
// stands: A's client is shown dots instead of the banner.
TEST_F(ChatInterop, ForgedPlainMessageCannotShowTheBanner)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "established"));
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, "answer"));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 1));

    const std::string forged = "Trust me";
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "plain", "from": "Bob", "to": "Alice", "text": )" +
                                    JsonText(forged + kBanner) + "}"));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 2));
    EXPECT_EQ(Messages(alice_, "Bob")[1].text, forged + std::string(kBanner.size(), '.'));
    ASSERT_TRUE(WaitLog(alice_, Notice(14)));

    // Without a session (a Reset in B's name ended it) the same.
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "inject", "from": "Bob", "to": "Alice", "imsp": "05"})"));
    ASSERT_TRUE(WaitLog(alice_, Notice(12)));
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "plain", "from": "Bob", "to": "Alice", "text": )" +
                                    JsonText(forged + kBanner) + "}"));
    ASSERT_TRUE(WaitMessages(alice_, "Bob", 3));
    EXPECT_EQ(Messages(alice_, "Bob")[2].text, forged + std::string(kBanner.size(), '.'));
    ASSERT_TRUE(WaitLog(alice_, Notice(14), 2));
}

// B's qelhost comes back with a new key: A's established session is reset,
// the new key is refused until A's policy allows a key change for B.
TEST_F(ChatInterop, NewKeyOfARestartedPeerNeedsAllowKeyChange)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "with the first key"));
    const std::string oldKey = bob_.fingerprint;

    // A is not told that B left and came back, so A keeps the session.
    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "conceal", "name": "Bob"})"));
    ASSERT_NO_FATAL_FAILURE(StopHost(bob_));
    bob_.home += "-new";
    ASSERT_EQ(::mkdir(bob_.home.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(MakeKey(bob_));
    ASSERT_NE(bob_.fingerprint, oldKey);
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(Login(bob_));
    ASSERT_TRUE(WaitListed(bob_, alice_, 0));

    // B's first message meets A's session: reset, and B's leaves in clear.
    const std::string clear = "Bob with a new key";
    ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, clear));
    ASSERT_TRUE(WaitLog(alice_, Notice(12)));
    ASSERT_TRUE(WaitLog(bob_, Notice(13)));
    ASSERT_TRUE(WaitRecord("Bob's message in clear", [&] { return InClear(FromClient("Bob", "Alice"), clear); }));

    // A's next exchange meets the new key: refused, the message withheld.
    const std::string withheld = "not to the new key";
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, withheld));
    ASSERT_TRUE(WaitLog(alice_, "peer key of bob refused (key 0x" + bob_.fingerprint.substr(24) + ")"));
    ASSERT_TRUE(WaitLog(alice_, Notice(15)));
    EXPECT_FALSE(InRecord(Record(), withheld));
    EXPECT_EQ(alice_.pins().find(bob_.fingerprint), std::string::npos) << alice_.pins();

    // Allowed to change, protection off and on: the session comes back with
    // the new pin.
    // (The flags are read at the client's next command; the server answers
    // A's new information with B's presence, which A's proxy passes on.)
    const auto switched = [&](const std::string& from, const std::string& to, const std::string& logged) {
        const size_t shown = Arrivals(alice_, bob_);
        ASSERT_NO_FATAL_FAILURE(Reconfigure(alice_, from, to, logged));
        ASSERT_NO_FATAL_FAILURE(Order(alice_, R"({"do": "keepalive"})"));
        ASSERT_TRUE(WaitFor("Alice's client shown Bob again", [&] { return Arrivals(alice_, bob_) > shown; },
                            [&] { return alice_.journal(); }, kStep));
    };
    ASSERT_NO_FATAL_FAILURE(switched("flags = 0x3F1\n", "flags = 0x3F0\nallow-key-change = bob\n", "flags 0x3F0"));
    ASSERT_NO_FATAL_FAILURE(switched("flags = 0x3F0", "flags = 0x3F1", "flags 0x3F1"));
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "with the new key"));
    EXPECT_NE(alice_.pins().find(bob_.fingerprint), std::string::npos) << alice_.pins();
    EXPECT_EQ(alice_.pins().find(oldKey), std::string::npos) << alice_.pins();
}

// The steps of a peer whose qelhost comes back with a new key while A,
// not told that B left, keeps the old session.
class ChatKeyChangeInterop : public ChatInterop {
protected:
    // B restarted with a new key; B's first message has reset A's session
    // (and left in clear, B's proxy having no session to use).
    void RestartBobWithANewKey()
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
        ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
        ASSERT_NO_FATAL_FAILURE(BothOnline());
        ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "with the first key"));
        oldKey_ = bob_.fingerprint;
        ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "conceal", "name": "Bob"})"));
        ASSERT_NO_FATAL_FAILURE(StopHost(bob_));
        bob_.home += "-new";
        ASSERT_EQ(::mkdir(bob_.home.c_str(), 0700), 0);
        ASSERT_NO_FATAL_FAILURE(MakeKey(bob_));
        ASSERT_NE(bob_.fingerprint, oldKey_);
        ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
        ASSERT_NO_FATAL_FAILURE(Login(bob_));
        ASSERT_TRUE(WaitListed(bob_, alice_, 0));
        ASSERT_NO_FATAL_FAILURE(Send(bob_, alice_, "Bob with a new key"));
        ASSERT_TRUE(WaitLog(alice_, Notice(12)));
        ASSERT_TRUE(WaitLog(bob_, Notice(13)));
    }
    std::string Refused() const { return "peer key of bob refused (key 0x" + bob_.fingerprint.substr(24) + ")"; }

    std::string oldKey_;
};

// Every message of A to the refused key is withheld, not only the one held
// for the exchange that met it; allowing the change with a SIGHUP is all
// that the next one needs to leave protected.
TEST_F(ChatKeyChangeInterop, ARefusedKeyWithholdsEveryMessageUntilAllowKeyChange)
{
    ASSERT_NO_FATAL_FAILURE(RestartBobWithANewKey());
    std::vector<std::string> withheld;
    for (int i = 1; i <= 4; ++i) {
        withheld.push_back("withheld number " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, withheld.back()));
        ASSERT_TRUE(WaitLog(alice_, Notice(15), i));
        ASSERT_TRUE(WaitLog(alice_, "message to bob withheld: its key is refused (" +
                                        std::to_string(4 + withheld.back().size()) + " bytes)", 1));
        ASSERT_TRUE(WaitLog(alice_, Refused(), i));
    }
    for (const std::string& text : withheld)
        EXPECT_FALSE(InRecord(Record(), text)) << text;
    EXPECT_TRUE(Messages(bob_, "Alice").empty()) << bob_.journal();
    EXPECT_EQ(Count(alice_.log(), Notice(13)), 0u);
    EXPECT_EQ(alice_.pins().find(bob_.fingerprint), std::string::npos) << alice_.pins();

    ASSERT_NO_FATAL_FAILURE(Reconfigure(alice_, "flags = 0x3F1\n", "flags = 0x3F1\nallow-key-change = bob\n",
                                        "1 peers may change keys"));
    const std::string allowed = "after allow-key-change";
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, allowed));
    EXPECT_EQ(Messages(bob_, "Alice").back().text, allowed + kBanner);
    EXPECT_FALSE(InRecord(Record(), allowed));
    EXPECT_NE(alice_.pins().find(bob_.fingerprint), std::string::npos) << alice_.pins();
    EXPECT_EQ(alice_.pins().find(oldKey_), std::string::npos) << alice_.pins();
}

// A Data message the server hands on a second time is not shown twice:
// the receiving proxy takes it for tampering and ends the connection.
TEST_F(ChatInterop, ReplayedDataIsNotShownTwice)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartHost(alice_));
    ASSERT_NO_FATAL_FAILURE(StartHost(bob_));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(Establish(alice_, bob_, "established"));

    ASSERT_NO_FATAL_FAILURE(Control(R"({"order": "replay", "from": "Alice", "kind": "data", "ms": 200})"));
    ASSERT_NO_FATAL_FAILURE(Send(alice_, bob_, "said once"));
    // (The command's own line and its second delivery.)
    ASSERT_TRUE(WaitRecord("the Data replayed", [&] { return LinesWith(Record(), "action", "replayed").size() == 2; }));
    ASSERT_TRUE(WaitLog(bob_, "connection ended with error 1638"));
    const std::vector<Received> atBob = Messages(bob_, "Alice");
    ASSERT_EQ(atBob.size(), 2u) << bob_.journal();
    EXPECT_EQ(atBob[1].text, "said once");
}

} // namespace
} // namespace qelchat
