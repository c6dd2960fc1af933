// The login's secrets (passwords and cookies) never reach the debug journal
// or the level-4 log, whether a frame arrives in one read or in pieces cut
// inside a TLV header and inside a value; their lengths do, and so do the
// names and addresses around them.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "core/journal_recorder.h"
#include "im/oscar/login_frames.h"

namespace {

using namespace oscartest;

const std::string kPassword = "Pa55word-of-alice";
const std::string kHidden = "hash-in-unknown-tlv";
const std::string kCookie = "LOGIN-COOKIE-" + std::string(243, 'k');
const std::string kSecond = "ICON-COOKIE-0123456789";
const std::string kMigrated = "MIGRATION-COOKIE-ABCDEF";

struct Case {
    const char* what;
    std::string frame;
    bool fromServer;
    std::vector<std::string> secrets;
    std::vector<std::string> shown;
};

std::vector<Case> Cases()
{
    return {
        {"login request", LoginRequest("Alice", kPassword, Tlv(0x4242, kHidden)), false,
         {kPassword, kHidden}, {"Alice", "test client 1.0"}},
        {"login reply", LoginReply("Alice", "bos.example.net:443", kCookie), true, {kCookie},
         {"Alice", "bos.example.net:443"}},
        {"older login reply", OldLoginReply(Tlv(1, "Alice") + Tlv(6, kCookie)), true, {kCookie}, {"Alice"}},
        {"other reply", OtherReply("Carol", Tlv(6, kCookie)), true, {kCookie}, {"Carol"}},
        {"redirect", Redirect(0x10, "icons.example:5190", kSecond), true, {kSecond}, {"icons.example:5190"}},
        {"migration", Migration({0x0001, 0x0004}, kMigrated), true, {kMigrated}, {"bos2.example:5190"}},
        {"sign-on", SignOn(Tlv(6, kCookie)), false, {kCookie}, {}},
    };
}

class OSCARLoginSecrets : public OSCARTest, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), 0);
        OSCARTest::SetUp();
        ASSERT_TRUE(recorder.Attach()) << "the journal library did not load";
        QELProxyLibSetLoggingEventHandler(&OSCARLoginSecrets::Log, this);
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_DebugData);
    }
    void TearDown() override
    {
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_Standard);
        QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
        OSCARTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    static QELError Log(QELProxyEvent* event, void* user)
    {
        auto* self = static_cast<OSCARLoginSecrets*>(user);
        std::lock_guard lock(self->mutex);
        self->logged += std::string(event->data.log.text, event->data.log.length) + "\n";
        return 0;
    }
    std::string Dumps()
    {
        std::string all;
        for (u64 id : recorder.Named("buff"))
            all += recorder.Node(id).Data(kQELDBG_Tag_Bytes) + "\n";
        return all;
    }

    JournalRecorder recorder;
    std::mutex mutex;
    std::string logged;
};

TEST_P(OSCARLoginSecrets, NeverShown)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        logged.clear();
        {
            OSCARConnection connection;
            connection.host.SetReadChunk(GetParam());
            if (c.fromServer) {
                connection.host.ServerSends(c.frame);
            } else {
                connection.host.ClientSends(c.frame);
            }
            EXPECT_EQ(connection.hosted->Run(), 0);
            const std::string written = c.fromServer ? connection.host.ClientReceived()
                                                     : connection.host.ServerReceived();
            EXPECT_FALSE(written.empty()) << "written on";
        }
        const std::string dumps = Dumps();
        for (const std::string& secret : c.secrets) {
            for (const std::string& form : {secret.substr(0, 12), Hex(secret.substr(0, 8), false),
                                            Hex(secret.substr(0, 8), true)}) {
                EXPECT_EQ(dumps.find(form), std::string::npos) << form;
                EXPECT_EQ(logged.find(form), std::string::npos) << form;
            }
            for (size_t at = 0; at + 6 <= secret.size(); at += 3)
                EXPECT_EQ(logged.find(secret.substr(at, 6)), std::string::npos) << secret.substr(at, 6);
        }
        EXPECT_NE(logged.find("bytes withheld>"), std::string::npos);
        if (GetParam() == 0) {
            // Read whole, each secret shows as its length.
            for (const std::string& secret : c.secrets)
                EXPECT_NE(logged.find("<" + std::to_string(secret.size()) + " bytes withheld>"),
                          std::string::npos) << logged;
        }
        // Names and addresses are shown in what is written on (toward the
        // server) or in the reads (from the server).
        for (const std::string& text : c.shown)
            EXPECT_NE(logged.find(text), std::string::npos) << text;
    }
}

// Whole frames, and pieces of 3 and 5 bytes (cut inside TLV headers and values).
INSTANTIATE_TEST_SUITE_P(Reads, OSCARLoginSecrets, ::testing::Values(size_t{0}, size_t{3}, size_t{5}));

} // namespace
