// qelhost's store of the IMAP cache's records, answered through hand-built
// cache events: checked names, file and folder modes, links not followed,
// the secret operations per login, the shutdown's handler, many threads at
// once, and the store's refusal of a folder others may use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "QELsdk.h"
#include "qelhost/host_log.h"
#include "qelhost/imap_cache_store.h"
#include "support/external_tool.h"

namespace {

using qelhost::IMAPCacheStore;

const std::string kName(64, 'a');

struct Answer {
    QELError code;
    bool hasData;
    std::string data;
    bool secure;
};

// Raises one cache event at the store and frees what the store set.
Answer Raise(IMAPCacheStore& store, u32 operation, const char* name, const std::string& data = "",
             const std::string& account = "")
{
    QELProxyEvent event;
    std::memset(&event, 0, sizeof event);
    event.type = kQELProxyEvent_Cache;
    event.data.cache.operation = operation;
    event.data.cache.name = const_cast<char*>(name);
    if (operation == 2 || operation == 3) {
        event.data.cache.data = reinterpret_cast<u8*>(const_cast<char*>(data.data()));
        event.data.cache.length = static_cast<u32>(data.size());
        event.data.cache.importance = operation == 3 ? 1234 : 0;
    }
    Answer answer{store.answer(event, account), false, "", false};
    if ((operation == 1 || operation == 4) && event.data.cache.data != nullptr) {
        answer.hasData = true;
        answer.data.assign(reinterpret_cast<const char*>(event.data.cache.data),
                           event.data.cache.length);
        answer.secure = QELIsSecureData(event.data.cache.data) != 0;
        QELFreeData(event.data.cache.data);
    }
    return answer;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class IMAPCacheStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        state = dir.File("state");
        qelhost::SetHostLogLevel(3);
        qelhost::SetHostLogSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.emplace_back(line);
        });
        std::vector<std::string> errors;
        store.open(state, errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        records = state + "/imap-cache/records";
        secrets = state + "/imap-cache/secrets";
    }
    void TearDown() override { qelhost::SetHostLogSink(nullptr); }

    size_t LogLines(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        size_t count = 0;
        for (const std::string& line : log)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    size_t FilesIn(const std::string& folder)
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    qeltest::TempDir dir;
    std::string state;
    std::string records;
    std::string secrets;
    IMAPCacheStore store;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(IMAPCacheStoreTest, RecordsAreStoredFetchedAndDeletedUnderModes0600And0700)
{
    for (const std::string& folder : {state + "/imap-cache", records, secrets})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    EXPECT_EQ(store.recordCount(), 0u);

    const Answer missing = Raise(store, 4, kName.c_str());
    EXPECT_EQ(missing.code, 0);
    EXPECT_FALSE(missing.hasData);

    const std::string bytes("sealed\0record", 13);
    EXPECT_EQ(Raise(store, 3, kName.c_str(), bytes).code, 0);
    EXPECT_EQ(ModeOf(records + "/" + kName), 0600u);
    EXPECT_EQ(store.recordCount(), 1u);
    const Answer fetched = Raise(store, 4, kName.c_str());
    EXPECT_EQ(fetched.code, 0);
    EXPECT_EQ(fetched.data, bytes);
    EXPECT_FALSE(fetched.secure);
    // Replaced whole.
    EXPECT_EQ(Raise(store, 3, kName.c_str(), "newer").code, 0);
    EXPECT_EQ(Raise(store, 4, kName.c_str()).data, "newer");

    EXPECT_EQ(Raise(store, 5, kName.c_str()).code, 0);
    EXPECT_FALSE(Raise(store, 4, kName.c_str()).hasData);
    EXPECT_EQ(Raise(store, 5, kName.c_str()).code, 0);
    EXPECT_EQ(FilesIn(records), 0u);
    // The data never reaches the log; the operation, name and length do.
    EXPECT_EQ(LogLines("sealed"), 0u);
    EXPECT_GE(LogLines("store record " + kName + ": 13 bytes, importance 1234"), 1u);
}

TEST_F(IMAPCacheStoreTest, NamesOtherThan64LowercaseHexDigitsTouchNoFile)
{
    const std::string bad[] = {"../x", std::string(63, 'a'), std::string(65, 'a'),
                               std::string(64, 'A'), "../" + std::string(61, 'a'),
                               std::string(63, 'a') + "/", ""};
    for (const std::string& name : bad)
        for (u32 operation : {3u, 4u, 5u})
            EXPECT_EQ(Raise(store, operation, name.c_str(), "x").code, kQELError_BadParameters)
                << operation << " " << name;
    for (u32 operation : {3u, 4u, 5u})
        EXPECT_EQ(Raise(store, operation, nullptr, "x").code, kQELError_BadParameters);
    EXPECT_EQ(FilesIn(records), 0u);
    EXPECT_EQ(FilesIn(state + "/imap-cache"), 2u);
}

TEST_F(IMAPCacheStoreTest, SecretsBelongToTheLoginOfTheContext)
{
    const std::string alice = qelhost::IMAPCacheAccountKey("imap.example.org", "alice");
    const std::string bob = qelhost::IMAPCacheAccountKey("imap.example.org", "bob");
    EXPECT_NE(alice, bob);
    // The lengths keep the two parts apart.
    EXPECT_NE(qelhost::IMAPCacheAccountKey("ab", "c"), qelhost::IMAPCacheAccountKey("a", "bc"));
    EXPECT_EQ(alice.size(), 64u);

    EXPECT_EQ(Raise(store, 1, nullptr, "", "").code, kQELError_UserAbort);
    EXPECT_EQ(Raise(store, 2, nullptr, "s", "").code, kQELError_UserAbort);
    const Answer none = Raise(store, 1, nullptr, "", alice);
    EXPECT_EQ(none.code, 0);
    EXPECT_FALSE(none.hasData);
    const std::string secret(163, 'k');
    EXPECT_EQ(Raise(store, 2, nullptr, secret, alice).code, 0);
    EXPECT_EQ(ModeOf(secrets + "/" + alice), 0600u);
    const Answer kept = Raise(store, 1, nullptr, "", alice);
    EXPECT_EQ(kept.data, secret);
    EXPECT_TRUE(kept.secure);
    EXPECT_FALSE(Raise(store, 1, nullptr, "", bob).hasData);
    EXPECT_EQ(store.recordCount(), 0u);
}

TEST_F(IMAPCacheStoreTest, LinksPlantedInPlaceOfFilesAreNotFollowed)
{
    const std::string target = dir.File("target");
    {
        std::ofstream out(target);
        out << "not yours";
    }
    ::chmod(target.c_str(), 0600);
    const std::string account = qelhost::IMAPCacheAccountKey("s", "alice");
    ASSERT_EQ(::symlink(target.c_str(), (records + "/" + kName).c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (secrets + "/" + account).c_str()), 0);
    const Answer record = Raise(store, 4, kName.c_str());
    EXPECT_EQ(record.code, kQELError_FileIO);
    EXPECT_FALSE(record.hasData);
    const Answer secret = Raise(store, 1, nullptr, "", account);
    EXPECT_EQ(secret.code, kQELError_FileIO);
    EXPECT_FALSE(secret.hasData);
    // A store replaces the link itself.
    EXPECT_EQ(Raise(store, 3, kName.c_str(), "fresh").code, 0);
    EXPECT_EQ(Slurp(target), "not yours");
    EXPECT_EQ(Raise(store, 4, kName.c_str()).data, "fresh");
    EXPECT_GE(LogLines("symbolic link"), 1u);
}

TEST_F(IMAPCacheStoreTest, ShutdownHandlerKeepsRecordsButNoSecrets)
{
    const auto raise = [&](u32 operation, const char* name, const std::string& data) {
        QELProxyEvent event;
        std::memset(&event, 0, sizeof event);
        event.type = kQELProxyEvent_Cache;
        event.data.cache.operation = operation;
        event.data.cache.name = const_cast<char*>(name);
        if (operation == 2 || operation == 3) {
            event.data.cache.data = reinterpret_cast<u8*>(const_cast<char*>(data.data()));
            event.data.cache.length = static_cast<u32>(data.size());
        }
        event.data.cache.importance = operation == 3 ? 1 : 0;
        const QELError code = IMAPCacheStore::shutdownHandler(&event, &store);
        if (operation == 4 && event.data.cache.data != nullptr)
            QELFreeData(event.data.cache.data);
        return code;
    };
    EXPECT_EQ(raise(1, nullptr, ""), kQELError_UserAbort);
    EXPECT_EQ(raise(2, nullptr, "secret"), kQELError_UserAbort);
    EXPECT_EQ(raise(3, kName.c_str(), "record"), 0);
    EXPECT_EQ(raise(4, kName.c_str(), ""), 0);
    EXPECT_EQ(Slurp(records + "/" + kName), "record");
    EXPECT_EQ(raise(5, kName.c_str(), ""), 0);
    EXPECT_EQ(FilesIn(records), 0u);
    EXPECT_EQ(FilesIn(secrets), 0u);
}

TEST_F(IMAPCacheStoreTest, ThreadsStoringAndFetchingAtOnceSeeWholeRecords)
{
    // Two names; each thread writes whole records of one letter and every
    // fetch must see one whole record.
    const std::string names[] = {std::string(64, '1'), std::string(64, '2')};
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string& name = names[t % 2];
            const std::string mine(4096 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i) {
                if (Raise(store, 3, name.c_str(), mine).code != 0)
                    ++failed;
                const Answer got = Raise(store, 4, name.c_str());
                if (got.code != 0 || !got.hasData)
                    ++failed;
                else if (got.data.find_first_not_of(got.data[0]) != std::string::npos ||
                         got.data.size() != 4096u + static_cast<size_t>(got.data[0] - 'a'))
                    ++torn;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(store.recordCount(), 2u);
}

TEST(IMAPCacheStoreOpen, FoldersOthersMayUseAreRefusedWithTheFix)
{
    qeltest::TempDir dir;
    const std::string state = dir.File("state");
    IMAPCacheStore store;
    std::vector<std::string> errors;
    store.open(state, errors);
    ASSERT_TRUE(errors.empty());
    for (const std::string& folder :
         {state + "/imap-cache", state + "/imap-cache/records", state + "/imap-cache/secrets"}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        IMAPCacheStore again;
        errors.clear();
        again.open(state, errors);
        ASSERT_EQ(errors.size(), 1u) << folder;
        EXPECT_NE(errors[0].find("chmod 700 " + folder), std::string::npos) << errors[0];
        EXPECT_FALSE(again.enabled());
        ::chmod(folder.c_str(), 0700);
    }
}

TEST(IMAPCacheStoreOpen, WithoutStateDirNothingIsKeptAndThatIsLoggedOnce)
{
    std::vector<std::string> lines;
    qelhost::SetHostLogLevel(3);
    qelhost::SetHostLogSink([&](std::string_view line) { lines.emplace_back(line); });
    IMAPCacheStore store;
    std::vector<std::string> errors;
    store.open("", errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(store.enabled());
    const std::string account = qelhost::IMAPCacheAccountKey("s", "alice");
    EXPECT_EQ(Raise(store, 1, nullptr, "", account).code, kQELError_UserAbort);
    EXPECT_EQ(Raise(store, 1, nullptr, "", account).code, kQELError_UserAbort);
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find("no state-dir: the IMAP cache is not persisted") != std::string::npos;
    EXPECT_EQ(count, 1u);
    qelhost::SetHostLogSink(nullptr);
}

} // namespace
