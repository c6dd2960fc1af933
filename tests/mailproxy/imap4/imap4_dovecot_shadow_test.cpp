// The shadow mailbox against Dovecot: a mailbox whose UIDs have gaps (a
// direct client expunged messages), the proxy's preload and window FETCHes
// answered with the bytes Dovecot sent for them, and the UID search checked
// against Dovecot's own UID FETCH for a table of ranges.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/kit/kit.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

using qelkit::Dovecot;

constexpr u32 kDelivered = 340;

// A plain IMAP connection to Dovecot: each command's bytes up to its tagged
// completion, with a bound on every wait.
class DirectClient {
public:
    explicit DirectClient(int port)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fConnected = fSocket >= 0 &&
                     ::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fConnected)
            fConnected = ReadUntil("* OK").find("* OK") == 0;
    }
    ~DirectClient()
    {
        if (fSocket >= 0)
            ::close(fSocket);
    }
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    bool connected() const { return fConnected; }

    // Sends "<tag> <command>\r\n"; returns what came up to the tagged line.
    std::string Run(const std::string& command)
    {
        const std::string tag = "D" + std::to_string(++fCounter);
        const std::string line = tag + " " + command + "\r\n";
        if (::send(fSocket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return {};
        return ReadUntil(tag + " ");
    }

private:
    // Reads until a line that starts with `prefix` has ended.
    std::string ReadUntil(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            size_t lineStart = 0;
            while (lineStart < fPending.size()) {
                const size_t end = fPending.find("\r\n", lineStart);
                if (end == std::string::npos)
                    break;
                if (fPending.compare(lineStart, prefix.size(), prefix) == 0) {
                    std::string answer = fPending.substr(0, end + 2);
                    fPending.erase(0, end + 2);
                    return answer;
                }
                lineStart = end + 2;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            pollfd wait{fSocket, POLLIN, 0};
            if (::poll(&wait, 1, 1000) <= 0)
                continue;
            char chunk[65536];
            const ssize_t got = ::recv(fSocket, chunk, sizeof chunk, 0);
            if (got <= 0)
                return {};
            fPending.append(chunk, static_cast<size_t>(got));
        }
    }

    int fSocket = -1;
    bool fConnected = false;
    u32 fCounter = 0;
    std::string fPending;
};

// "* n FETCH (UID u RFC822.SIZE s)" lines of an answer: n -> {uid, size}.
std::map<u32, std::pair<u32, u32>> FetchLines(const std::string& answer)
{
    std::map<u32, std::pair<u32, u32>> found;
    size_t at = 0;
    while ((at = answer.find("* ", at)) != std::string::npos) {
        unsigned n = 0;
        unsigned uid = 0;
        unsigned size = 0;
        const int read = std::sscanf(answer.c_str() + at, "* %u FETCH (UID %u RFC822.SIZE %u)",
                                     &n, &uid, &size);
        if (read >= 2)
            found[n] = {uid, read == 3 ? size : 0};
        at += 2;
    }
    return found;
}

class ClassicIMAP4DovecotInterop : public ClassicIMAP4Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl");
        ClassicIMAP4Test::SetUp();
    }
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    std::unique_ptr<qeltest::TestHost> peer;
};

TEST_F(ClassicIMAP4DovecotInterop, ShadowAndUIDSearchFollowDovecot)
{
    qeltest::TempDir dir;
    qelkit::TestCA ca(dir.Path(), "test");
    const qelkit::CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    Dovecot dovecot(dir, cert);
    for (u32 n = 1; n <= kDelivered; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%u.m%u", 1000000000u + n, n);
        dovecot.Deliver(name, "Subject: message " + std::to_string(n) + "\n\n" +
                                  std::string(n % 97, 'x') + "\n");
    }
    ASSERT_TRUE(dovecot.waitReady());

    // The direct client expunges 40 messages: every ninth from UID 3 and the
    // run 150 to 160 among them, so the UIDs have gaps of both kinds.
    DirectClient direct(dovecot.imapPort());
    ASSERT_TRUE(direct.connected());
    ASSERT_NE(direct.Run("LOGIN " + Dovecot::kUser + " \"" + Dovecot::kPassword + "\"").find(" OK"),
              std::string::npos);
    ASSERT_NE(direct.Run("SELECT INBOX").find(" OK"), std::string::npos);
    std::string doomed = "150:160";
    for (u32 uid = 3, count = 11; count < 40; uid += 9) {
        if (uid >= 150 && uid <= 160)
            continue;
        doomed += "," + std::to_string(uid);
        ++count;
    }
    ASSERT_NE(direct.Run("UID STORE " + doomed + " +FLAGS.SILENT (\\Deleted)").find(" OK"),
              std::string::npos);
    ASSERT_NE(direct.Run("EXPUNGE").find(" OK"), std::string::npos);
    const std::map<u32, std::pair<u32, u32>> truth =
        FetchLines(direct.Run("FETCH 1:* (UID RFC822.SIZE)"));
    ASSERT_EQ(truth.size(), kDelivered - 40);
    const u32 count = static_cast<u32>(truth.size());

    // The proxy's commands are answered with what Dovecot sent for them.
    DirectClient answering(dovecot.imapPort());
    ASSERT_TRUE(answering.connected());
    ASSERT_NE(answering.Run("LOGIN " + Dovecot::kUser + " \"" + Dovecot::kPassword + "\"").find(" OK"),
              std::string::npos);
    ASSERT_NE(answering.Run("EXAMINE INBOX").find(" OK"), std::string::npos);
    std::vector<std::string> sent;
    peer = std::make_unique<qeltest::TestHost>();
    peer->OnServerWrite([&](std::string_view written) {
        const std::string line(written);
        const size_t blank = line.find(' ');
        const std::string tag = line.substr(0, blank);
        const std::string command = line.substr(blank + 1, line.size() - blank - 3);
        sent.push_back(command);
        std::string answer = answering.Run(command);
        const size_t last = answer.rfind("\r\nD");
        const size_t tagged = last == std::string::npos ? 0 : last + 2;
        return answer.substr(0, tagged) + tag + answer.substr(answer.find(' ', tagged));
    });
    proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
    ASSERT_EQ(proxy->created(), kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, count, 0), kQELError_NoErr);
    imap->existsCount = count;

    ASSERT_EQ(QELProxyIMAP4PreloadIDMapMinimal(imap), kQELError_NoErr);
    EXPECT_EQ(sent, std::vector<std::string>{"FETCH 1," + std::to_string(count) +
                                             " (UID RFC822.SIZE)"});
    const u32 highest = truth.at(count).first;
    const std::vector<std::pair<u32, u32>> ranges = {
        {1, 1},     {1, 2},       {3, 3},     {2, 4},        {1, 60},      {149, 161},
        {150, 160}, {151, 151},   {140, 170}, {200, 260},    {299, 301},   {highest, highest},
        {highest - 5, highest + 100}, {highest + 1, highest + 10}, {1, highest},
    };
    for (const auto& [low, high] : ranges) {
        SCOPED_TRACE(std::to_string(low) + ":" + std::to_string(high));
        std::vector<u32> expected;
        for (const auto& [n, record] : FetchLines(direct.Run("UID FETCH " + std::to_string(low) +
                                                             ":" + std::to_string(high) + " (UID)")))
            expected.push_back(n);
        u32 lowBelow = 0, lowAbove = 0, highBelow = 0, highAbove = 0;
        u8 lowFound = 0, highFound = 0;
        ASSERT_EQ(QELProxyIMAP4FindShadowMessageWithUID(imap, 1, count, low, &lowBelow, &lowAbove,
                                                        &lowFound),
                  kQELError_NoErr);
        ASSERT_EQ(QELProxyIMAP4FindShadowMessageWithUID(imap, 1, count, high, &highBelow,
                                                        &highAbove, &highFound),
                  kQELError_NoErr);
        const u32 first = lowFound ? lowBelow : lowAbove;
        const u32 last = highFound ? highAbove : highBelow;
        std::vector<u32> selected;
        for (u32 n = first; n <= last && n <= count; ++n)
            selected.push_back(n);
        EXPECT_EQ(selected, expected);
    }
    // Every record the windows loaded holds Dovecot's UID and size.
    u32 loaded = 0;
    for (u32 n = 1; n <= count; ++n) {
        QELProxyIMAP4MailboxMessage* record = nullptr;
        ASSERT_EQ(QELProxyIMAP4PeekShadowMessage(imap, &record, n), kQELError_NoErr);
        if ((record->flags & kQELProxyIMAP4Message_UIDKnown) == 0)
            continue;
        ++loaded;
        EXPECT_EQ(record->uid, truth.at(n).first) << n;
        EXPECT_EQ(record->size, truth.at(n).second) << n;
    }
    EXPECT_GT(loaded, 100u);
    for (const std::string& command : sent)
        EXPECT_EQ(command.rfind("FETCH ", 0), 0u) << command;
    EXPECT_EQ(imap->internalFetchActive, 0u);
}

} // namespace
