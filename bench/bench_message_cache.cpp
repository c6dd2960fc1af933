// Looking up and letting go of a message in the classic message cache of
// 10,000 messages, on 1 and on 8 threads, against one std::map lookup under
// a std::shared_mutex holding the same messages.
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_context.h"

#include "ratio_reporter.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 10000;
constexpr size_t kMessageSize = 2048;
const std::string kUser = "user@example.org";
const std::string kMailbox = "INBOX";

const u8* Bytes(const std::string& s)
{
    return reinterpret_cast<const u8*>(s.data());
}

struct Fixture {
    QELProxyMailContext context{};
    std::vector<std::string> keys;
    std::map<std::string, std::string> map;
    std::shared_mutex mutex;

    Fixture()
    {
        context.header.service = kQELProxyService_POP3;
        context.serverAddress = 0x7F000001;
        context.serverPort = 110;
        QELProxyMailCacheInit();
        const std::string body(kMessageSize, 'm');
        for (int i = 0; i < kMessages; ++i) {
            keys.push_back("UID" + std::to_string(i * 7919));
            QELIOVec vector{};
            QELIOVecAppendDataCopy(&vector, body.data(), kMessageSize, 1);
            QELProxyMailCacheMessage* message = nullptr;
            QELProxyMailCacheAddAndLockMessage(&context.header, Bytes(kUser), kUser.size(),
                                               Bytes(kMailbox), kMailbox.size(), 1,
                                               Bytes(keys.back()), keys.back().size(), &vector, 1,
                                               0, &message);
            QELProxyMailCacheUnlockMessage(message);
            QELFreeIOVecData(&vector);
            map.emplace(keys.back(), body);
        }
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_CacheRetrieveAndUnlock(benchmark::State& state)
{
    Fixture& f = Shared();
    size_t i = static_cast<size_t>(state.thread_index()) * 1237;
    for (auto _ : state) {
        const std::string& key = f.keys[i++ % kMessages];
        QELProxyMailCacheMessage* message = QELProxyMailCacheRetrieveAndLockMessage(
            &f.context.header, Bytes(kUser), kUser.size(), Bytes(kMailbox), kMailbox.size(),
            Bytes(key), key.size());
        if (message == nullptr) {
            state.SkipWithError("message not cached");
            break;
        }
        benchmark::DoNotOptimize(message->data[0]);
        QELProxyMailCacheUnlockMessage(message);
    }
}

void BM_MapLookupUnderSharedMutex(benchmark::State& state)
{
    Fixture& f = Shared();
    size_t i = static_cast<size_t>(state.thread_index()) * 1237;
    for (auto _ : state) {
        const std::string& key = f.keys[i++ % kMessages];
        std::shared_lock lock(f.mutex);
        const auto found = f.map.find(key);
        benchmark::DoNotOptimize(found->second[0]);
    }
}

} // namespace

BENCHMARK(BM_CacheRetrieveAndUnlock)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapLookupUnderSharedMutex)->Threads(1)->Threads(8)->UseRealTime();

QEL_BENCHMARK_MAIN_WITH_RATIOS(
    {"BM_CacheRetrieveAndUnlock/real_time/threads:1", "BM_MapLookupUnderSharedMutex/real_time/threads:1"},
    {"BM_CacheRetrieveAndUnlock/real_time/threads:8", "BM_MapLookupUnderSharedMutex/real_time/threads:8"},
    {"BM_CacheRetrieveAndUnlock/real_time/threads:8", "BM_CacheRetrieveAndUnlock/real_time/threads:1"},
    {"BM_MapLookupUnderSharedMutex/real_time/threads:8", "BM_MapLookupUnderSharedMutex/real_time/threads:1"})
