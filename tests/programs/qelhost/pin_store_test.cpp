// qelhost's answer to the peer-key event over keys made by gpg: pins made on
// first use, kept, refused, re-pinned under allow-key-change; presets; the
// pin file's rules; and many connections raising the event at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Three keys made once for the suite: two of bob's and one of carol's.
struct SuiteKeys {
    qeltest::TempDir home;
    QELKeyDB* db = nullptr;
    std::vector<QELKeyDBObj*> keys;
    std::vector<std::string> fingerprints;
    std::string error;

    SuiteKeys()
    {
        const std::string gpg = "gpg --homedir '" + home.Path() +
                                "' --batch --pinentry-mode loopback --passphrase ''";
        std::string armored;
        std::string output;
        for (const char* uid : {"Bob <bob@example.org>", "Bob <bob-new@example.org>",
                                "Carol <carol@example.org>"}) {
            const std::string email = std::regex_replace(uid, std::regex(".*<(.*)>"), "$1");
            if (qeltest::RunTool(gpg + " --quick-gen-key '" + uid + "' future-default default never" +
                                     " && " + gpg + " --armor --export " + email,
                                 "", output) != 0) {
                error = std::string("gpg could not make a key for ") + uid;
                break;
            }
            armored += output;
        }
        qeltest::RunTool("gpgconf --homedir '" + home.Path() + "' --kill all", "", output);
        if (!error.empty())
            return;
        QELImport(TestSdkContext(), &db,
                  QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                  QELOLastOption);
        qelhost::ForEachKey(db, [&](QELKeyDBObj* key) {
            QELKeyID id{};
            char text[128];
            if (QELGetKeyID(key, &id) == 0 && QELGetKeyIDString(&id, 2, text, sizeof text) == 0) {
                keys.push_back(key);
                fingerprints.push_back(text);
            }
        });
        if (keys.size() != 3)
            error = "the three keys were not imported";
    }
    ~SuiteKeys() { QELFreeKeyDB(db); }
};

class ImPinStoreInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sKeys = new SuiteKeys; }
    static void TearDownTestSuite()
    {
        delete sKeys;
        sKeys = nullptr;
    }

    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
        ASSERT_TRUE(sKeys->error.empty()) << sKeys->error;
        pins_ = dir_.File("im-pins");
    }

    static QELKeyDBObj* Key(size_t index) { return sKeys->keys[index]; }
    static const std::string& Fp(size_t index) { return sKeys->fingerprints[index]; }

    // Swaps in a policy made from `global` settings and `sections` (after
    // a listener), with the test's pin file unless they name their own.
    void Configure(const std::string& sections, const std::string& global = "")
    {
        std::vector<std::string> errors;
        const bool ownFile = !global.empty() || sections.find("pin-file") != std::string::npos;
        const qelhost::HostConfig config = qelhost::ParseConfig(
            "policy.conf", dir_.Path(),
            global + "[listener c]\nservice = oscar\nlisten = 1\n" +
                (ownFile ? "" : "[im]\npin-file = " + pins_ + "\n") + sections,
            errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        auto policy = qelhost::MakeImPolicy(config, sKeys->db, errors);
        ASSERT_NE(policy, nullptr) << errors.front();
        store_.replace(policy);
    }

    // Raises the event as the library does; the verdict, with the log.
    u32 Raise(const char* own, const char* peer, QELKeyDBObj* key, std::string* logged = nullptr)
    {
        LoopbackConnection loop({.im = &store_});
        LogCapture log;
        QELProxyEvent event = Event(kQELProxyEvent_IMPeerKey);
        event.data.imPeerKey = {0, own, peer, key, 7}; // a stale verdict is overwritten
        EXPECT_EQ(qelhost::HandleProxyEvent(&event, loop.connection.get()), 0);
        if (logged != nullptr)
            *logged = log.text();
        return event.data.imPeerKey.verdict;
    }

    static inline SuiteKeys* sKeys = nullptr;
    qeltest::TempDir dir_;
    std::string pins_;
    qelhost::ImPolicyStore store_;
};

TEST_F(ImPinStoreInterop, FirstUsePinsThenTheSameKeyOnlyUnlessChangesAreAllowed)
{
    const std::string plain = "";
    const std::string allowBob = "allow-key-change = Bob\n";
    struct Step {
        const std::string& im;
        const char* own;
        size_t key; // 0, 1: bob's; 2: carol's
        u32 verdict;
        std::vector<std::string> logged;
    } const steps[] = {
        {plain, "alice", 0, 1, {"\"bob\" for \"alice\" pinned on first use: " + Fp(0)}},
        {plain, "alice", 0, 1, {Fp(0) + ": as pinned"}},
        {plain, "alice", 1, 0, {"\"bob\" for \"alice\" refused: " + Fp(1) + " is not the pinned " + Fp(0)}},
        {allowBob, "zed", 1, 1, {"\"bob\" for \"zed\" pinned on first use: " + Fp(1)}},
        {allowBob, "alice", 1, 1, {"re-pinned ([im] allow-key-change): " + Fp(0) + " replaced by " + Fp(1)}},
        {plain, "alice", 0, 0, {"is not the pinned " + Fp(1)}},
        {plain, "alice", 2, 0, {"is not the pinned " + Fp(1)}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Configure("[im]\npin-file = " + pins_ + "\n" + step.im);
        std::string log;
        EXPECT_EQ(Raise(step.own, "bob", Key(step.key), &log), step.verdict);
        for (const std::string& text : step.logged)
            EXPECT_NE(log.find(text), std::string::npos) << log;
    }
    EXPECT_EQ(qelkit::ReadFile(pins_), "alice bob " + Fp(1) + "\nzed bob " + Fp(1) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(pins_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ImPinStoreInterop, APresetDecidesAloneFromTheFirstContact)
{
    Configure("[im]\npin-file = " + pins_ + "\nallow-key-change = bob\n[im-peer B O B]\nkey = " +
              Fp(0) + "\n");
    std::string log;
    EXPECT_EQ(Raise("alice", "bob", Key(1), &log), 0u);
    EXPECT_NE(log.find("refused: " + Fp(1) + " is not the [im-peer bob] key " + Fp(0)),
              std::string::npos)
        << log;
    EXPECT_EQ(Raise("alice", "bob", Key(0), &log), 1u);
    EXPECT_EQ(Raise("carol", "bob", Key(0)), 1u) << "for every own name";
    EXPECT_EQ(Raise("alice", "carol", Key(2)), 1u) << "other peers are pinned";
    EXPECT_EQ(qelkit::ReadFile(pins_), "alice carol " + Fp(2) + "\n");
}

TEST_F(ImPinStoreInterop, PinsGoToTheStateFolderByDefault)
{
    const std::string state = dir_.File("state");
    Configure("", "state-dir = " + state + "\n");
    EXPECT_EQ(Raise("Alice Smith", "bob", Key(0)), 1u);
    EXPECT_EQ(qelkit::ReadFile(state + "/im-pins"), "alicesmith bob " + Fp(0) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Neither a state folder nor a pin file: nothing can be pinned.
    std::vector<std::string> errors;
    store_.replace(qelhost::MakeImPolicy(
        qelhost::ParseConfig("p", "/", "[listener c]\nservice = oscar\nlisten = 1\n", errors),
        sKeys->db, errors));
    std::string log;
    EXPECT_EQ(Raise("alice", "bob", Key(0), &log), 0u);
    EXPECT_NE(log.find("refused: no pin file"), std::string::npos) << log;
}

// Each file the key must not be pinned through: the key is refused, the
// file left as it was, and the log says why.
TEST_F(ImPinStoreInterop, AFileThatCannotBeTrustedOrWrittenRefusesTheKey)
{
    const std::string good = "alice carol " + Fp(2) + "\n";
    qelkit::WriteFile(dir_.File("target"), good, 0600);
    qelkit::WriteFile(dir_.File("shared"), good, 0600);
    ::chmod(dir_.File("shared").c_str(), 0666);
    qelkit::WriteFile(dir_.File("garbled"), good + "alice bob\n", 0600);
    qelkit::WriteFile(dir_.File("twice"), good + "alice carol " + Fp(0) + "\n", 0600);
    ASSERT_EQ(::symlink(dir_.File("target").c_str(), dir_.File("link").c_str()), 0);
    // A folder in the temporary's place: no save can go through (even as root).
    ASSERT_EQ(::mkdir(dir_.File("blocked.new").c_str(), 0700), 0);
    struct Case {
        std::string file;
        const char* reason;
    } const cases[] = {
        {dir_.File("link"), "a symbolic link"},
        {dir_.File("shared"), "others may write this file"},
        {dir_.File("garbled"), ":2: not an \"OWN PEER FINGERPRINT\" line"},
        {dir_.File("twice"), ":2: not an \"OWN PEER FINGERPRINT\" line"},
        {dir_.File("blocked"), "the pin cannot be saved: cannot save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = ::access(c.file.c_str(), F_OK) == 0 ? qelkit::ReadFile(c.file) : "";
        Configure("[im]\npin-file = " + c.file + "\n");
        std::string log;
        EXPECT_EQ(Raise("alice", "bob", Key(0), &log), 0u);
        EXPECT_NE(log.find("\"bob\" for \"alice\""), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        if (!before.empty()) {
            EXPECT_EQ(qelkit::ReadFile(c.file), before);
        }
    }
    EXPECT_EQ(qelkit::ReadFile(dir_.File("target")), good) << "never written through the link";
    EXPECT_EQ(::access(dir_.File("blocked").c_str(), F_OK), -1);
}

// 16 connections raise the event at once: each for pairs of its own, and
// all for one pair with one of two keys. A reader meanwhile sees only whole
// files; at the end every own pair is pinned, the shared pair holds the one
// key that came first, and every verdict on it agrees with that key.
TEST_F(ImPinStoreInterop, ManyConnectionsAtOnceLeaveOneConsistentFile)
{
    Configure("");
    constexpr int kThreads = 16;
    constexpr int kPeers = 8;
    std::vector<std::unique_ptr<LoopbackConnection>> loops;
    for (int t = 0; t < kThreads; ++t)
        loops.push_back(std::make_unique<LoopbackConnection>(ConnectionOptions{.im = &store_}));
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::vector<u32> sharedVerdicts(kThreads * kPeers);
    std::vector<int> ownRefusals(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            const std::string own = "user" + std::to_string(t);
            for (int p = 0; p < kPeers; ++p) {
                const std::string peer = "peer" + std::to_string(p);
                QELProxyEvent event = Event(kQELProxyEvent_IMPeerKey);
                event.data.imPeerKey = {0, own.c_str(), peer.c_str(), Key(p % 3), 0};
                qelhost::HandleProxyEvent(&event, loops[t]->connection.get());
                ownRefusals[t] += event.data.imPeerKey.verdict != 1;
                event.data.imPeerKey = {0, "alice", "bob", Key(t % 2), 0};
                qelhost::HandleProxyEvent(&event, loops[t]->connection.get());
                sharedVerdicts[t * kPeers + p] = event.data.imPeerKey.verdict;
            }
        });
    }
    std::string torn;
    std::thread reader([&] {
        const std::regex line("[a-z0-9]+ [a-z0-9]+ [0-9A-F]{40}\n");
        // Pins are only added here: a file with fewer lines than one read
        // before is as torn as one with a partial line.
        size_t seen = 0;
        while (!done) {
            if (::access(pins_.c_str(), F_OK) != 0)
                continue;
            const std::string text = qelkit::ReadFile(pins_);
            const size_t lines = std::count(text.begin(), text.end(), '\n');
            if ((!std::regex_replace(text, line, "").empty() || lines < seen) && torn.empty())
                torn = text;
            seen = std::max(seen, lines);
        }
    });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, "") << "a reader saw part of a file";

    const std::string text = qelkit::ReadFile(pins_);
    const std::smatch shared = [&] {
        std::smatch match;
        std::regex_search(text, match, std::regex("alice bob ([0-9A-F]{40})\n"));
        return match;
    }();
    ASSERT_FALSE(shared.empty()) << text;
    const size_t winner = shared[1] == Fp(0) ? 0 : 1;
    ASSERT_EQ(shared[1], Fp(winner));
    std::string expected = "alice bob " + Fp(winner) + "\n";
    for (int t = 0; t < kThreads; ++t)
        for (int p = 0; p < kPeers; ++p)
            expected += "user" + std::to_string(t) + " peer" + std::to_string(p) + " " + Fp(p % 3) + "\n";
    // The file is sorted by pair, as the test's lines are once sorted.
    std::vector<std::string> lines;
    for (size_t at = 0; at < expected.size();) {
        const size_t end = expected.find('\n', at);
        lines.push_back(expected.substr(at, end - at + 1));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& l : lines)
        sorted += l;
    EXPECT_EQ(text, sorted);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(ownRefusals[t], 0) << t;
        for (int p = 0; p < kPeers; ++p)
            EXPECT_EQ(sharedVerdicts[t * kPeers + p], static_cast<size_t>(t % 2) == winner ? 1u : 0u)
                << t << "/" << p;
    }
}

} // namespace
