// Adding 10,000 messages of 10 KiB to one mailbox under a 1 MiB quota, so
// that every add past the first hundred purges, against the same adds under a
// quota that never purges. A purge takes the oldest droppable message from
// its age index, so its cost per add must stay constant: the ratio shows what
// dropping one body costs beside adding it. The purging run keeps about 1 MiB
// live and so reuses the same blocks, while the baseline touches 100 MB of
// fresh pages; expect a ratio below 1 on most machines.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache.h"
#include "ratio_reporter.h"

namespace {

using namespace QELProxy;

constexpr unsigned kMessages = 10000;
constexpr size_t kBodySize = 10 * 1024;

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

void AddMessages(benchmark::State& state, long long quota)
{
    QELProxyContext context{};
    for (auto _ : state) {
        state.PauseTiming();
        IMAPCacheSite* site = nullptr;
        IMAPCacheSite::MakeSite(quota, 0, &site);
        IMAPCacheServer* server = site->AcquireServer(&context, Bytes("server"), 6);
        IMAPCacheUser* user = server->AcquireUser(&context, Bytes("user"), 4);
        IMAPCacheMailbox* mailbox = user->AcquireMailbox(&context, Bytes("INBOX"), 5, 1, 1);
        state.ResumeTiming();
        for (unsigned uid = 1; uid <= kMessages; ++uid) {
            auto* body = static_cast<unsigned char*>(std::malloc(kBodySize));
            std::memset(body, 'a' + uid % 26, kBodySize);
            IMAPCacheMessage* message = mailbox->AddAndAcquireMessage(
                &context, body, kBodySize, nullptr, 0, nullptr, 0, uid, true);
            message->Release();
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(site->MemoryUsed());
        mailbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
        IMAPCacheSite::DeleteSite(site);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

void BM_AddUnderQuotaThatPurges(benchmark::State& state)
{
    AddMessages(state, 1 << 20);
}

void BM_AddUnderQuotaThatNeverPurges(benchmark::State& state)
{
    AddMessages(state, 1LL << 40);
}

BENCHMARK(BM_AddUnderQuotaThatPurges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddUnderQuotaThatNeverPurges)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_AddUnderQuotaThatPurges", "BM_AddUnderQuotaThatNeverPurges"})
