// Writing and encrypting a mailbox record of 10,000 entries (envelopes of
// 300 bytes, bodystructures of 200), and decrypting and reading it back in
// full mode, in memory, against the crypto layer's encode and decode of the
// same plain bytes alone. A purge holds the memory lock across a save, so
// the absolute time of one write matters too.
#include <cstdlib>
#include <cstring>
#include <string>

#include "QELsdk.h"
#include "core/service/proxy_context.h"
#include "imap/cache/imap_cache_io.h"
#include "ratio_reporter.h"

namespace {

using namespace QELProxy;

constexpr unsigned kEntries = 10000;

const unsigned char* sBytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* sCopy(const std::string& text)
{
    auto* copy = static_cast<unsigned char*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// A site with one user holding secrets and one mailbox; released at the end.
struct Tree {
    explicit Tree(QELProxyContext* context) : context(context)
    {
        IMAPCacheSite::MakeSite(1ll << 34, 0, &site);
        server = site->AcquireServer(context, sBytes("s"), 1);
        user = server->AcquireUser(context, sBytes("u"), 1);
        const std::string record = std::string(kIMAPCacheMagic, kIMAPCacheMagicSize) +
                                   std::string(64, 'a') + '\0' + std::string(64, '0') + '\0';
        IMAPCacheReader reader(context, user);
        reader.Adopt(sCopy(record), record.size(), std::free);
        user->ReadSecretRecord(reader);
        mailbox = user->AcquireMailbox(context, sBytes("INBOX"), 5, 1234, 1);
    }
    ~Tree()
    {
        mailbox->Release(context);
        user->Release(context);
        server->Release(context);
        IMAPCacheSite::DeleteSite(site);
    }
    void Fill()
    {
        const std::string envelope(300, 'e');
        const std::string bodystructure(200, 'b');
        for (unsigned uid = 1; uid <= kEntries; ++uid)
            mailbox
                ->AddAndAcquireMessage(context, nullptr, 0, sCopy(envelope), envelope.size(),
                                       sCopy(bodystructure), bodystructure.size(), uid, true)
                ->Release();
    }

    QELProxyContext* context;
    IMAPCacheSite* site = nullptr;
    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
    IMAPCacheMailbox* mailbox = nullptr;
};

struct Fixture {
    Fixture()
    {
        QELNewContext(kQELAPIVersion, &sdk);
        context.sdkContext = sdk;
        source = std::make_unique<Tree>(&context);
        source->Fill();
        IMAPCacheWriter plainWriter(&context, static_cast<IMAPCacheUser*>(nullptr), 0);
        source->mailbox->WritePlainRecord(plainWriter);
        plain.assign(reinterpret_cast<const char*>(plainWriter.Data()), plainWriter.Used());
        IMAPCacheWriter recordWriter(&context, source->mailbox);
        source->mailbox->WriteRecord(&context, recordWriter);
        record.assign(reinterpret_cast<const char*>(recordWriter.Data()), recordWriter.Used());
        passphrase.alloc(64);
        std::memset(passphrase.data(), 'a', 64);
    }
    QELContext* sdk = nullptr;
    QELProxyContext context{};
    std::unique_ptr<Tree> source;
    std::string plain;
    std::string record;
    IMAPCacheSecret passphrase;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_WriteRecord(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        IMAPCacheWriter writer(&f.context, f.source->mailbox);
        f.source->mailbox->WriteRecord(&f.context, writer);
        benchmark::DoNotOptimize(writer.Data());
    }
}

void BM_Encode(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned long length = 0;
        sEncryptBytes(f.sdk, sBytes(f.plain), f.plain.size(), f.passphrase, &out, &length);
        QELFreeData(out);
    }
}

void BM_ReadFull(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Tree>(&f.context);
        for (unsigned uid = 1; uid <= kEntries; ++uid)
            target->mailbox->AddKnownQELUID(&f.context, uid);
        IMAPCacheReader reader(&f.context, target->mailbox);
        reader.Adopt(sCopy(f.record), f.record.size(), std::free);
        state.ResumeTiming();
        target->mailbox->ReadRecord(&f.context, reader, 0);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

void BM_Decode(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned long length = 0;
        sDecryptBytes(f.sdk, sBytes(f.record), f.record.size(), f.passphrase, &out, &length);
        QELFreeData(out);
    }
}

BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_WriteRecord", "BM_Encode"}, {"BM_ReadFull", "BM_Decode"})
