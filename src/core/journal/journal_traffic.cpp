// The journal's traffic dumps: the thread's classifier state and the spans
// marked secret for the event being dumped.
#include "core/journal/journal_traffic.h"

#include <algorithm>
#include <vector>

#include "core/journal/journal.h"
#include "core/text/traffic_guard.h"

namespace {

struct Span {
    const u8* begin;
    const u8* end;
};

// What the journal has seen of the context that runs on this thread.
struct TrafficState {
    const QELProxyContext* context = nullptr;
    QELTrafficGuard guard{};
};

thread_local std::vector<Span> sSecrets;
thread_local TrafficState sState;

void ResetState(const QELProxyContext* context)
{
    QELTrafficGuardReset(&sState.guard);
    sState.context = context;
}

void ApplyMarks(const u8* bytes, u32 length, std::vector<bool>& withheld)
{
    for (const Span& span : sSecrets) {
        const u8* from = std::max(span.begin, bytes);
        const u8* to = std::min(span.end, bytes + length);
        for (const u8* p = from; p < to; ++p)
            withheld[static_cast<size_t>(p - bytes)] = true;
    }
}

std::string Render(const u8* bytes, u32 length, const std::vector<bool>& withheld)
{
    std::string out;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && withheld[end] == withheld[at])
            ++end;
        if (withheld[at])
            out.append("<").append(std::to_string(end - at)).append(" bytes withheld>");
        else
            out.append(reinterpret_cast<const char*>(bytes + at), end - at);
        at = end;
    }
    return out;
}

} // namespace

void QELProxyJournalMarkSecret(const void* begin, u32 length)
{
    if (begin == nullptr || length == 0 || QELDBG_Procs() == nullptr)
        return; // without journal nothing would clear the marks
    const u8* start = static_cast<const u8*>(begin);
    sSecrets.push_back({start, start + length});
}

void QELProxyJournalClearSecrets()
{
    sSecrets.clear();
}

void QELProxyJournalResetTraffic()
{
    ResetState(nullptr);
}

std::string QELProxyJournalRedactTraffic(const QELProxyContext* context, u8 direction,
                                         const u8* bytes, u32 length)
{
    if (bytes == nullptr || length == 0)
        return {};
    if (sState.context != context)
        ResetState(context);
    std::vector<QELTrafficSpan> spans;
    QELTrafficGuardFeed(&sState.guard, direction, bytes, length, &spans);
    std::vector<bool> withheld(length, false);
    for (const QELTrafficSpan& span : spans)
        std::fill_n(withheld.begin() + span.offset, span.length, true);
    ApplyMarks(bytes, length, withheld);
    return Render(bytes, length, withheld);
}

u64 QELDBG_AddTraffic(u64 parent, const QELProxyContext* context, u8 direction, const u8* bytes,
                      u32 length)
{
    if (QELDBG_Procs() == nullptr || parent == 0)
        return 0;
    const std::string shown = QELProxyJournalRedactTraffic(context, direction, bytes, length);
    const u64 node = QELDBG_NewNode("buff", parent);
    QELDBG_SetInteger(node, "len", static_cast<i32>(length));
    QELDBG_SetBytes(node, shown.data(), static_cast<u32>(shown.size()));
    QELDBG_EndNode(node);
    return node;
}
