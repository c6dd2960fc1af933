// File transfer between two users of the product: 64 MiB of file data
// through one proxy's protection (client chunks in, "QELOFT2" frames out),
// then those recorded frames through the other proxy's decoding, each next
// to a memcpy of the same bytes; and the unprotected relay of the same data
// through one proxy (a buddy without a session) next to the same copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "core/text/byte_order.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_chains.h"

namespace {

constexpr size_t kTotal = 64 * 1024 * 1024;
constexpr char kCookie[] = "benchco1";

std::string U16(u16 v)
{
    u8 b[2];
    QELUInt16ToEndian(v, 0, b);
    return std::string(reinterpret_cast<char*>(b), 2);
}

std::string U32(u32 v)
{
    u8 b[4];
    QELUInt32ToEndian(v, 0, b);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// A 256-byte header of one file of kTotal bytes.
std::string Header(u16 type)
{
    std::string bytes = "OFT2" + U16(256) + U16(type) + kCookie + U16(0) + U16(0) + U16(1) +
                        U16(1) + U16(1) + U16(1) + U32(kTotal) + U32(kTotal);
    bytes.resize(192, '\0');
    bytes += "bench.bin";
    bytes.resize(256, '\0');
    return bytes;
}

const std::string& FileData()
{
    static const std::string data = [] {
        std::string bytes(kTotal, '\0');
        std::mt19937_64 random(11);
        for (char& b : bytes)
            b = static_cast<char>(random());
        return bytes;
    }();
    return data;
}

// The host of one connection: each side reads from its script, writes are
// kept per side. The peer's bytes are read once the client's first header
// went out (the peer answers it), the client's otherwise.
struct BenchHost {
    std::string clientScript, serverScript;
    size_t clientAt = 0, serverAt = 0;
    std::string toClient, toServer;

    static QELError Handler(QELProxyEvent* event, void* user)
    {
        auto* host = static_cast<BenchHost*>(user);
        switch (event->type) {
        case kQELProxyEvent_IMPoll: {
            const bool peer = !host->toServer.empty() && host->serverAt < host->serverScript.size();
            event->data.imPoll.side = peer ? kQELProxyDirection_FromServer : kQELProxyDirection_FromClient;
            return 0;
        }
        case kQELProxyEvent_Read: {
            const bool client = event->data.read.direction == kQELProxyDirection_FromClient;
            const std::string& script = client ? host->clientScript : host->serverScript;
            size_t& at = client ? host->clientAt : host->serverAt;
            const size_t count = std::min<size_t>(script.size() - at, event->data.read.capacity);
            std::memcpy(event->data.read.buffer, script.data() + at, count);
            at += count;
            return QELProxyReadEventSetBufferSize(event, static_cast<u32>(count));
        }
        case kQELProxyEvent_Write: {
            std::string& out = event->data.write.direction == kQELProxyDirection_ToClient ? host->toClient
                                                                                           : host->toServer;
            for (u32 i = 0; i < event->data.write.bufferCount; ++i)
                out.append(reinterpret_cast<const char*>(QELProxyPeekWriteEventBuffer(event, i)),
                           QELProxyGetWriteEventBufferLength(event, i));
            return 0;
        }
        default: return 0;
        }
    }
};

// An established buddy with fixed keys in a list of its own.
QELProxyIMBuddyList* ListWith(const char* name, bool initiator)
{
    QELProxyIMBuddyList* list = nullptr;
    qelNewBuddyList(&list);
    qelAddBuddyToList(list, name, nullptr, nullptr);
    QELProxyIMBuddy* buddy = list->head;
    while (std::strcmp(buddy->name, name) != 0)
        buddy = buddy->next;
    QELMemoryMgr* manager = QELPeekContextMemoryMgr(list->sdkContext);
    buddy->keyI2R = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
    buddy->keyR2I = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
    std::memset(buddy->keyI2R, 0x5a, 64);
    std::memset(buddy->keyR2I, 0xa5, 64);
    buddy->initiator = initiator ? 1 : 0;
    buddy->peerKey = 1;
    buddy->state = kQELProxyIMState_Established;
    return list;
}

// The direction counters back at the start of the session, so that recorded
// frames decode again on every run.
void Restart(QELProxyIMBuddyList* list)
{
    list->head->counterI2R = 0;
    list->head->counterR2I = 0;
}

// The pending record of one side, as its proxy made it from the proposal.
void InsertRecord(const char* peer, const char* own, QELProxyIMBuddyList* list, bool dataPhase)
{
    QELProxyOFT2Data* record = nullptr;
    qelNewOFT2Data(&record);
    record->cookie = qelOSCARGlobalCopy(kCookie, 8);
    record->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy(peer, std::strlen(peer)));
    std::strncpy(record->ownScreenName, own, sizeof record->ownScreenName - 1);
    qelRecordHoldList(record->buddyList, list);
    if (dataPhase) { // as after the peer's acknowledgement
        record->state = 2;
        record->bytesRemaining = kTotal;
    }
    sInsertOFT2Data(record);
}

// One connection over the host from start to end; the host's writes.
bool RunConnection(QELContext* sdk, BenchHost& host)
{
    QELProxyContextRef context = nullptr;
    if (QELProxyNewContext(sdk, kQELProxyService_OSCARDC, BenchHost::Handler, &host, &context) != 0)
        return false;
    const QELError err = QELProxyFilterStream(context);
    QELProxyFreeContext(context);
    return err == 0;
}

struct Fixture {
    Fixture()
    {
        QELProxyLibInit();
        QELNewContext(kQELAPIVersion, &sdk);
        alice = ListWith("bob", true);
        bob = ListWith("alice", false);
    }
    ~Fixture()
    {
        qelReleaseBuddyList(alice);
        qelReleaseBuddyList(bob);
        QELFreeContext(sdk);
        QELProxyLibCleanup();
    }
    // Alice's proxy protects the file; the frames it sends to Bob.
    bool Protect(std::string& frames)
    {
        Restart(alice);
        InsertRecord("Bob", "alice", alice, false);
        BenchHost host;
        host.clientScript = Header(0x0101) + FileData();
        host.serverScript = Header(0x0202);
        const bool ok = RunConnection(sdk, host);
        frames = std::move(host.toServer);
        return ok && frames.size() > kTotal;
    }
    // Bob's proxy decodes the frames; what his client receives.
    bool Decode(const std::string& frames, std::string& received)
    {
        Restart(bob);
        InsertRecord("alice", "bob", bob, false);
        BenchHost host;
        host.serverScript = frames;
        host.toServer = "-"; // the peer's bytes are readable at once
        const bool ok = RunConnection(sdk, host);
        received = std::move(host.toClient);
        return ok;
    }
    QELContext* sdk = nullptr;
    QELProxyIMBuddyList* alice = nullptr;
    QELProxyIMBuddyList* bob = nullptr;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void OSCARFileProtect(benchmark::State& state)
{
    std::string frames;
    for (auto _ : state) {
        if (!Shared().Protect(frames)) {
            state.SkipWithError("protection failed");
            return;
        }
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void OSCARFileDecode(benchmark::State& state)
{
    std::string frames, received;
    if (!Shared().Protect(frames)) {
        state.SkipWithError("protection failed");
        return;
    }
    for (auto _ : state) {
        if (!Shared().Decode(frames, received) || received.size() != 256 + kTotal) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(received.data());
    }
    if (std::memcmp(received.data() + 256, FileData().data(), kTotal) != 0)
        state.SkipWithError("the file came out different");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// A buddy without a session: the chunks pass through the proxy unchanged.
void OSCARFileRelay(benchmark::State& state)
{
    for (auto _ : state) {
        InsertRecord("Carol", "alice", Shared().alice, true);
        BenchHost host;
        host.clientScript = Header(0x0101) + FileData();
        if (!RunConnection(Shared().sdk, host) || host.toServer.size() != 256 + kTotal) {
            state.SkipWithError("relay failed");
            return;
        }
        benchmark::DoNotOptimize(host.toServer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The baseline: the same bytes copied once into a fresh buffer.
void MemcpyFile(benchmark::State& state)
{
    const std::string& data = FileData();
    for (auto _ : state) {
        std::string copy(kTotal, '\0');
        std::memcpy(copy.data(), data.data(), kTotal);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

} // namespace

BENCHMARK(MemcpyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(OSCARFileProtect)->Unit(benchmark::kMillisecond);
BENCHMARK(OSCARFileDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(OSCARFileRelay)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"OSCARFileProtect", "MemcpyFile"}, {"OSCARFileDecode", "MemcpyFile"},
                               {"OSCARFileRelay", "MemcpyFile"})
