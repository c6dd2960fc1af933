// A client's FETCH as the session runs it against a scripted server: the
// SEARCH passes that classify messages of unknown kind, the clumps, the
// three paths and their exact commands, and the one tagged reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fetch_seams.h"
#include "imap/fetch/fetch_command.h"
#include "imap/session/mailbox_fixture.h"
#include "mail/tree/mail_bytes.h"

using namespace QELProxy;

namespace {

constexpr const char* kHeaderCriteria =
    "OR HEADER X-QEL-ENCODING-VERSION \".\" HEADER X-QEL-MAPI-ENCODING-VERSION \".\"";
constexpr const char* kBodyPlain =
    "OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" OR TEXT "
    "\"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" OR TEXT \"* QEL\" OR TEXT "
    "\"-----BEGIN PGP\" OR TEXT \"application/pgp-encrypted\" TEXT \"application/pgp-signature\"";
constexpr const char* kBodyEncoded =
    "OR (OR TEXT \"multipart/encrypted\" OR TEXT \"multipart/signed\" OR TEXT "
    "\"application/x-pkcs7-mime\" OR TEXT \"application/pkcs7-mime\" OR TEXT \"* QEL\" OR TEXT "
    "\"-----BEGIN PGP\" OR TEXT \"application/pgp-encrypted\" TEXT "
    "\"application/pgp-signature\") (OR TEXT \"-----BEGIN=20PGP\" OR TEXT "
    "\"LS0tLS1CRUdJTiBQR1Ag\" OR TEXT \"LS0tQkVHSU4gUEdQI\" TEXT \"LS0tLUJFR0lOIFBHUC\")";
constexpr const char* kFetchDefaults =
    "expensive-fetch-clump=52; passthrough-fetch-clump=3033; search-clump-msg=45; "
    "search-clump-bytes=20000000; msg-size-guess=32000; header-search=1; body-search=1; "
    "search-encoded=1; header-query=''";
constexpr const char* kDecrypted = "Subject: plan\r\n\r\nmeet at noon\r\n";

class FetchExecutionTest : public MailboxTest {
public:
    void TearDown() override
    {
        gFetchReplyResult = 0;
        QELProxyLibSetEsotericOptions(kFetchDefaults);
        MailboxTest::TearDown();
    }
    // A selected mailbox of `count` messages (UIDs 10, 20, ...) of unknown
    // kind; the proxy's commands are answered by `script` when it gives an
    // answer (tagged line included), else by the model.
    void Selected(uint32_t count, const char* options = "")
    {
        QELProxyLibSetEsotericOptions(kFetchDefaults);
        QELProxyLibSetEsotericOptions(options);
        Model(count);
        // A mailbox of its own each time: the cache remembers kinds by UID.
        ++selections;
        Select(count, selections, "box" + std::to_string(selections));
        S().state = kIMAPState_Selected;
        peer->OnServerWrite([this](std::string_view written) { return Scripted(written); });
        commands.clear();
        base = peer->ClientReceived().size();
    }
    std::string Scripted(std::string_view written)
    {
        std::string out;
        while (!written.empty()) {
            const size_t eol = written.find("\r\n");
            const std::string line(written.substr(0, eol));
            written.remove_prefix(eol == std::string_view::npos ? written.size() : eol + 2);
            const size_t blank = line.find(' ');
            const std::string tag = line.substr(0, blank);
            const std::string command = blank == std::string::npos ? "" : line.substr(blank + 1);
            commands.push_back(command);
            std::string answer = script ? script(command, tag) : "";
            out += answer.empty() ? Respond(command) + tag + " OK done\r\n" : answer;
        }
        return out;
    }
    // Runs one client command; the client's bytes it caused.
    std::string Run(const std::string& line)
    {
        peer->ClientSends(line);
        S().QueueNextClientCommand();
        S().RunNextClientCommand();
        S().client.Flush_nothrow();
        const std::string all = peer->ClientReceived();
        const std::string fresh = all.substr(base);
        base = all.size();
        return fresh;
    }
    std::vector<std::string> Sent(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& command : commands)
            if (command.rfind(prefix, 0) == 0)
                out.push_back(command);
        return out;
    }
    void ReadOnly() { Box().SetReadOnly(true); }
    void Plain(uint32_t first, uint32_t last)
    {
        for (uint32_t seq = first; seq <= last; ++seq)
            Box().SetQELEncoded(seq, false);
    }
    // Message `seq` known encrypted, its decrypted form cached (or only
    // a structure when `structure` is given).
    void Encrypted(uint32_t seq, bool body, const char* structure = nullptr)
    {
        Box().SetQELEncoded(seq, true);
        if (body) {
            QELMailBytes bytes;
            ASSERT_EQ(QELIOVecAppendDataCopy(bytes.get(), kDecrypted,
                                             static_cast<u32>(std::strlen(kDecrypted)), 1),
                      kQELError_NoErr);
            S().CacheMessage(10 * seq, *bytes.get());
        }
        if (structure != nullptr) {
            const size_t length = std::strlen(structure);
            auto* copy = static_cast<unsigned char*>(std::malloc(length));
            std::memcpy(copy, structure, length);
            Cache().AddAndAcquireMessage_shared(&M().header, nullptr, 0, nullptr, 0, copy, length,
                                                10 * seq, true);
        }
    }
    static std::string Search(const std::string& set, const std::string& criteria)
    {
        return "SEARCH " + set + " (" + criteria + ")";
    }

    std::function<std::string(const std::string& command, const std::string& tag)> script;
    size_t base = 0;
    uint32_t selections = 0;
};

TEST_F(FetchExecutionTest, SearchPassesNameTheRightMessagesAndCriteria)
{
    struct Case {
        const char* name;
        uint32_t count;
        const char* options;
        const char* request;
        std::vector<uint32_t> bigMessages; // sizes past the byte budget
        std::vector<std::string> searches;
    } const cases[] = {
        {"neighbours forward", 100, "", "10", {}, {Search("10:54", kHeaderCriteria), Search("10", kBodyEncoded)}},
        {"never the last forward", 100, "", "97", {}, {Search("55:99", kHeaderCriteria), Search("97", kBodyEncoded)}},
        {"enough asked", 100, "search-clump-msg=3", "10:12", {},
         {Search("10:12", kHeaderCriteria), Search("10:12", kBodyEncoded)}},
        {"big neighbour skipped", 100, "search-clump-msg=5; search-clump-bytes=100000; msg-size-guess=100", "10", {11},
         {Search("10,12:15", kHeaderCriteria), Search("10", kBodyEncoded)}},
        {"budget wraps", 100, "search-clump-bytes=512; msg-size-guess=100", "10", {},
         {Search("10:15", kHeaderCriteria), Search("10", kBodyEncoded)}},
        {"plain body criteria", 3, "search-encoded=0", "1", {},
         {Search("1:2", kHeaderCriteria), Search("1", kBodyPlain)}},
        {"header query", 3, "header-query='HEADER X-Mark \"a b\"'", "1", {},
         {Search("1:2", std::string("OR (HEADER X-Mark \"a b\") (") + kHeaderCriteria + ")"),
          Search("1", kBodyEncoded)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login();
        Selected(c.count, c.options);
        for (uint32_t seq : c.bigMessages)
            Box().SetMessageSize(seq, 200000);
        const std::string got = Run(std::string("f1 FETCH ") + c.request + " (BODYSTRUCTURE)\r\n");
        EXPECT_EQ(Sent("SEARCH"), c.searches);
        EXPECT_EQ(Sent("FETCH"),
                  std::vector<std::string>{std::string("FETCH ") + c.request +
                                           " (UID BODYSTRUCTURE)"});
        EXPECT_NE(got.find("f1 OK done\r\n"), std::string::npos) << got;
    }

    // The session's extra criteria join both passes.
    Login();
    Selected(3);
    S().SetExtraSearchCriteria("KEYWORD $x");
    Run("f1 FETCH 1 (BODYSTRUCTURE)\r\n");
    EXPECT_EQ(Sent("SEARCH"),
              (std::vector<std::string>{
                  std::string("SEARCH 1:2 OR (KEYWORD $x) (") + kHeaderCriteria + ")",
                  std::string("SEARCH 1 OR (KEYWORD $x) (") + kBodyEncoded + ")"}));
}

TEST_F(FetchExecutionTest, SearchResultsMarkExactlyTheAskedMembers)
{
    Selected(20);
    // In any order, with neighbours and numbers outside the mailbox.
    script = [](const std::string& command, const std::string& tag) -> std::string {
        if (command.rfind("SEARCH 1:19 (OR HEADER", 0) == 0)
            return "* SEARCH 12 6 99 5\r\n" + tag + " OK done\r\n";
        return "";
    };
    const std::string got = Run("f1 FETCH 5:6 (BODYSTRUCTURE)\r\n");
    EXPECT_EQ(got.find("SEARCH"), std::string::npos) << got;
    EXPECT_EQ(Box().GetMessageStatusByIndex(5), IMAPMailbox::kStatusEncoded);
    EXPECT_EQ(Box().GetMessageStatusByIndex(6), IMAPMailbox::kStatusEncoded);
    EXPECT_EQ(Box().GetMessageStatusByIndex(12), IMAPMailbox::kStatusUnknown);
    EXPECT_TRUE(Box().IsMessageHeaderChecked(12));
    // Both hits go the decoding road, and no body pass was needed.
    EXPECT_EQ(Sent("SEARCH").size(), 1u);
    EXPECT_EQ(Sent("FETCH"), std::vector<std::string>{"FETCH 5:6 (UID BODY.PEEK[] BODYSTRUCTURE)"});
    EXPECT_EQ(got.substr(got.find("f1 ")), "f1 OK done\r\n");
}

TEST_F(FetchExecutionTest, RefusedSearchMakesEveryAskedMessageAHit)
{
    Selected(5);
    script = [](const std::string& command, const std::string& tag) -> std::string {
        if (command.rfind("SEARCH", 0) == 0)
            return "* SEARCH 2\r\n" + tag + " BAD no searching\r\n";
        return "";
    };
    const std::string got = Run("f1 FETCH 2:3 (BODY.PEEK[])\r\n");
    for (uint32_t seq : {2u, 3u})
        EXPECT_EQ(Box().GetMessageStatusByIndex(seq), IMAPMailbox::kStatusEncoded) << seq;
    // Neighbours of a refused search are marked encoded too, never answered.
    EXPECT_EQ(Sent("SEARCH").size(), 1u);
    EXPECT_EQ(Sent("FETCH"), std::vector<std::string>{"FETCH 2:3 (UID BODY.PEEK[])"});
    EXPECT_EQ(got.find("BAD"), std::string::npos) << got;
    EXPECT_NE(got.find("f1 OK done\r\n"), std::string::npos) << got;
}

TEST_F(FetchExecutionTest, ClumpsPathsAndTheTaggedReply)
{
    struct Case {
        const char* name;
        uint32_t count;
        const char* options;
        const char* request;
        std::vector<std::string> fetches;
        const char* reply;
    } const cases[] = {
        {"empty set", 5, "", "f1 UID FETCH 999 (BODY[])\r\n", {}, "f1 OK Completed\r\n"},
        {"empty mailbox", 0, "", "f1 FETCH 1:* (BODY[])\r\n", {}, "f1 OK Completed\r\n"},
        {"cheap in one clump", 200, "", "f1 FETCH 1:200 (FLAGS)\r\n", {"FETCH 1:200 (UID FLAGS)"},
         "f1 OK done\r\n"},
        {"expensive in clumps", 200, "header-search=0; body-search=0",
         "f1 FETCH 1:200 (BODYSTRUCTURE)\r\n",
         {"FETCH 1:52 (UID BODYSTRUCTURE)", "FETCH 53:104 (UID BODYSTRUCTURE)",
          "FETCH 105:156 (UID BODYSTRUCTURE)", "FETCH 157:200 (UID BODYSTRUCTURE)"},
         "f1 OK done\r\n"},
        {"clump size 0 counts as 1", 3, "expensive-fetch-clump=0; header-search=0; body-search=0",
         "f1 FETCH 1:3 (BODYSTRUCTURE)\r\n",
         {"FETCH 1 (UID BODYSTRUCTURE)", "FETCH 2 (UID BODYSTRUCTURE)",
          "FETCH 3 (UID BODYSTRUCTURE)"},
         "f1 OK done\r\n"},
        {"negative clump size", 2, "expensive-fetch-clump=-5; header-search=0; body-search=0",
         "f1 FETCH 1:2 (RFC822.SIZE)\r\n",
         {"FETCH 1 (UID RFC822.SIZE)", "FETCH 2 (UID RFC822.SIZE)"}, "f1 OK done\r\n"},
        {"cheap clump size 0", 2, "passthrough-fetch-clump=0", "f1 FETCH 1:2 (FLAGS)\r\n",
         {"FETCH 1 (UID FLAGS)", "FETCH 2 (UID FLAGS)"}, "f1 OK done\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login();
        Selected(c.count, c.options);
        const std::string got = Run(c.request);
        EXPECT_EQ(Sent("FETCH"), c.fetches);
        EXPECT_EQ(Sent("SEARCH"), std::vector<std::string>{});
        ASSERT_GE(got.size(), std::strlen(c.reply)) << got;
        EXPECT_EQ(got.substr(got.size() - std::strlen(c.reply)), c.reply);
        EXPECT_EQ(got.find("BAD"), std::string::npos) << got;
        // Every message of the request answered.
        size_t answered = 0;
        for (size_t at = got.find(" FETCH ("); at != std::string::npos;
             at = got.find(" FETCH (", at + 1))
            ++answered;
        EXPECT_EQ(answered, c.fetches.empty() ? 0u : std::min<size_t>(c.count, 200));
        EXPECT_EQ(S().currentFetch, nullptr);
    }
}

TEST_F(FetchExecutionTest, ACheapRequestTouchesNeitherShadowNorCache)
{
    Selected(200);
    Run("f1 FETCH 1:200 (FLAGS ENVELOPE)\r\n");
    EXPECT_EQ(Sent("FETCH"), std::vector<std::string>{"FETCH 1:200 (UID FLAGS ENVELOPE)"});
    for (uint32_t seq : {1u, 100u, 200u}) {
        EXPECT_FALSE(Box().IsMessageHeaderChecked(seq)) << seq;
        EXPECT_EQ(Box().GetMessageStatusByIndex(seq), IMAPMailbox::kStatusUnknown);
    }
}

TEST_F(FetchExecutionTest, EachKindOfMessageTakesItsPath)
{
    struct Case {
        const char* name;
        const char* request;
        std::function<void(FetchExecutionTest&)> setUp;
        std::vector<std::string> sent; // FETCH and STORE commands in order
        const char* reply;
    } const cases[] = {
        {"plain only", "f1 FETCH 1:2 (BODY.PEEK[])\r\n", [](FetchExecutionTest& t) { t.Plain(1, 2); },
         {"FETCH 1:2 (UID BODY.PEEK[])"}, "f1 OK done\r\n"},
        {"all cached", "f1 FETCH 1:2 (BODY.PEEK[] FLAGS)\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(1, true), t.Encrypted(2, true); }, {"FETCH 1:2 (UID FLAGS)"},
         "f1 OK done\r\n"},
        {"one structure, no body", "f1 FETCH 1 (BODYSTRUCTURE)\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(1, false, "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1)"); },
         {"FETCH 1 (UID BODY.PEEK[] BODYSTRUCTURE)"}, "f1 OK done\r\n"},
        {"uncached, not peek", "f1 FETCH 1 (BODY[] FLAGS)\r\n", [](FetchExecutionTest& t) { t.Encrypted(1, false); },
         {"FETCH 1 (UID BODY[] FLAGS)"}, "f1 OK done\r\n"},
        {"uncached, peek", "f1 FETCH 1 (BODY.PEEK[] FLAGS)\r\n", [](FetchExecutionTest& t) { t.Encrypted(1, false); },
         {"FETCH 1 (UID BODY.PEEK[] FLAGS)"}, "f1 OK done\r\n"},
        {"uncached with structure", "f1 FETCH 1 (BODY.PEEK[] FLAGS BODYSTRUCTURE)\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(1, false); }, {"FETCH 1 (UID BODY.PEEK[] FLAGS BODYSTRUCTURE)"},
         "f1 OK done\r\n"},
        {"cached read marks seen", "f1 FETCH 4:5 (BODY[TEXT])\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(4, true), t.Encrypted(5, true); },
         {"FETCH 4:5 (UID)", "STORE 4:5 +FLAGS (\\SEEN)"}, "f1 OK stored\r\n"},
        {"cached read in a read-only mailbox", "f1 FETCH 4:5 (BODY[TEXT])\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(4, true), t.Encrypted(5, true), t.ReadOnly(); },
         {"FETCH 4:5 (UID)"}, "f1 OK done\r\n"},
        {"incremental from the cache", "f1 FETCH 1 (BODY.PEEK[]<4096.4096>)\r\n",
         [](FetchExecutionTest& t) { t.Encrypted(1, true); }, {}, "f1 OK Completed\r\n"},
        {"structure the strict grammar refuses", "f1 FETCH 1:2 (BODY.PEEK[HEADER.FIELDS (Content-Type)])\r\n",
         [](FetchExecutionTest& t) {
             t.Encrypted(1, false, "(\"TEXT\" \"PLAIN\" (\"NAME\" {3}\r\nx\ry) NIL NIL \"7BIT\" 5 1)");
             t.Encrypted(2, false, "(\"TEXT\" \"PLAIN\" (\"NAME\" \"x\") NIL NIL \"7BIT\" 5 1)");
         },
         {"FETCH 1 (UID BODY.PEEK[])",
          "FETCH 2 (UID BODY.PEEK[HEADER.FIELDS.NOT (Content-Type Content-Transfer-Encoding "
          "Content-ID)])"},
         "f1 OK done\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login();
        Selected(6);
        c.setUp(*this);
        script = [](const std::string& command, const std::string& tag) -> std::string {
            return command.rfind("STORE", 0) == 0 ? tag + " OK stored\r\n" : "";
        };
        const std::string got = Run(c.request);
        std::vector<std::string> sent;
        for (const std::string& command : commands)
            if (command.rfind("FETCH", 0) == 0 || command.rfind("STORE", 0) == 0)
                sent.push_back(command);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(Sent("SEARCH").size(), 0u);
        ASSERT_GE(got.size(), std::strlen(c.reply)) << got;
        EXPECT_EQ(got.substr(got.size() - std::strlen(c.reply)), c.reply);
        script = nullptr;
    }
}

TEST_F(FetchExecutionTest, CachedAnswersComeFromTheCache)
{
    Selected(6);
    Encrypted(1, true);
    const std::string got = Run("f1 FETCH 1 (BODY.PEEK[]<5.4096>)\r\n");
    EXPECT_NE(got.find("meet at noon"), std::string::npos) << got;
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(Run("f2 FETCH 1 (BODY.PEEK[])\r\n").find("* 1 FETCH (UID 10 BODY[] {"), 0u);
}

TEST_F(FetchExecutionTest, MessagesTheServerLeavesOutAreFetchedWhole)
{
    Selected(6);
    Encrypted(4, true);
    Encrypted(5, true);
    script = [](const std::string& command, const std::string& tag) -> std::string {
        if (command == "FETCH 4:5 (UID)")
            return "* 4 FETCH (UID 40)\r\n" + tag + " OK done\r\n";
        return "";
    };
    Run("f1 FETCH 4:5 (BODY[TEXT])\r\n");
    std::vector<std::string> sent;
    for (const std::string& command : commands)
        if (command.rfind("FETCH", 0) == 0 || command.rfind("STORE", 0) == 0)
            sent.push_back(command);
    EXPECT_EQ(sent, (std::vector<std::string>{"FETCH 4:5 (UID)", "STORE 4 +FLAGS (\\SEEN)",
                                              "FETCH 5 (UID BODY[])"}));
}

TEST_F(FetchExecutionTest, FailuresReachTheClientUnderItsTag)
{
    // NO on the uncached path: the clump's passthrough does not run.
    Selected(3);
    Encrypted(1, false);
    Plain(2, 2);
    script = [](const std::string& command, const std::string& tag) -> std::string {
        return command.find("BODY[]") != std::string::npos ? tag + " NO gone\r\n" : "";
    };
    EXPECT_EQ(Run("f1 FETCH 1:2 (BODY[])\r\n"), "f1 NO gone\r\n");
    EXPECT_EQ(Sent("FETCH"), std::vector<std::string>{"FETCH 1 (UID BODY[])"});

    // A failed clump is not hidden by a later clump's success.
    Login();
    Selected(3, "expensive-fetch-clump=1");
    Plain(1, 3);
    script = [](const std::string& command, const std::string& tag) -> std::string {
        return command.rfind("FETCH 1 ", 0) == 0 ? tag + " NO clump one\r\n" : "";
    };
    const std::string got = Run("f1 FETCH 1:2 (BODYSTRUCTURE)\r\n");
    EXPECT_EQ(Sent("FETCH").size(), 2u);
    EXPECT_EQ(got, "* 2 FETCH (UID 20)\r\nf1 NO clump one\r\n");

    // A reply text that would announce a literal to the client.
    script = [](const std::string&, const std::string& tag) -> std::string {
        return tag + " NO odd {12}\r\n";
    };
    EXPECT_EQ(Run("f2 FETCH 3 (BODYSTRUCTURE)\r\n"), "f2 NO odd {12} \r\n");
}

TEST_F(FetchExecutionTest, PassthroughCommandsAsTheClientAskedThem)
{
    struct Case {
        const char* request;
        const char* atServer;
    } const cases[] = {
        {"3 (BODY.PEEK[1.HEADER.FIELDS (From To)]<0.512> FLAGS)",
         "FETCH 3 (UID FLAGS BODY.PEEK[1.HEADER.FIELDS (From To)]<0.512>)"},
        {"3 BODY[2]", "FETCH 3 (UID BODY[2])"},
        {"3 (BODY[2.MIME] RFC822 ENVELOPE INTERNALDATE BODY[TEXT]<5.7> RFC822.HEADER)",
         "FETCH 3 (UID INTERNALDATE ENVELOPE RFC822.HEADER RFC822 BODY[2.MIME] BODY[TEXT]<5.7>)"},
        {"3 (BODY.PEEK[HEADER.FIELDS (\"Sub\\\"ject\" X)])",
         "FETCH 3 (UID BODY.PEEK[HEADER.FIELDS (\"Sub\\\"ject\" X)])"},
        {"3 (BODY[HEADER.FIELDS.NOT ({5}\r\n(x)yz)])",
         "FETCH 3 (UID BODY[HEADER.FIELDS.NOT (\"(x)yz\")])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Login();
        Selected(4);
        Plain(1, 4);
        Run(std::string("f1 FETCH ") + c.request + "\r\n");
        EXPECT_EQ(Sent("FETCH"), std::vector<std::string>{c.atServer});
    }
}

TEST_F(FetchExecutionTest, ThrownPathLeavesNoCurrentFetch)
{
    Selected(3);
    Encrypted(1, true);
    gFetchReplyResult = kQELError_OutOfMemory;
    const std::string got = Run("f1 FETCH 1 (BODY.PEEK[]<1.10>)\r\n");
    EXPECT_EQ(got, "f1 BAD Error in processing\r\n");
    EXPECT_EQ(S().currentFetch, nullptr);
    EXPECT_EQ(S().currentFetchSet, nullptr);
    gFetchReplyResult = 0;
    Plain(2, 2);
    EXPECT_EQ(Run("f2 FETCH 2 (BODY.PEEK[])\r\n"), "* 2 FETCH (UID 20)\r\nf2 OK done\r\n");
}

} // namespace
