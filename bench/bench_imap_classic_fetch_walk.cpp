// The classic IMAP4 proxy reading 10,000 FETCH responses as Dovecot writes
// them (UID, FLAGS, RFC822.SIZE) through its server-reply reader and the
// FETCH walk, from a host in this process that serves them from memory,
// against a memchr scan for CR LF over the same bytes. Argument 1 asks the
// engine for every register of each pattern instead of only those read.
#include "QELproxy.h"
#include "QELsdk.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

constexpr u32 kResponses = 10000;

bool gAskAllRegisters = false;

const std::string& Responses()
{
    static const std::string bytes = [] {
        std::string text;
        char line[160];
        for (u32 n = 1; n <= kResponses; ++n) {
            const int length = std::snprintf(line, sizeof line,
                                             "* %u FETCH (UID %u FLAGS (\\Seen $NotJunk) "
                                             "RFC822.SIZE %u)\r\n",
                                             n, 3 * n + 7, 1000 + (n * 37) % 90000);
            text.append(line, static_cast<size_t>(length));
        }
        return text + "a1 OK Fetch completed (0.004 + 0.000 + 0.003 secs).\r\n";
    }();
    return bytes;
}

// Serves the server's bytes by offset; what the proxy writes is counted.
class MemoryHost {
public:
    static QELError Handler(QELProxyEvent* event, void* user)
    {
        auto& host = *static_cast<MemoryHost*>(user);
        switch (event->type) {
        case kQELProxyEvent_Read: return host.Read(*event);
        case kQELProxyEvent_Write:
            for (u32 i = 0; i < event->data.write.bufferCount; ++i)
                host.written += QELProxyGetWriteEventBufferLength(event, i);
            return 0;
        default: return 0;
        }
    }

    size_t written = 0;

private:
    QELError Read(QELProxyEvent& event)
    {
        if (event.data.read.direction != kQELProxyDirection_FromServer)
            return 0;
        const std::string& script = Responses();
        const size_t count = std::min<size_t>(script.size() - at_, event.data.read.capacity);
        std::memcpy(event.data.read.buffer, script.data() + at_, count);
        at_ += count;
        return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
    }

    size_t at_ = 0;
};

void BM_ClassicFetchWalk(benchmark::State& state)
{
    QELContext* sdk = nullptr;
    if (QELProxyLibInit() != 0 || QELNewContext(kQELAPIVersion, &sdk) != 0 ||
        QELProxyLibSetEsotericOptions("new-imap=0") != 0) {
        state.SkipWithError("no library or SDK context");
        return;
    }
    gAskAllRegisters = state.range(0) == 1;
    for (auto _ : state) {
        MemoryHost host;
        QELProxyContextRef context = nullptr;
        if (QELProxyNewContext(sdk, kQELProxyService_IMAP4, &MemoryHost::Handler, &host,
                               &context) != 0) {
            state.SkipWithError("no classic IMAP4 context");
            break;
        }
        auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(context);
        bool read = QELProxyIMAP4AllocShadowMessages(&imap->shadow, kResponses, 0) == 0;
        imap->existsCount = kResponses;
        read = read && QELProxyIMAP4ReadUntilTaggedReply(imap, "a1", 2, 0, 0, nullptr, nullptr) == 0;
        read = read && QELProxyMailFlushOutputBuffers(&imap->mail, 1, 1) == 0;
        QELProxyIMAP4MailboxMessage* last = nullptr;
        read = read && QELProxyIMAP4PeekShadowMessage(imap, &last, kResponses) == 0 &&
               last->uid == 3 * kResponses + 7;
        QELProxyFreeContext(context);
        if (!read || host.written + 60 < Responses().size()) {
            state.SkipWithError("the responses did not go through");
            break;
        }
    }
    gAskAllRegisters = false;
    QELFreeContext(sdk);
    QELProxyLibSetEsotericOptions("new-imap=1");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Responses().size()));
}
BENCHMARK(BM_ClassicFetchWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemchrLines(benchmark::State& state)
{
    const std::string& bytes = Responses();
    for (auto _ : state) {
        size_t lines = 0;
        const char* at = bytes.data();
        const char* end = at + bytes.size();
        while (const void* found = std::memchr(at, '\r', static_cast<size_t>(end - at))) {
            at = static_cast<const char*>(found) + 1;
            if (at < end && *at == '\n')
                ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond);

} // namespace

// Only this program defines the seam: the shipped library always asks for
// the registers a match reads.
extern "C" bool QELProxyMailTestAskAllRegisters(void)
{
    return gAskAllRegisters;
}

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_ClassicFetchWalk/0", "BM_MemchrLines"},
                               {"BM_ClassicFetchWalk/1", "BM_MemchrLines"},
                               {"BM_ClassicFetchWalk/1", "BM_ClassicFetchWalk/0"})
