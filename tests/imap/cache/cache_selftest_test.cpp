// The exported cache self-test: the ten-thread run in a child process (its
// standard error, its folder, the library's own cache afterwards), a thread
// that cannot start, the padding selector, the refused selectors, and the
// file-backed handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"
#include "core/log/threads.h"
#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache.h"
#include "imap/cache/imap_cache_selftest.h"
#include "support/external_tool.h"

// Under AddressSanitizer a forked child ends through exit(), so that the
// libraries' exit-time cleanup runs and LeakSanitizer then checks it (a leak
// makes the exit status non-zero); elsewhere it ends with _exit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QEL_TEST_ASAN 1
#endif

namespace {

[[noreturn]] void EndChild(int status)
{
#ifdef QEL_TEST_ASAN
    std::exit(status);
#else
    _exit(status);
#endif
}

namespace fs = std::filesystem;
using namespace QELProxy;
using namespace std::chrono_literals;

// A fresh folder, removed with everything in it.
struct Folder {
    Folder()
    {
        std::string pattern = fs::temp_directory_path().string() + "/qel-selftest-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    std::string Sub(const std::string& name) const
    {
        const std::string sub = path + "/" + name;
        mkdir(sub.c_str(), 0700);
        return sub;
    }
    std::string path;
};

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

unsigned Mode(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int CountLines(const std::vector<std::string>& lines, const std::string& start)
{
    int count = 0;
    for (const std::string& line : lines)
        count += line.rfind(start, 0) == 0;
    return count;
}

struct ChildRun {
    bool ended = false;
    int status = 0;
    std::string report; // what the child wrote to the pipe
    std::string errors; // its standard error
};

// Runs `body` in a child with the given TMPDIR and current folder, its
// standard error kept; ended by SIGKILL after two minutes.
ChildRun InChild(const std::string& tmpdir, const std::string& cwd, const std::string& errFile,
                 const std::function<std::string()>& body)
{
    ChildRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0 ||
            setenv("TMPDIR", tmpdir.c_str(), 1) != 0)
            _exit(3);
        const std::string report = body();
        const bool written = write(pipeEnds[1], report.data(), report.size()) ==
                             ssize_t(report.size());
        close(pipeEnds[1]);
        EndChild(written ? 0 : 4);
    }
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!run.ended && std::chrono::steady_clock::now() < deadline) {
        run.ended = waitpid(pid, &run.status, WNOHANG) == pid;
        if (!run.ended)
            std::this_thread::sleep_for(20ms);
    }
    if (!run.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        run.report.append(buffer, size_t(got));
    close(pipeEnds[0]);
    std::ifstream in(errFile);
    run.errors.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsRecordFileName(const std::string& name)
{
    if (name.size() != 3 + 64 || name.rfind("_r_", 0) != 0)
        return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit((unsigned char)name[i]) && (name[i] < 'a' || name[i] > 'f'))
            return false;
    return true;
}

// The folder the test named on standard error.
std::string NamedFolder(const std::vector<std::string>& lines)
{
    const std::string mark = "IMAP cache test files in ";
    for (const std::string& line : lines)
        if (line.rfind(mark, 0) == 0)
            return line.substr(mark.size());
    return {};
}

TEST(IMAPCacheSelfTest, TenThreadsRunCleanOnAPrivateSiteInAPrivateFolder)
{
    Folder base;
    ASSERT_FALSE(base.path.empty());
    const std::string tmpdir = base.Sub("tmp");
    const std::string cwd = base.Sub("cwd");
    const ChildRun run = InChild(tmpdir, cwd, base.path + "/stderr", [] {
        // The library's cache, as a running library has it.
        if (QELProxyIMAPCacheInit(134217728, 0) != 0)
            return std::string("no cache");
        IMAPCacheSite* before = IMAPCacheSite::GetInstance();
        const QELError result = QELProxyTestIMAPCache(0, 1, nullptr, 0, nullptr, nullptr);
        IMAPCacheRootLock root;
        IMAPCacheSite* after = root.Site();
        QELProxyContext context{};
        bool serves = false;
        if (after != nullptr) {
            IMAPCacheServer* server = after->AcquireServer(
                &context, reinterpret_cast<const unsigned char*>("s"), 1);
            serves = server != nullptr;
            after->ReleaseServer(&context, server);
        }
        return std::to_string(result) + (after == before ? " same" : " other") + " " +
               std::to_string(after != nullptr ? after->MemoryQuota() : -1) + " " +
               std::to_string(after != nullptr ? after->MemoryUsed() : 1) +
               (serves ? " serves" : " refuses");
    });
    ASSERT_TRUE(run.ended) << "the self-test did not end within two minutes\n" << run.errors;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.errors;
    EXPECT_EQ(run.report, "0 same 134217728 0 serves") << run.errors;

    const std::vector<std::string> lines = Lines(run.errors);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Finished testing IMAP cache. 0 thread(s) remain.");
    EXPECT_EQ(CountLines(lines, "Testing IMAP cache in new thread."), 10);
    EXPECT_EQ(CountLines(lines, "Finished testing IMAP cache."), 10);
    for (const char* fault : {"bad size", "bad data", "changed while acquired", "threw", "FAILED"})
        EXPECT_EQ(run.errors.find(fault), std::string::npos) << fault << "\n" << run.errors;

    // Its files in a folder of its own inside TMPDIR, named before the
    // threads started; nothing in the current folder.
    const std::string folder = NamedFolder(lines);
    EXPECT_EQ(lines.front(), "IMAP cache test files in " + folder);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmpdir));
    EXPECT_EQ(Mode(folder), 0700u);
    // The user's secret for at least one server, owner-only; a record per
    // mailbox saved, named by 64 hexadecimal digits; nothing else.
    int secrets = 0, records = 0;
    for (const std::string& name : Entries(folder)) {
        if (name == "_s_Alpha_User 1's ID" || name == "_s_Beta_User 1's ID") {
            ++secrets;
            EXPECT_EQ(Mode(folder + "/" + name), 0600u) << name;
            EXPECT_EQ(ReadFile(folder + "/" + name).size(), 163u) << name;
        } else {
            ++records;
            EXPECT_TRUE(IsRecordFileName(name)) << name;
        }
    }
    EXPECT_GE(secrets, 1);
    EXPECT_GE(records, 1);
    EXPECT_LE(records, 2 * secrets); // two mailbox names per server
    EXPECT_TRUE(Entries(cwd).empty());
}

// SHA-256 of the parts one after the other, through the crypto layer.
std::string Sha256(std::initializer_list<std::string_view> parts)
{
    QELContext* sdk = nullptr;
    QELHashContext* hash = nullptr;
    std::string digest(32, '\0');
    u32 size = 0;
    if (QELNewContext(kQELAPIVersion, &sdk) != 0)
        return {};
    if (QELNewHashContext(sdk, kQELHashAlgorithm_SHA256, &hash) == 0) {
        for (std::string_view part : parts)
            QELContinueHash(hash, part.data(), part.size());
        if (QELGetHashSize(hash, &size) != 0 || size != 32 || QELFinalizeHash(hash, digest.data()) != 0)
            digest.clear();
        QELFreeHashContext(hash);
    }
    QELFreeContext(sdk);
    return digest;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Every record the self-test left belongs to a mailbox of a user whose
// secret file is there: its name is the keyed hash of the mailbox's, the
// user's and the server's names, and GnuPG decrypts it with that user's
// passphrase into a plain form that starts with the magic and ends with its
// check value.
TEST(IMAPCacheSelfTestInterop, EveryRecordDecryptsWithGnuPGUnderItsOwnersPassphrase)
{
    QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
    Folder base;
    ASSERT_FALSE(base.path.empty());
    const ChildRun run = InChild(base.Sub("tmp"), base.Sub("cwd"), base.path + "/stderr", [] {
        return std::to_string(QELProxyTestIMAPCache(0, 1, nullptr, 0, nullptr, nullptr));
    });
    ASSERT_TRUE(run.ended) << run.errors;
    ASSERT_EQ(run.report, "0") << run.errors;
    const std::string folder = NamedFolder(Lines(run.errors));
    ASSERT_FALSE(folder.empty()) << run.errors;

    const std::string magic("QEL Tesserand IMAP Cache File v1", 33);
    const std::string user = "User 1's ID";
    std::map<std::string, std::string> passphraseOf; // record file -> passphrase
    for (const std::string server : {"Alpha", "Beta"}) {
        const std::string secret = ReadFile(folder + "/_s_" + server + "_" + user);
        if (secret.empty())
            continue;
        ASSERT_EQ(secret.size(), 163u);
        ASSERT_EQ(secret.substr(0, 33), magic);
        const std::string passphrase = secret.substr(33, 64);
        const std::string key = secret.substr(33 + 65, 64);
        for (const std::string mailbox : {"MBOX 1's path", "MBOX 2's path"}) {
            const std::string text = std::to_string(mailbox.size()) + " " +
                                     std::to_string(user.size()) + " " +
                                     std::to_string(server.size()) + " " + mailbox + user + server;
            passphraseOf["_r_" + Hex(Sha256({text, key}))] = passphrase;
        }
    }
    qeltest::TempDir home;
    ASSERT_FALSE(home.Path().empty());
    int records = 0;
    for (const std::string& name : Entries(folder)) {
        if (name.rfind("_r_", 0) != 0)
            continue;
        ++records;
        SCOPED_TRACE(name);
        const auto owner = passphraseOf.find(name);
        ASSERT_NE(owner, passphraseOf.end()) << "no user's key names this record";
        std::string plain;
        const int status = qeltest::RunTool(
            "gpg --homedir '" + home.Path() + "' --batch --quiet --pinentry-mode loopback "
            "--passphrase-fd 0 --decrypt '" + folder + "/" + name + "' 2>/dev/null",
            owner->second + "\n", plain);
        ASSERT_EQ(status, 0);
        ASSERT_GT(plain.size(), magic.size() + 20);
        EXPECT_EQ(plain.substr(0, magic.size()), magic);
        const std::string checked = plain.substr(0, plain.size() - 20);
        EXPECT_EQ(plain.substr(plain.size() - 20), Sha256({checked}).substr(0, 20));
    }
    EXPECT_GE(records, 1);
    std::string ignored;
    qeltest::RunTool("gpgconf --homedir '" + home.Path() + "' --kill all", "", ignored);
}

int gStarts = 0;

int FailTheFourthStart(pthread_t* thread, const pthread_attr_t* attributes,
                       void* (*start)(void*), void* argument)
{
    if (++gStarts == 4)
        return EAGAIN;
    return QELThreadCreate(thread, attributes, start, argument);
}

TEST(IMAPCacheSelfTest, AThreadThatCannotStartEndsTheTestOnceTheOthersAreJoined)
{
    Folder base;
    ASSERT_FALSE(base.path.empty());
    const ChildRun run =
        InChild(base.Sub("tmp"), base.Sub("cwd"), base.path + "/stderr", [] {
            gStarts = 0;
            SetIMAPCacheTestThreadStarter(FailTheFourthStart);
            const QELError result = QELProxyTestIMAPCache(0, 1, nullptr, 0, nullptr, nullptr);
            SetIMAPCacheTestThreadStarter(nullptr);
            return std::to_string(result) + " " + std::to_string(gStarts);
        });
    ASSERT_TRUE(run.ended) << run.errors;
    // A leak of the unsaved site or a thread's data fails the exit status.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.errors;
    EXPECT_EQ(run.report, "-11999 4") << run.errors;
    const std::vector<std::string> lines = Lines(run.errors);
    EXPECT_EQ(CountLines(lines, "Testing IMAP cache in new thread."), 4);
    EXPECT_EQ(CountLines(lines, "ERROR when creating new imap proxy thread."), 1);
    // The three that ran ended before the test returned.
    EXPECT_EQ(CountLines(lines, "Finished testing IMAP cache."), 3);
    EXPECT_EQ(run.errors.find("threw"), std::string::npos) << run.errors;
}

TEST(IMAPCacheSelfTest, OtherSelectorsAreRefusedAndLeaveNoTrace)
{
    Folder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    const unsigned char text[] = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1)";
    for (const i32 selector : {0, 3, -1}) {
        SCOPED_TRACE(selector);
        unsigned char* out = nullptr;
        unsigned long outLength = 0;
        EXPECT_EQ(QELProxyTestIMAPCache(0, selector, text, sizeof text - 1, &out, &outLength),
                  -12000);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(Entries(tmp.path).empty());
    if (previous != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Selector 2 is the library's BODYSTRUCTURE padding, reached through the
// exported entry: the padded copy is the caller's to free with free.
TEST(IMAPCacheSelfTest, SelectorTwoPadsBodystructureText)
{
    struct Row {
        const char* name;
        std::string text;
        QELError result;
        std::string padded;
    } const rows[] = {
        {"text part", R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 1000 20))", 0,
         R"(("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 7096 20))"},
        {"two parts, no blank between",
         R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 20 1) "alternative"))",
         0,
         R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4126 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 4156 1) "alternative"))"},
        {"largest below the cap", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1431654399 1))", 0,
         R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967293 1))"},
        {"at the cap", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1431654400 1))", 0,
         R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967294 1))"},
        {"named part kept", R"(("TEXT" "PLAIN" ("NAME" "a.txt") NIL NIL "BASE64" 1000 20))", 0,
         R"(("TEXT" "PLAIN" ("NAME" "a.txt") NIL NIL "BASE64" 1000 20))"},
        {"empty", "", -12000, ""},
        {"malformed", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 12x 1))", -11444, ""},
        {"unbalanced", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1)", -11444, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char* out = reinterpret_cast<unsigned char*>(&out); // not left as it was
        unsigned long outLength = 99;
        EXPECT_EQ(QELProxyTestIMAPCache(0, 2, reinterpret_cast<const unsigned char*>(row.text.data()),
                                        row.text.size(), &out, &outLength),
                  row.result);
        if (row.result != 0) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), row.padded);
        std::free(out);
    }
    // Without a place for the result nothing is padded.
    const unsigned char text[] = R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1))";
    unsigned char* out = nullptr;
    EXPECT_EQ(QELProxyTestIMAPCache(0, 2, text, sizeof text - 1, &out, nullptr), -12000);
    EXPECT_EQ(out, nullptr);
}

// The handler, on a folder of the test's own.
class IMAPCacheSelfTestHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
        SetIMAPCacheTestFolder(folder.path);
    }
    void TearDown() override { SetIMAPCacheTestFolder({}); }

    QELError Raise(u32 op, const char* name, const std::string& data = "",
                   IMAPCacheTestNames* pair = nullptr, u32 type = kQELProxyEvent_Cache)
    {
        event = QELProxyEvent{};
        event.type = type;
        event.data.cache.operation = op;
        event.data.cache.name = const_cast<char*>(name);
        if (!data.empty()) {
            stored = data;
            event.data.cache.data = reinterpret_cast<u8*>(stored.data());
            event.data.cache.length = u32(stored.size());
        }
        return sIMAPCacheEventHandler(&event, pair != nullptr ? pair : &names);
    }
    std::string Fetched()
    {
        std::string bytes(reinterpret_cast<const char*>(event.data.cache.data),
                          event.data.cache.length);
        QELFreeData(event.data.cache.data);
        event.data.cache.data = nullptr;
        return bytes;
    }
    std::string File(const std::string& name) const { return folder.path + "/" + name; }

    Folder folder;
    char server[6] = "Alpha";
    char user[12] = "User 1's ID";
    IMAPCacheTestNames names{server, user};
    QELProxyEvent event{};
    std::string stored;
};

TEST_F(IMAPCacheSelfTestHandler, RecordsAndSecretsGoToTheirFilesAndComeBack)
{
    EXPECT_EQ(Raise(3, "abc", "record bytes"), 0);
    EXPECT_EQ(Mode(File("_r_abc")), 0600u);
    EXPECT_EQ(Raise(4, "abc"), 0);
    EXPECT_EQ(QELIsSecureData(event.data.cache.data), 0);
    EXPECT_EQ(Fetched(), "record bytes");
    EXPECT_EQ(Raise(5, "abc"), 0);
    EXPECT_EQ(Mode(File("_r_abc")), 0u);
    EXPECT_EQ(Raise(5, "abc"), -11997);

    // A secret file that exists with a wider mode is narrowed.
    std::ofstream(File("_s_Alpha_User 1's ID")) << "old";
    chmod(File("_s_Alpha_User 1's ID").c_str(), 0644);
    EXPECT_EQ(Raise(2, nullptr, "secret"), 0);
    EXPECT_EQ(Mode(File("_s_Alpha_User 1's ID")), 0600u);
    EXPECT_EQ(Raise(1, nullptr), 0);
    EXPECT_EQ(QELIsSecureData(event.data.cache.data), 1);
    EXPECT_EQ(Fetched(), "secret");
}

TEST_F(IMAPCacheSelfTestHandler, RefusalsAndFailures)
{
    char slashed[] = "a/b";
    IMAPCacheTestNames badServer{slashed, user};
    IMAPCacheTestNames badUser{server, slashed};
    IMAPCacheTestNames none{};
    std::ofstream(File("_r_empty")).flush();
    struct Case {
        const char* what;
        u32 type, op;
        const char* name;
        IMAPCacheTestNames* pair;
        QELError result;
    };
    const Case cases[] = {
        {"not a cache event", 62, 3, "abc", nullptr, -12000},
        {"operation 0", kQELProxyEvent_Cache, 0, "abc", nullptr, -12000},
        {"operation 6", kQELProxyEvent_Cache, 6, "abc", nullptr, -12000},
        {"record never stored", kQELProxyEvent_Cache, 4, "never", nullptr, -11997},
        {"empty record", kQELProxyEvent_Cache, 4, "empty", nullptr, -11997},
        {"record name with a slash", kQELProxyEvent_Cache, 3, "../x", nullptr, -12000},
        {"server with a slash", kQELProxyEvent_Cache, 2, nullptr, &badServer, -12000},
        {"user with a slash", kQELProxyEvent_Cache, 1, nullptr, &badUser, -12000},
        {"store without a record name", kQELProxyEvent_Cache, 3, nullptr, nullptr, -11997},
        {"secret without names", kQELProxyEvent_Cache, 2, nullptr, &none, -11997},
        {"fetch without names", kQELProxyEvent_Cache, 1, nullptr, &none, -11997},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool store = c.op == 2 || c.op == 3;
        EXPECT_EQ(Raise(c.op, c.name, store ? "bytes" : "", c.pair, c.type), c.result);
        if (!store) {
            EXPECT_EQ(event.data.cache.data, nullptr);
        }
    }
    // Nothing was made by the refusals.
    EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"_r_empty"});
}

TEST_F(IMAPCacheSelfTestHandler, ALinkPlantedUnderASecretsNameIsNotFollowed)
{
    const std::string target = File("elsewhere");
    std::ofstream(target) << "untouched";
    ASSERT_EQ(symlink(target.c_str(), File("_s_Alpha_User 1's ID").c_str()), 0);
    EXPECT_EQ(Raise(2, nullptr, "secret"), -11997);
    EXPECT_EQ(Raise(1, nullptr), -11997);
    EXPECT_EQ(event.data.cache.data, nullptr);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

} // namespace
