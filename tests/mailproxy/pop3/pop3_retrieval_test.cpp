// The message list and retrieval through the POP3 proxy with a scripted
// mailbox that counts what the server is asked: local STAT, LIST and UIDL,
// DELE and RSET, RETR and TOP served from the cache, the host's answers,
// the end marker, the oversize close, and what the cache keeps across
// connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mail/tree/mail_tree.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/pop3/pop3_fixture.h"

namespace {

using pop3test::POP3SessionTest;

const std::string kGreeting = "+OK ready\r\n";
const std::string kLogin = "USER bob\r\nPASS pw\r\n";
const std::string kClosing =
    "-ERR QEL Tesserand service not available, closing transmission channel\r\n";

struct Message {
    std::string uid;
    std::string bytes; // as the server holds it
};

// The bytes a server sends for a message: stuffed, its last line ended.
std::string Stuffed(const std::string& bytes)
{
    std::string out;
    bool lineStart = true;
    for (char c : bytes) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!out.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out + ".\r\n";
}

class POP3Retrieval : public POP3SessionTest {
protected:
    // Serves `box` to user bob; `uidl` false answers UIDL with -ERR.
    void ServeMailbox(const std::vector<Message>& box, bool uidl = true,
                      std::map<std::string, std::string> more = {})
    {
        std::string uids = uidl ? "+OK\r\n" : "-ERR not here\r\n";
        std::string sizes = "+OK\r\n";
        size_t total = 0;
        for (size_t i = 0; i < box.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            if (uidl)
                uids += n + " " + box[i].uid + "\r\n";
            sizes += n + " " + std::to_string(box[i].bytes.size()) + "\r\n";
            total += box[i].bytes.size();
            more.emplace("RETR " + n, "+OK\r\n" + Stuffed(box[i].bytes));
            more.emplace("DELE " + n, "+OK deleted\r\n");
        }
        more.emplace("STAT", "+OK " + std::to_string(box.size()) + " " + std::to_string(total) +
                                 "\r\n");
        more.emplace("UIDL", uidl ? uids + ".\r\n" : uids);
        more.emplace("LIST", sizes + ".\r\n");
        more.emplace("USER bob", "+OK\r\n");
        more.emplace("PASS pw", "+OK in\r\n");
        more.emplace("RSET", "+OK\r\n");
        more.emplace("QUIT", "+OK bye\r\n");
        Serve(kGreeting, std::move(more));
    }

    // The client's answers after the login's two.
    std::string Session(const std::string& commands)
    {
        EXPECT_EQ(Run(kLogin + commands), kQELError_NoErr);
        const std::string all = AfterGreeting();
        const std::string login = "+OK\r\n+OK in\r\n";
        EXPECT_TRUE(all.starts_with(login)) << all;
        return all.starts_with(login) ? all.substr(login.size()) : all;
    }

    size_t Asked(const std::string& line) const
    {
        return static_cast<size_t>(std::count(serverLines.begin(), serverLines.end(), line));
    }

    // Empties bob's INBOX in the cache.
    void ForgetCached()
    {
        qeltest::TestHost other;
        qeltest::HostedContext probe(other, kQELProxyService_MsgWorkOnly);
        EXPECT_EQ(QELProxyMailSetServerIdentityOption(probe.get(), 0x7F000001, 110), 0);
        EXPECT_EQ(QELProxyMailCacheDeleteMessagesInMailbox(
                      probe.get(), reinterpret_cast<const u8*>("bob"), 3,
                      reinterpret_cast<const u8*>("INBOX"), 5, 0),
                  0);
    }

    // Whether bob's INBOX on the scripted server holds `key` now.
    bool Cached(const std::string& key)
    {
        qeltest::TestHost other;
        qeltest::HostedContext probe(other, kQELProxyService_MsgWorkOnly);
        EXPECT_EQ(QELProxyMailSetServerIdentityOption(probe.get(), 0x7F000001, 110), 0);
        QELProxyMailCacheMessage* message = QELProxyMailCacheRetrieveAndLockMessage(
            probe.get(), reinterpret_cast<const u8*>("bob"), 3,
            reinterpret_cast<const u8*>("INBOX"), 5, reinterpret_cast<const u8*>(key.data()),
            static_cast<u32>(key.size()));
        QELProxyMailCacheUnlockMessage(message);
        return message != nullptr;
    }

    // Event 64 handled with a replacement parsed from `bytes`.
    void ReplaceWith(const std::string& bytes)
    {
        peer->OnEvent(kQELProxyEvent_InboundMessage, [bytes](QELProxyEvent& event) {
            QELMailMessage* replacement = nullptr;
            QELError err = QELMailNewMessageFromData(
                event.context->sdkContext, reinterpret_cast<const u8*>(bytes.data()),
                static_cast<u32>(bytes.size()), nullptr, 1, &replacement);
            event.data.inboundMessage.replacement = replacement;
            event.data.inboundMessage.handled = 1;
            return err;
        });
    }

    // Event 54 answered with `action` and, for a block, `text`.
    void AnswerAction(u8 action, const char* text = nullptr)
    {
        peer->OnEvent(kQELProxyEvent_ProcessMessage, [action, text](QELProxyEvent& event) {
            QELProxyMailProcessMessageOptions options;
            QELProxyMailInitProcessMessageOptions(&options);
            options.action = action;
            QELError err = QELProxyMailProcessMessageEventSetMessageOptions(&event, &options);
            if (err == 0 && text != nullptr)
                err = QELProxyMailProcessMessageEventSetMessageError(
                    &event, reinterpret_cast<const u8*>(text),
                    static_cast<u32>(std::strlen(text)), 0);
            return err;
        });
    }
};

const std::vector<Message> kBox = {
    {"u1", "Subject: one\r\n\r\nfirst body\r\n"},                         // 28 bytes
    {"u2", "Subject: two\r\n\r\nline 1\r\n.x\r\n..y\r\nline 4\r\n"},      // 41
    {"u3", "Subject: three\r\nFrom: a@b\r\n\r\nb1\r\nb2\r\nb3\r\n"},          // 41
};

TEST_F(POP3Retrieval, ListingsAreAnsweredLocally)
{
    ServeMailbox(kBox);
    EXPECT_EQ(Session("STAT\r\nLIST\r\nLIST 2\r\nLIST 4\r\nUIDL\r\nUIDL 3\r\nUIDL 9\r\n"),
              "+OK 3 110\r\n"
              "+OK scan listing follows\r\n1 28\r\n2 41\r\n3 41\r\n.\r\n"
              "+OK 2 41\r\n"
              "-ERR no such message\r\n"
              "+OK unique-id listing follows\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"
              "+OK 3 u3\r\n"
              "-ERR no such message\r\n");
    // The login's three listings, nothing for the client's.
    EXPECT_EQ(serverLines, (std::vector<std::string>{"USER bob", "PASS pw", "STAT", "UIDL",
                                                     "LIST"}));
}

TEST_F(POP3Retrieval, DeleteAndReset)
{
    ServeMailbox(kBox);
    EXPECT_EQ(Session("DELE 2\r\nSTAT\r\nLIST\r\nRETR 2\r\nLIST 2\r\nRSET\r\nLIST\r\n"),
              "+OK deleted\r\n"
              "+OK 2 69\r\n"
              "+OK scan listing follows\r\n1 28\r\n3 41\r\n.\r\n"
              "-ERR no such message\r\n"
              "-ERR no such message\r\n"
              "+OK\r\n"
              "+OK scan listing follows\r\n1 28\r\n2 41\r\n3 41\r\n.\r\n");
    EXPECT_EQ(Asked("DELE 2"), 1u);
    EXPECT_EQ(Asked("RETR 2"), 0u);

    // The server's refusal decides: nothing is marked.
    Fresh();
    ServeMailbox(kBox, true, {{"DELE 1", "-ERR locked\r\n"}});
    EXPECT_EQ(Session("DELE 1\r\nDELE 7\r\nSTAT\r\n"),
              "-ERR locked\r\n-ERR unknown command\r\n+OK 3 110\r\n");
}

TEST_F(POP3Retrieval, RETRAndTOPAreServedFromOneDownload)
{
    ServeMailbox(kBox);
    // Message 2 has dot lines, which leave the server stuffed and reach the
    // client stuffed again; the content ends with its own CR LF.
    EXPECT_EQ(Session("RETR 2\r\nRETR 2\r\nTOP 2 0\r\nTOP 2 2\r\nTOP 2 100\r\n"),
              "+OK message follows\r\n" + Stuffed(kBox[1].bytes) +
                  "+OK message follows\r\n" + Stuffed(kBox[1].bytes) +
                  "+OK top of message follows\r\nSubject: two\r\n\r\n.\r\n"
                  "+OK top of message follows\r\nSubject: two\r\n\r\nline 1\r\n..x\r\n.\r\n"
                  "+OK top of message follows\r\n" +
                  Stuffed(kBox[1].bytes));
    EXPECT_EQ(Asked("RETR 2"), 1u);

    // TOP alone downloads the whole message once, and RETR after it asks
    // nothing more.
    Fresh();
    ServeMailbox(kBox);
    EXPECT_EQ(Session("TOP 3 1\r\nRETR 3\r\n"),
              "+OK top of message follows\r\nSubject: three\r\nFrom: a@b\r\n\r\nb1\r\n.\r\n"
              "+OK message follows\r\n" +
                  Stuffed(kBox[2].bytes));
    EXPECT_EQ(Asked("RETR 3"), 1u);
}

TEST_F(POP3Retrieval, NumbersOutsideTheListAreRefused)
{
    ServeMailbox(kBox);
    // A number the argument pattern refuses never reaches the list.
    EXPECT_EQ(Session("RETR 4\r\nTOP 9 1\r\nDELE 1\r\nRETR 1\r\nRETR 0\r\nRETR 99999999999\r\n"),
              "-ERR no such message\r\n-ERR no such message\r\n+OK deleted\r\n"
              "-ERR no such message\r\n-ERR Syntax error in parameters or arguments\r\n"
              "-ERR no such message\r\n");
    EXPECT_EQ(Asked("RETR 1") + Asked("RETR 4") + Asked("RETR 9"), 0u);
}

TEST_F(POP3Retrieval, EndMarkerFollowsTheContentsOwnLastLine)
{
    struct Case {
        const char* name;
        std::string content;  // what the cache holds
        std::string expected; // the answer after its first line
        u32 size;             // what LIST reports
    };
    const std::vector<Case> cases = {
        {"empty", "", ".\r\n", 0},
        {"ended", "A: b\r\n\r\nc\r\n", "A: b\r\n\r\nc\r\n.\r\n", 11},
        {"open", "A: b\r\n\r\n.c", "A: b\r\n\r\n..c\r\n.\r\n", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetCached();
        Fresh();
        // The empty one as the server has it, the others as a host's
        // replacement, which need not end in CR LF.
        ServeMailbox({{"u1", c.content.empty() ? "" : "X: y\r\n\r\nz\r\n"}});
        if (!c.content.empty())
            ReplaceWith(c.content);
        EXPECT_EQ(Session("RETR 1\r\nLIST 1\r\n"),
                  "+OK message follows\r\n" + c.expected + "+OK 1 " +
                      std::to_string(c.size) + "\r\n");
    }
}

TEST_F(POP3Retrieval, ProcessedSizeIsWhatTheListReports)
{
    const std::string replacement = "Subject: replaced\r\n\r\nSECRET-PHRASE in the clear\r\n";
    ServeMailbox(kBox);
    ReplaceWith(replacement);
    EXPECT_EQ(Session("RETR 1\r\nSTAT\r\nLIST 1\r\n"),
              "+OK message follows\r\n" + replacement + ".\r\n+OK 3 " +
                  std::to_string(replacement.size() + 41 + 41) + "\r\n+OK 1 " +
                  std::to_string(replacement.size()) + "\r\n");
    // The served content reaches the log by its length only.
    EXPECT_FALSE(AnyEntryHolds("SECRET-PHRASE"));

    // The next connection of the same user finds it cached.
    Fresh();
    ServeMailbox(kBox);
    EXPECT_EQ(Session("LIST 1\r\nRETR 1\r\n"), "+OK 1 " + std::to_string(replacement.size()) +
                                                   "\r\n+OK message follows\r\n" + replacement +
                                                   ".\r\n");
    EXPECT_EQ(Asked("RETR 1"), 0u);
}

TEST_F(POP3Retrieval, HostAnswers)
{
    struct Case {
        const char* name;
        u8 action;
        const char* text;
        std::string answer;
        bool cachedAfter;
    };
    const std::string served = "+OK message follows\r\n" + Stuffed(kBox[0].bytes);
    const std::vector<Case> cases = {
        {"block with text", 2, "not for you", "-ERR not for you\r\n", false},
        {"block without text", 2, nullptr, "-ERR Error in processing\r\n", false},
        {"pass unchanged", 3, nullptr, served, true},
        {"process", 1, nullptr, served, true},
        // An action the library does not know passes the message through,
        // for this connection only.
        {"unknown action", 0, nullptr, served, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetCached();
        Fresh();
        ServeMailbox(kBox);
        AnswerAction(c.action, c.text);
        EXPECT_EQ(Session("RETR 1\r\n"), c.answer);
        proxy.reset();
        EXPECT_EQ(Cached("u1"), c.cachedAfter);
    }
    EXPECT_TRUE(Logged(3, "Ignoring error -12000 during processing"));

    // The inbound event's refusal.
    ForgetCached();
    Fresh();
    ServeMailbox(kBox);
    peer->OnEvent(kQELProxyEvent_InboundMessage, [](QELProxyEvent& event) {
        event.data.inboundMessage.errorText = strdup("held for review");
        event.data.inboundMessage.handled = 1;
        return 0;
    });
    EXPECT_EQ(Session("RETR 1\r\nRETR 1\r\n"), "-ERR held for review\r\n-ERR held for review\r\n");
    EXPECT_EQ(Asked("RETR 1"), 2u);
}

TEST_F(POP3Retrieval, ForgedDecryptedMarkerIsRemovedOnPassThrough)
{
    const std::string forged = "Subject: x\r\nX-QEL-Tesserand-Decrypted: yes\r\n  folded\r\n"
                               "From: a@b\r\n\r\nX-QEL-Tesserand-Decrypted: body line\r\n";
    ServeMailbox({{"u1", forged}});
    AnswerAction(0);
    EXPECT_EQ(Session("RETR 1\r\n"),
              "+OK message follows\r\nSubject: x\r\nFrom: a@b\r\n\r\n"
              "X-QEL-Tesserand-Decrypted: body line\r\n.\r\n");
}

TEST_F(POP3Retrieval, WithoutUIDLTheCacheLastsOneConnection)
{
    ServeMailbox(kBox, false);
    AnswerAction(3);
    EXPECT_EQ(Session("UIDL\r\nRETR 1\r\nRETR 1\r\n"),
              "-ERR UIDL command not supported\r\n+OK message follows\r\n" +
                  Stuffed(kBox[0].bytes) + "+OK message follows\r\n" + Stuffed(kBox[0].bytes));
    EXPECT_EQ(Asked("RETR 1"), 1u);
    EXPECT_TRUE(Cached(""));
    proxy.reset();
    EXPECT_FALSE(Cached(""));
}

TEST_F(POP3Retrieval, CacheFollowsTheMailboxAcrossConnections)
{
    AnswerAction(3);
    ServeMailbox(kBox);
    AnswerAction(3);
    Session("RETR 1\r\nRETR 2\r\nDELE 1\r\nQUIT\r\n");
    proxy.reset();
    // QUIT let go of the deleted message; the other stays.
    EXPECT_FALSE(Cached("u1"));
    EXPECT_TRUE(Cached("u2"));

    // The server lost u2 between connections, and lists one number twice:
    // the first hold is released, so u2 leaves the cache at login.
    Fresh();
    ServeMailbox({{"u3", kBox[2].bytes}}, true, {{"UIDL", "+OK\r\n1 u2\r\n1 u3\r\n.\r\n"}});
    Session("STAT\r\n");
    EXPECT_FALSE(Cached("u2"));
    proxy.reset();
    EXPECT_FALSE(Cached("u2"));
}

TEST_F(POP3Retrieval, LoginListingFailuresCloseTheSession)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> replies;
    };
    const std::vector<Case> cases = {
        {"STAT refused", {{"STAT", "-ERR no\r\n"}}},
        {"count too large", {{"STAT", "+OK 2147483647 0\r\n"}}},
        {"count beyond any real mailbox", {{"STAT", "+OK 1048577 0\r\n"}}},
        {"UIDL number beyond the count", {{"UIDL", "+OK\r\n4 u4\r\n.\r\n"}}},
        {"LIST refused", {{"LIST", "-ERR no\r\n"}}},
        {"LIST number beyond the count", {{"LIST", "+OK\r\n9 10\r\n.\r\n"}}},
        {"LIST line malformed", {{"LIST", "+OK\r\n1 ten\r\n.\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ServeMailbox(kBox, true, c.replies);
        EXPECT_EQ(Run(kLogin + "STAT\r\n"), kQELError_NoErr);
        // One failure reply, and the client's STAT is never read.
        const std::string replies = AfterGreeting();
        EXPECT_TRUE(replies.starts_with("+OK\r\n+OK in\r\n-ERR ")) << replies;
        EXPECT_EQ(std::count(replies.begin(), replies.end(), '\n'), 3) << replies;
        EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    }
}

TEST_F(POP3Retrieval, StatSumsPastFourGiB)
{
    // Each size is read as at most the largest signed 32-bit number.
    ServeMailbox(kBox, true,
                 {{"LIST", "+OK\r\n1 2000000000\r\n2 2000000000\r\n3 4000000000\r\n.\r\n"}});
    EXPECT_EQ(Session("STAT\r\nLIST 3\r\n"), "+OK 3 6147483647\r\n+OK 3 2147483647\r\n");
}

TEST_F(POP3Retrieval, OversizeMessageEndsTheSession)
{
    // The body plants replies that must never be read as the server's.
    std::string big = "Subject: big\r\n\r\n";
    while (big.size() < 100 * 1024)
        big += "+OK 1 1\r\n";
    ServeMailbox({{"u1", big}, {"u2", kBox[1].bytes}});
    maxMessageSize = 65536;
    EXPECT_EQ(Run(kLogin + "RETR 1\r\nSTAT\r\nDELE 2\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\n+OK in\r\n" + kClosing);
    EXPECT_EQ(pop3()->mail.serverConnected, 0);
    EXPECT_EQ(Asked("DELE 2") + Asked("QUIT"), 0u);
}

// Two connections of the same user fetch the same message at once: each
// gets it whole, and the cache keeps one copy.
TEST_F(POP3Retrieval, TwoConnectionsRetrieveTheSameMessageAtOnce)
{
    const std::string replacement = "Subject: replaced\r\n\r\nprocessed\r\n";
    struct Connection {
        qeltest::TestHost host;
        std::unique_ptr<qeltest::HostedContext> proxy;
        std::string pending;
    };
    Connection connections[2];
    ServeMailbox(kBox); // the table both scripted servers answer from
    const std::map<std::string, std::string> table = replies;
    for (Connection& c : connections) {
        c.host.ServerSends(kGreeting);
        c.host.ClientSends(kLogin + "RETR 2\r\nRETR 2\r\nQUIT\r\n");
        c.host.OnServerWrite([&c, &table](std::string_view written) {
            std::string answer;
            c.pending += written;
            for (size_t end; (end = c.pending.find("\r\n")) != std::string::npos;) {
                const auto found = table.find(c.pending.substr(0, end));
                c.pending.erase(0, end + 2);
                answer += found != table.end() ? found->second : "-ERR unknown\r\n";
            }
            return answer;
        });
        c.host.OnEvent(kQELProxyEvent_InboundMessage, [replacement](QELProxyEvent& event) {
            QELMailMessage* message = nullptr;
            const QELError err = QELMailNewMessageFromData(
                event.context->sdkContext, reinterpret_cast<const u8*>(replacement.data()),
                static_cast<u32>(replacement.size()), nullptr, 1, &message);
            event.data.inboundMessage.replacement = message;
            event.data.inboundMessage.handled = 1;
            return err;
        });
        c.proxy = std::make_unique<qeltest::HostedContext>(c.host, kQELProxyService_POP3);
        ASSERT_EQ(c.proxy->created(), kQELError_NoErr);
        ASSERT_EQ(QELProxyMailSetServerIdentityOption(c.proxy->get(), 0x7F000001, 110), 0);
        ASSERT_EQ(QELProxyMailSetTLSWithServerOption(c.proxy->get(), kQELProxyMailTLS_DontAllow), 0);
    }
    QELError results[2] = {-1, -1};
    std::thread first([&] { results[0] = connections[0].proxy->Run(); });
    std::thread second([&] { results[1] = connections[1].proxy->Run(); });
    first.join();
    second.join();
    const std::string served = "+OK message follows\r\n" + replacement + ".\r\n";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], kQELError_NoErr);
        const std::string all = connections[i].host.ClientReceived();
        EXPECT_NE(all.find("+OK in\r\n" + served + served + "+OK bye\r\n"), std::string::npos)
            << all;
        connections[i].proxy.reset();
    }
    qeltest::TestHost other;
    qeltest::HostedContext probe(other, kQELProxyService_MsgWorkOnly);
    ASSERT_EQ(QELProxyMailSetServerIdentityOption(probe.get(), 0x7F000001, 110), 0);
    QELProxyMailCacheMessage* cached = QELProxyMailCacheRetrieveAndLockMessage(
        probe.get(), reinterpret_cast<const u8*>("bob"), 3, reinterpret_cast<const u8*>("INBOX"),
        5, reinterpret_cast<const u8*>("u2"), 2);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cached->data), cached->dataLength),
              replacement);
    EXPECT_EQ(cached->mailbox->messageCount, 1u);
    QELProxyMailCacheUnlockMessage(cached);
}

} // namespace
