// The mailbox shadow against Dovecot: a session of the test host whose
// server side is a real Dovecot connection (the kit's IMAP bridge). The
// UIDs the shadow holds are compared with Dovecot's own answer to a second,
// direct connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "integration/kit/dovecot.h"
#include "integration/kit/imap_bridge.h"
#include "integration/kit/test_ca.h"
#include "harness/test_host.h"
#include "server_fixture.h"
#include "server_seams.h"

using namespace QELProxy;
using qelkit::Dovecot;
using qelkit::IMAPBridge;

namespace {

class MailboxShadowInterop : public ServerSideTest {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl");
        ServerSideTest::SetUp();
        gRemovalsReachTheShadow = true;
        ASSERT_TRUE(ca.ok()) << ca.error();
        dovecot = std::make_unique<Dovecot>(dir, cert, dovecotExtra);
        for (int k = 1; k <= kMessages; ++k)
            Deliver(k);
        ASSERT_TRUE(dovecot->waitReady());
        direct = Connected();
        // Gaps in the UIDs: every seventh message expunged.
        std::string set;
        for (int k = 5; k <= kMessages; k += 7)
            set += (set.empty() ? "" : ",") + std::to_string(k);
        direct->Command("d1 SELECT INBOX");
        direct->Command("d2 UID STORE " + set + " +FLAGS (\\Deleted)");
        direct->Command("d3 EXPUNGE");
    }
    void TearDown() override
    {
        gRemovalsReachTheShadow = false;
        QELProxyLibSetEsotericOptions("search-uids=1; uid-clump=50");
        if (bridge != nullptr)
            context.reset(); // before the bridge it writes to
        ServerSideTest::TearDown();
    }

    static constexpr int kMessages = 300;

    void Deliver(int k)
    {
        dovecot->Deliver("17000" + std::to_string(100000 + k) + ".m",
                         "Subject: message " + std::to_string(k) + "\n\nbody\n");
    }
    std::unique_ptr<IMAPBridge> Connected()
    {
        auto connection = std::make_unique<IMAPBridge>(dovecot->imapPort());
        EXPECT_TRUE(connection->ok());
        const std::string login =
            connection->Command("l1 LOGIN " + Dovecot::kUser + " " + Dovecot::kPassword);
        EXPECT_NE(login.find("l1 OK"), std::string::npos) << login;
        return connection;
    }
    // A new session, logged in, its server side bridged to Dovecot.
    void Session()
    {
        context.reset();
        bridge = Connected();
        Fresh();
        S().state = kIMAPState_Authenticated;
        QELProxyContext* header = &M().header;
        S().cacheServer = IMAPCacheSite::GetInstance()->AcquireServer(
            header, reinterpret_cast<const unsigned char*>("dovecot"), 7);
        S().cacheUser = S().cacheServer->AcquireUser(
            header, reinterpret_cast<const unsigned char*>("bob"), 3);
        peer->OnServerWrite([this](std::string_view written) { return bridge->Answer(written); });
    }
    // One client command through the session, as its loop runs it.
    void Client(const std::string& line)
    {
        S().UpdateShadowMailbox();
        peer->ClientSends(line + "\r\n");
        if (S().QueueNextClientCommand())
            S().RunNextClientCommand();
        S().client.Flush_nothrow();
    }
    // Dovecot's UIDs by sequence number, asked directly.
    std::vector<uint32_t> DovecotUIDs(const std::string& mailbox = "INBOX")
    {
        direct->Command("u1 SELECT " + mailbox);
        const std::string reply = direct->Command("u2 UID FETCH 1:* (UID)");
        std::vector<uint32_t> uids;
        for (size_t at = reply.find("* "); at != std::string::npos; at = reply.find("\n* ", at)) {
            at += reply[at] == '\n' ? 1 : 0;
            const size_t uid = reply.find("UID ", at);
            if (uid == std::string::npos || reply.find("FETCH", at) > uid)
                break;
            uids.push_back(static_cast<uint32_t>(std::stoul(reply.substr(uid + 4))));
            at += 2;
        }
        return uids;
    }
    std::vector<uint32_t> ShadowUIDs(bool fetch)
    {
        std::vector<uint32_t> out;
        IMAPMailbox& box = S().GetMailbox();
        for (uint32_t seq = 1; seq <= box.GetCount(); ++seq) {
            uint32_t uid = 0;
            if (fetch)
                uid = box.GetMessageUID(seq);
            else
                box.GetMessageUIDNoFetch(seq, uid);
            out.push_back(uid);
        }
        return out;
    }

    std::string dovecotExtra; // Dovecot settings of a test's own
    qeltest::TempDir dir;
    qelkit::TestCA ca{dir.Path(), "test"};
    qelkit::CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
    std::unique_ptr<IMAPBridge> direct;
    std::unique_ptr<IMAPBridge> bridge;
};

TEST_F(MailboxShadowInterop, UIDsFromOneSearchAndFromWindows)
{
    const std::vector<uint32_t> expected = DovecotUIDs();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kMessages - (kMessages - 5) / 7 - 1));
    for (const char* options : {"search-uids=1", "search-uids=0; uid-clump=50"}) {
        SCOPED_TRACE(options);
        QELProxyLibSetEsotericOptions(options);
        Session();
        Client("a1 SELECT INBOX");
        ASSERT_EQ(S().state, kIMAPState_Selected) << peer->ClientReceived();
        ASSERT_EQ(S().GetMailbox().GetCount(), expected.size());
        if (std::string(options) == "search-uids=1") {
            EXPECT_EQ(ShadowUIDs(false), expected); // all from the search
        }
        EXPECT_EQ(ShadowUIDs(true), expected);
    }
}

TEST_F(MailboxShadowInterop, ChangesByAnotherClientReachTheShadow)
{
    Session();
    Client("a1 SELECT INBOX");
    ASSERT_EQ(S().state, kIMAPState_Selected);
    direct->Command("c1 SELECT INBOX");
    direct->Command("c2 STORE 3,10,50 +FLAGS (\\Deleted)");
    direct->Command("c3 EXPUNGE");
    Deliver(kMessages + 1);
    Deliver(kMessages + 2);
    Client("a2 NOOP");
    EXPECT_NE(peer->ClientReceived().find("a2 OK"), std::string::npos);
    S().UpdateShadowMailbox(); // as before the next command
    const std::vector<uint32_t> expected = DovecotUIDs();
    EXPECT_EQ(S().existsCount, expected.size());
    EXPECT_EQ(S().GetMailbox().GetCount(), expected.size());
    EXPECT_EQ(ShadowUIDs(true), expected);
}

TEST_F(MailboxShadowInterop, AMailboxMadeAnewStartsWithoutVerdicts)
{
    direct->Command("m1 CREATE Box");
    direct->Command("m2 SELECT INBOX");
    direct->Command("m3 COPY 1:3 Box");
    Session();
    Client("a1 SELECT Box");
    ASSERT_EQ(S().state, kIMAPState_Selected);
    S().GetMailbox().SetQELEncoded(1, true);
    const uint32_t before = S().GetMailbox().GetUIDValidity();
    Client("a2 CLOSE");
    ASSERT_EQ(S().state, kIMAPState_Authenticated);

    direct->Command("m4 DELETE Box");
    direct->Command("m5 CREATE Box");
    direct->Command("m6 COPY 1:3 Box");
    Client("a3 SELECT Box");
    ASSERT_EQ(S().state, kIMAPState_Selected);
    IMAPMailbox& box = S().GetMailbox();
    EXPECT_NE(box.GetUIDValidity(), before);
    EXPECT_EQ(box.GetCache().UIDValidity(), box.GetUIDValidity());
    EXPECT_EQ(box.GetMessageStatusByIndex(1), IMAPMailbox::kStatusUnknown);
    EXPECT_EQ(ShadowUIDs(true), DovecotUIDs("Box"));
}

// Dovecot looks for changes every second while a client idles.
class MailboxIdleInterop : public MailboxShadowInterop {
protected:
    MailboxIdleInterop() { dovecotExtra = "mailbox_idle_check_interval = 1 secs\n"; }
};

TEST_F(MailboxIdleInterop, ChangesWhileIdlingReachTheShadow)
{
    Session();
    Client("a1 SELECT INBOX");
    ASSERT_EQ(S().state, kIMAPState_Selected);
    const uint32_t before = S().GetMailbox().GetCount();
    S().serverHasIDLE = 1;
    direct->Command("c1 SELECT INBOX");

    // Each wait of the idling session: another client changes the mailbox
    // and what Dovecot then tells the session is handed to it; the shadow
    // is looked at after each change was relayed; then the client's DONE.
    const std::string message = "Subject: idle\r\n\r\nbody\r\n";
    int phase = 0;
    uint32_t countAfterExists = 0;
    uint32_t shadowAfterExists = 0;
    uint32_t shadowAfterExpunge = 0;
    std::vector<uint32_t> uidsAfterExpunge;
    std::string relayedWhileIdling;
    peer->OnEvent(kQELProxyEvent_Select, [&](QELProxyEvent& event) {
        event.data.select.clientReadable = 0;
        event.data.select.serverReadable = 0;
        if (event.data.select.direction != 0)
            return kQELError_NoErr; // a flush's wait: output leaves at once
        std::string told;
        switch (phase++) {
        case 0:
            direct->Command("c2 APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" +
                            message);
            told = bridge->ReadUntil("EXISTS");
            break;
        case 1:
            countAfterExists = S().existsCount;
            shadowAfterExists = S().GetMailbox().GetCount();
            direct->Command("c3 STORE 2 +FLAGS (\\Deleted)");
            direct->Command("c4 EXPUNGE");
            told = bridge->ReadUntil("EXPUNGE");
            break;
        case 2:
            shadowAfterExpunge = S().GetMailbox().GetCount();
            uidsAfterExpunge = ShadowUIDs(false);
            peer->ClientSends("DONE\r\n");
            event.data.select.clientReadable = 1;
            return kQELError_NoErr;
        default:
            return kQELError_NoErr; // nothing readable: the session ends
        }
        relayedWhileIdling += told;
        peer->ServerSends(told);
        event.data.select.serverReadable = 1;
        return kQELError_NoErr;
    });
    const std::vector<uint32_t> uidsBefore = ShadowUIDs(false);
    Client("a2 IDLE");
    EXPECT_EQ(phase, 3) << peer->ClientReceived();
    EXPECT_NE(relayedWhileIdling.find("EXISTS"), std::string::npos) << relayedWhileIdling;
    EXPECT_NE(peer->ClientReceived().find("a2 OK"), std::string::npos) << peer->ClientReceived();
    // The new message is counted at once, its record made before the next
    // command; the expunged one's record goes as its EXPUNGE is relayed.
    EXPECT_EQ(countAfterExists, before + 1);
    EXPECT_EQ(shadowAfterExists, before);
    EXPECT_EQ(shadowAfterExpunge, before - 1);
    std::vector<uint32_t> expected = uidsBefore;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(uidsAfterExpunge, expected);
    S().UpdateShadowMailbox(); // as before the next command
    EXPECT_EQ(S().GetMailbox().GetCount(), before);
    EXPECT_EQ(ShadowUIDs(true), DovecotUIDs());
}

// Two sessions of one account on two threads, each with its own host and
// Dovecot connection: one deletes and re-creates the mailbox the other
// keeps selecting. The shared cache user sees a doomed mailbox destroyed
// by its last release, never a mailbox freed under a holder (run it under
// the thread sanitizer too).
class MailboxConcurrencyInterop : public ::testing::Test {
protected:
    struct Side {
        explicit Side(const Dovecot& dovecot) : bridge(dovecot.imapPort())
        {
            bridge.Command("l1 LOGIN " + Dovecot::kUser + " " + Dovecot::kPassword);
            context = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_IMAP4b);
            imap = reinterpret_cast<QELProxyNewIMAP4Context*>(context->get());
            IMAPProxy& session = *imap->proxy;
            session.state = kIMAPState_Authenticated;
            QELProxyContext* header = &imap->mail.header;
            session.cacheServer = IMAPCacheSite::GetInstance()->AcquireServer(
                header, reinterpret_cast<const unsigned char*>("dovecot"), 7);
            session.cacheUser = session.cacheServer->AcquireUser(
                header, reinterpret_cast<const unsigned char*>("bob"), 3);
            host.OnServerWrite([this](std::string_view w) { return bridge.Answer(w); });
        }
        ~Side() { context.reset(); }
        // One command as the session loop runs it; false once it ended.
        bool Client(const std::string& line)
        {
            IMAPProxy& session = *imap->proxy;
            try {
                session.UpdateShadowMailbox();
                host.ClientSends(line + "\r\n");
                if (session.QueueNextClientCommand())
                    session.RunNextClientCommand();
            } catch (const QELException&) {
                return false;
            }
            return session.state != kIMAPState_Ended;
        }
        IMAPBridge bridge;
        qeltest::TestHost host;
        std::unique_ptr<qeltest::HostedContext> context;
        QELProxyNewIMAP4Context* imap = nullptr;
    };

    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl");
        ASSERT_TRUE(ca.ok()) << ca.error();
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
        dovecot = std::make_unique<Dovecot>(dir, cert);
        for (int k = 1; k <= 5; ++k)
            dovecot->Deliver("17000" + std::to_string(100000 + k) + ".m", "Subject: m\n\nb\n");
        ASSERT_TRUE(dovecot->waitReady());
    }
    void TearDown() override
    {
        dovecot.reset();
        QELProxyLibCleanup();
    }

    qeltest::TempDir dir;
    qelkit::TestCA ca{dir.Path(), "test"};
    qelkit::CertFiles cert = ca.issue("server");
    std::unique_ptr<Dovecot> dovecot;
};

TEST_F(MailboxConcurrencyInterop, DeleteWhileAnotherSessionSelects)
{
    Side setup(*dovecot);
    setup.bridge.Command("s1 CREATE Shared");
    setup.bridge.Command("s2 SELECT INBOX");
    setup.bridge.Command("s3 COPY 1:5 Shared");
    Side deleter(*dovecot);
    std::atomic<int> selected{0};
    std::thread readerThread([&] {
        // Dovecot refuses the mailbox to a connection that saw it deleted,
        // and may end the session: the reader then comes back as a new
        // session, releasing the old one's cache mailbox on this thread.
        auto reader = std::make_unique<Side>(*dovecot);
        for (int i = 0; i < 25; ++i) {
            const bool alive = reader->Client("r" + std::to_string(i) + " SELECT Shared") &&
                               reader->Client("n" + std::to_string(i) + " NOOP");
            IMAPProxy& session = *reader->imap->proxy;
            if (alive && session.state == kIMAPState_Selected &&
                session.GetMailbox().GetCount() > 0) {
                ++selected;
                session.GetMailbox().GetMessageStatusByIndex(1);
            } else {
                reader = std::make_unique<Side>(*dovecot);
            }
        }
    });
    std::thread deleterThread([&] {
        for (int i = 0; i < 25; ++i) {
            deleter.Client("d" + std::to_string(i) + " DELETE Shared");
            deleter.bridge.Command("c" + std::to_string(i) + " CREATE Shared");
            deleter.bridge.Command("s" + std::to_string(i) + " SELECT INBOX");
            deleter.bridge.Command("p" + std::to_string(i) + " COPY 1:5 Shared");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    readerThread.join();
    deleterThread.join();
    EXPECT_GT(selected, 0);
}

} // namespace
