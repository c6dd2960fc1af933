// qelhost's answers to the IM events: the key set of a screen name's
// [im-user] key, the passphrase in a secure block, the log texts read by
// their documented argument types, the poll's side and flags, and the
// snapshot that SIGHUP swaps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "QELsdk.h"
#include "integration/kit/test_files.h"
#include "qelhost/config_parser.h"
#include "qelhost/event_handler.h"
#include "qelhost/im_policy.h"
#include "qelhost/key_queries.h"
#include "support/external_tool.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;

std::string ReadFixture(const char* name)
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "openpgp" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// alice with her secret key, and bob's public key only, in one database.
class ImKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELNewKeyDB(TestSdkContext(), &db_), 0);
        for (const char* file : {"alice.sec.asc", "bob.pub.asc"}) {
            const std::string armored = ReadFixture(file);
            QELKeyDB* imported = nullptr;
            ASSERT_EQ(QELImport(TestSdkContext(), &imported,
                                QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                                QELOImportSecretKeys(1), QELOLastOption),
                      0)
                << file;
            qelhost::ForEachKey(imported, [&](QELKeyDBObj* key) {
                QELKeyID id{};
                char text[128];
                ASSERT_EQ(QELGetKeyID(key, &id), 0);
                ASSERT_EQ(QELGetKeyIDString(&id, 2, text, sizeof text), 0);
                fingerprints_.push_back(text);
                ASSERT_EQ(QELCopyKeyDBObj(key, db_, nullptr), 0);
            });
            QELFreeKeyDB(imported);
        }
        ASSERT_EQ(fingerprints_.size(), 2u);
    }
    void TearDown() override { QELFreeKeyDB(db_); }

    const std::string& alice() const { return fingerprints_[0]; }
    const std::string& bob() const { return fingerprints_[1]; }

    std::shared_ptr<const qelhost::ImPolicy> Policy(const std::string& text,
                                                    std::vector<std::string>& errors)
    {
        const qelhost::HostConfig config = qelhost::ParseConfig(
            "policy.conf", "/etc/qel", "[listener c]\nservice = oscar\nlisten = 1\n" + text, errors);
        return errors.empty() ? qelhost::MakeImPolicy(config, db_, errors) : nullptr;
    }

    QELKeyDB* db_ = nullptr;
    std::vector<std::string> fingerprints_;
};

TEST_F(ImKeys, UserKeyMustBeInKeysWithItsSecretPart)
{
    std::vector<std::string> errors;
    EXPECT_NE(Policy("[im-user alice]\nkey = " + alice() + "\n", errors), nullptr);
    EXPECT_TRUE(errors.empty());

    EXPECT_EQ(Policy("[im-user bob]\nkey = " + bob() + "\n[im-user carol]\nkey = " +
                         std::string(40, 'C') + "\n",
                     errors),
              nullptr);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "policy.conf:5: key: the key in [keys] has no secret part: " + bob());
    EXPECT_EQ(errors[1], "policy.conf:7: key: no OpenPGP key in [keys] has the fingerprint " +
                             std::string(40, 'C'));
}

TEST_F(ImKeys, IconFilesAreReadUnderTheFileRules)
{
    qeltest::TempDir dir;
    qelkit::WriteFile(dir.File("bob.icon"), "BOB'S ICON", 0644);
    qelkit::WriteFile(dir.File("writable.icon"), "x", 0666);
    qelkit::WriteFile(dir.File("empty.icon"), "", 0644);
    qelkit::WriteFile(dir.File("large.icon"), std::string(0x10000, 'x'), 0644);
    ::chmod(dir.File("writable.icon").c_str(), 0666); // past the umask
    std::vector<std::string> errors;
    const auto policy = Policy("[im-icon Bob Smith]\nfile = " + dir.File("bob.icon") + "\n", errors);
    ASSERT_NE(policy, nullptr) << errors.front();
    EXPECT_EQ(policy->icons, (std::map<std::string, std::string>{{"bobsmith", "BOB'S ICON"}}));

    struct Case {
        const char* file;
        const char* reason;
    } const cases[] = {
        {"missing.icon", "cannot open"},
        {"writable.icon", "others may write this file"},
        {"empty.icon", "the icon file is empty"},
        {"large.icon", "larger than 65535 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        errors.clear();
        EXPECT_EQ(Policy("[im-icon carol]\nfile = " + dir.File(c.file) + "\n", errors), nullptr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("policy.conf:5: file: " + dir.File(c.file))) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
}

TEST(ImBuddyIcon, AnEventWithoutAPeerNamePasses)
{
    // Only the library lends a peer's name, while it raises the event.
    auto policy = std::make_shared<qelhost::ImPolicy>();
    policy->icons["bob"] = "REPLACEMENT";
    qelhost::ImPolicyStore store;
    store.replace(policy);
    LoopbackConnection loop({.im = &store});
    u8 icon[4] = {'I', 'C', 'O', 'N'};
    QELProxyEvent event = Event(kQELProxyEvent_IMBuddyIcon);
    event.data.imBuddyIcon.icon = icon;
    event.data.imBuddyIcon.iconLength = sizeof icon;
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_EQ(event.data.imBuddyIcon.icon, icon);
    EXPECT_EQ(event.data.imBuddyIcon.iconLength, sizeof icon);
}

QELProxyEvent KeySetEvent(const char* name, const char* email)
{
    QELProxyEvent event = Event(kQELProxyEvent_IMGetKeySet);
    event.data.imGetKeySet.ownScreenName = name;
    event.data.imGetKeySet.emailAddress = email;
    return event;
}

TEST_F(ImKeys, KeySetOfTheScreenNamesKeyOrNone)
{
    std::vector<std::string> errors;
    qelhost::ImPolicyStore store;
    store.replace(Policy("[im-user Alice Liddell]\nkey = " + alice() +
                             "\nemail = alice@example.org\n",
                         errors));
    ASSERT_TRUE(errors.empty()) << errors.front();
    struct Case {
        const char* name;
        const char* email;
        bool answered;
        const char* logged;
    } const cases[] = {
        {"aliceliddell", "alice@example.org", true, "key set answered for screen name \"aliceliddell\""},
        {"Alice LIDDELL", nullptr, true, "key set answered for screen name \"Alice LIDDELL\""},
        {"mallory", "alice@example.org", false, "no [im-user] section for screen name \"mallory\""},
        {"aliceliddell", "other@example.org", false, "is not the [im-user] email"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackConnection loop({.im = &store});
        LogCapture log;
        QELProxyEvent event = KeySetEvent(c.name, c.email);
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        QELKeySet* set = event.data.imGetKeySet.keySet;
        ASSERT_EQ(set != nullptr, c.answered);
        if (set == nullptr)
            continue;
        u32 count = 0;
        EXPECT_EQ(QELCountKeys(set, &count), 0);
        EXPECT_EQ(count, 1u);
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        ASSERT_EQ(QELNewKeyIterFromKeySet(set, &iter), 0);
        ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), 0);
        u8 secret = 0;
        EXPECT_EQ(QELGetKeyDBObjBooleanProperty(key, kQELKeyProperty_HasSecret, &secret), 0);
        EXPECT_EQ(secret, 1);
        QELFreeKeyIter(iter);
        QELFreeKeySet(set); // the library's part
    }
}

TEST(ImPassphrase, SecureCopyOfThePassphraseFileOrNone)
{
    constexpr char kSecret[] = "im-pass-7781";
    auto configured = qelhost::SecureBuffer::Allocate(std::strlen(kSecret));
    std::memcpy(configured->data(), kSecret, std::strlen(kSecret));
    for (const qelhost::SecureBuffer* passphrase : {&*configured, (qelhost::SecureBuffer*)nullptr}) {
        LoopbackConnection loop({.passphrase = passphrase});
        LogCapture log;
        QELProxyEvent event = Event(kQELProxyEvent_IMPassphrase);
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        char* given = event.data.imPassphrase.passphrase;
        EXPECT_EQ(log.text().find(kSecret), std::string::npos) << "never logged";
        if (passphrase == nullptr) {
            EXPECT_EQ(given, nullptr);
            continue;
        }
        ASSERT_NE(given, nullptr);
        EXPECT_EQ(QELIsSecureData(given), 1);
        EXPECT_STREQ(given, kSecret);
        EXPECT_EQ(QELFreeData(given), 0); // the library's part
    }
}

// Raises an IM log entry as the library does: the arguments as a va_list*.
std::string LogEntry(u32 category, u32 code, ...)
{
    LoopbackConnection loop;
    LogCapture log;
    va_list args;
    va_start(args, code);
    QELProxyEvent event = Event(kQELProxyEvent_IMLog);
    event.data.imLog = {0, category, code, &args};
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    va_end(args);
    return log.text();
}

// Every code of the header's table with arguments of the documented types;
// each value must come out in the line (a wrong type reads garbage or
// crashes in the asan tree).
TEST(ImLog, EveryCodeReadsItsDocumentedArguments)
{
    const char* peer = "peer-\x01name";
    for (u32 code = 1; code <= 52; ++code) {
        SCOPED_TRACE(code);
        std::string text;
        std::vector<std::string> shown;
        if (code == 1 || code == 20 || (code >= 23 && code <= 26) || code == 48) {
            text = LogEntry(4, code, peer, "second-text");
            shown = {"peer-\\x01name", "second-text"};
        } else if (code >= 2 && code <= 12) {
            text = LogEntry(8, code, "file.bin", peer);
            shown = {"file.bin", "peer-\\x01name"};
        } else if (code == 13 || code == 14 || code == 28 || code == 29) {
            text = LogEntry(8, code, 4096u, peer);
            shown = {"4096", "peer-\\x01name"};
        } else if (code == 22) {
            text = LogEntry(8, code, peer, 3, 14);
            shown = {"peer-\\x01name", "3.14"};
        } else if (code == 18 || code == 19 || code == 46 || code == 47) {
            text = LogEntry(2, code);
        } else if (code == 49) {
            text = LogEntry(2, code, peer, 2);
            shown = {"peer-\\x01name", "reason 2"};
        } else if (code == 50) {
            text = LogEntry(2, code, peer, 3, 4);
            shown = {"peer-\\x01name", "kind 3, state 4"};
        } else {
            text = LogEntry(4, code, peer);
            shown = {"peer-\\x01name"};
        }
        EXPECT_NE(text.find("code " + std::to_string(code) + "): "), std::string::npos) << text;
        for (const std::string& value : shown)
            EXPECT_NE(text.find(value), std::string::npos) << text;
        EXPECT_EQ(text.find("has no text"), std::string::npos) << text;
    }
    // A withheld message: its length and the peer.
    const std::string withheld = LogEntry(2, 53, 4096u, peer);
    EXPECT_NE(withheld.find("message to peer-\\x01name withheld: its key is refused (4096 bytes)"),
              std::string::npos)
        << withheld;
    // Code 1 after the other kind of authorization reply brings a third
    // string; the line shows the two both forms begin with.
    const std::string longer = LogEntry(4, 1, "alice", "alice@example.org", "client 2.0");
    EXPECT_NE(longer.find("screen name alice (alice@example.org)"), std::string::npos) << longer;
    EXPECT_NE(LogEntry(8, 99, "never read").find("has no text"), std::string::npos);
}

TEST(ImSessionNotice, LogsServiceCodeNamesAndCount)
{
    LoopbackConnection loop;
    LogCapture log;
    QELProxyEvent event = Event(kQELProxyEvent_IMSessionNotice);
    auto& notice = event.data.imSessionNotice;
    notice.service = 5190;
    notice.code = 10;
    std::memset(notice.ownScreenName, 'a', sizeof notice.ownScreenName); // no NUL: cut
    std::strcpy(notice.peerScreenName, "bob");
    notice.sessionCount = 2;
    EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
    EXPECT_NE(log.text().find("session notice: service 5190, code 10 (protection suspended), own \"" +
                              std::string(40, 'a') + "\", peer \"bob\", 2 sessions"),
              std::string::npos)
        << log.text();
    const std::pair<u32, const char*> named[] = {
        {12, "protected session ended"}, {13, "message sent unprotected"},
        {14, "message received unprotected"},
        {15, "message withheld: peer key refused, or a protected transfer's session lost"}};
    for (const auto& [code, name] : named) {
        notice.code = code;
        EXPECT_EQ(HandleProxyEvent(&event, loop.connection.get()), 0);
        EXPECT_NE(log.text().find("code " + std::to_string(code) + " (" + name + ")"), std::string::npos)
            << log.text();
    }
}

u8 PollSide(qelhost::Connection& connection, u32* flags = nullptr)
{
    QELProxyEvent event = Event(kQELProxyEvent_IMPoll);
    event.data.imPoll.optionFlags = 0x3F1;
    EXPECT_EQ(HandleProxyEvent(&event, &connection), 0);
    if (flags != nullptr)
        *flags = event.data.imPoll.optionFlags;
    return event.data.imPoll.side;
}

TEST(ImPoll, AnswersAReadableSideTakingTurns)
{
    LoopbackConnection loop;
    ASSERT_TRUE(SendAll(loop.server.get(), "S"));
    EXPECT_EQ(PollSide(*loop.connection), kQELProxyDirection_FromServer);
    ASSERT_TRUE(SendAll(loop.client.get(), "C"));
    // Both have input now: the turns alternate while both stay readable.
    std::this_thread::sleep_for(50ms);
    const u8 first = PollSide(*loop.connection);
    const u8 second = PollSide(*loop.connection);
    EXPECT_EQ(first, kQELProxyDirection_FromClient);
    EXPECT_EQ(second, kQELProxyDirection_FromServer);
    EXPECT_EQ(PollSide(*loop.connection), kQELProxyDirection_FromClient);

    // A closed client counts as readable: the read then reports the close.
    LoopbackConnection closing;
    closing.client.reset();
    EXPECT_EQ(PollSide(*closing.connection), kQELProxyDirection_FromClient);
}

TEST(ImPoll, WaitsPastIoTimeoutAndEndsOnStop)
{
    LoopbackConnection loop({.ioTimeout = 200ms});
    std::thread stopper([&] {
        std::this_thread::sleep_for(1500ms);
        loop.connection->requestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PollSide(*loop.connection), kQELProxyDirection_FromClient);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(waited, 1400ms) << "io-timeout does not bound the poll";
    EXPECT_LT(waited, 4000ms) << "a stop is noticed within a slice";
}

TEST(ImPoll, FlagsComeFromTheCurrentSnapshot)
{
    qelhost::ImPolicyStore store;
    LoopbackConnection loop({.im = &store});
    ASSERT_TRUE(SendAll(loop.client.get(), "C"));
    u32 flags = 0;
    PollSide(*loop.connection, &flags);
    EXPECT_EQ(flags, 0x3F1u);
    auto off = std::make_shared<qelhost::ImPolicy>();
    off->flags = 0x3F0; // protection off
    store.replace(off);
    PollSide(*loop.connection, &flags);
    EXPECT_EQ(flags, 0x3F0u);
}

} // namespace
