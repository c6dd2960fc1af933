// 10 MiB of a message sent through the mail layer's output buffer in 1 KiB
// pieces to a host that only counts what it is given (wiping and the
// credential classifier included), against copying the same pieces into an
// 8 KiB buffer.
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"

#include "ratio_reporter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kTotal = 10 << 20;
constexpr size_t kPiece = 1024;

// Text of 78-byte lines, as a client sends a message.
const std::vector<u8>& Message()
{
    static const std::vector<u8> message = [] {
        std::vector<u8> out(kTotal, 'm');
        for (size_t at = 76; at + 1 < out.size(); at += 78) {
            out[at] = '\r';
            out[at + 1] = '\n';
        }
        return out;
    }();
    return message;
}

QELError CountWrites(QELProxyEvent* event, void* user)
{
    if (event->type == kQELProxyEvent_Write)
        *static_cast<u64*>(user) += event->data.write.buffers[0].length;
    return 0;
}

// A mail context as a service's new-context routine makes it.
struct BenchContext {
    BenchContext()
    {
        mail = static_cast<QELProxyMailContext*>(std::calloc(1, sizeof(QELProxyMailContext)));
        mail->header.handler = &CountWrites;
        mail->header.userValue = &written;
        QELProxyMailInitializeContextData(&mail->header);
    }
    ~BenchContext()
    {
        QELProxyMailFreeContextData(&mail->header);
        std::free(mail);
    }
    QELProxyMailContext* mail = nullptr;
    u64 written = 0;
};

void BM_CopyIntoBuffer(benchmark::State& state)
{
    const std::vector<u8>& message = Message();
    std::vector<u8> buffer(8192);
    for (auto _ : state) {
        size_t used = 0;
        for (size_t at = 0; at < kTotal; at += kPiece) {
            if (used == buffer.size())
                used = 0;
            std::memcpy(buffer.data() + used, message.data() + at, kPiece);
            used += kPiece;
            benchmark::DoNotOptimize(buffer.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_SendThroughOutputBuffer(benchmark::State& state)
{
    const std::vector<u8>& message = Message();
    const u8 direction = static_cast<u8>(state.range(0));
    BenchContext context;
    for (auto _ : state) {
        for (size_t at = 0; at < kTotal; at += kPiece)
            QELProxyMailSendBufferNoFlush(context.mail, direction, message.data() + at, kPiece);
        QELProxyMailFlushOutputBuffer(context.mail, direction);
    }
    if (context.written != state.iterations() * kTotal)
        state.SkipWithError("bytes lost");
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

BENCHMARK(BM_CopyIntoBuffer)->Unit(benchmark::kMicrosecond);
// Toward the server (classified) and toward the client (withheld whole).
BENCHMARK(BM_SendThroughOutputBuffer)->Arg(4)->Arg(2)->Unit(benchmark::kMicrosecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_SendThroughOutputBuffer/4", "BM_CopyIntoBuffer"},
                               {"BM_SendThroughOutputBuffer/2", "BM_CopyIntoBuffer"})
