// The journal's traffic dumps: the thread's classifier state and the spans
// marked secret for the event being dumped.
#include "core/journal/journal_traffic.h"

#include <algorithm>
#include <vector>

#include "core/journal/journal.h"
#include "core/service/proxy_context.h"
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
thread_local QELProxyJournalSecretFinder sFinder = nullptr;
thread_local void* sFinderArgument = nullptr;

// Services whose traffic is binary: the text guard would withhold at random.
bool IsBinaryService(const QELProxyContext* context)
{
    return context != nullptr && (context->service == kQELProxyService_OSCAR ||
                                  context->service == kQELProxyService_OSCARDC);
}

void ResetState(const QELProxyContext* context)
{
    QELTrafficGuardReset(&sState.guard);
    sState.context = context;
}

// Withheld byte ranges [begin, end) of a buffer.
struct Range {
    u64 begin;
    u64 end;
};

// The marks that fall inside the buffer, as ranges of it.
void AddMarks(const u8* bytes, u32 length, std::vector<Range>& withheld)
{
    for (const Span& span : sSecrets) {
        const u8* from = std::max(span.begin, bytes);
        const u8* to = std::min(span.end, bytes + length);
        if (from < to)
            withheld.push_back({static_cast<u64>(from - bytes), static_cast<u64>(to - bytes)});
    }
}

// Shown bytes as they are, each run of withheld ones (overlapping or
// touching ranges join) as its length.
std::string Render(const u8* bytes, u32 length, std::vector<Range>& withheld)
{
    std::sort(withheld.begin(), withheld.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(length);
    u64 shownFrom = 0;
    for (size_t i = 0; i < withheld.size();) {
        const u64 begin = withheld[i].begin;
        u64 end = withheld[i].end;
        for (++i; i < withheld.size() && withheld[i].begin <= end; ++i)
            end = std::max(end, withheld[i].end);
        out.append(reinterpret_cast<const char*>(bytes + shownFrom), begin - shownFrom);
        out.append("<").append(std::to_string(end - begin)).append(" bytes withheld>");
        shownFrom = end;
    }
    out.append(reinterpret_cast<const char*>(bytes + shownFrom), length - shownFrom);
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
    sFinder = nullptr;
    sFinderArgument = nullptr;
}

void QELProxyJournalSetSecretFinder(QELProxyJournalSecretFinder finder, void* argument)
{
    if (QELDBG_Procs() == nullptr)
        return; // without journal nothing would clear it
    sFinder = finder;
    sFinderArgument = argument;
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
    if (sFinder != nullptr)
        sFinder(sFinderArgument, bytes, length);
    std::vector<Range> withheld;
    if (IsBinaryService(context)) {
        // Its layer marks its secrets; what goes to the client stays withheld.
        if (direction == 2)
            withheld.push_back({0, length});
    } else {
        std::vector<QELTrafficSpan> spans;
        QELTrafficGuardFeed(&sState.guard, direction, bytes, length, &spans);
        for (const QELTrafficSpan& span : spans) {
            const u64 begin = std::min<u64>(span.offset, length);
            const u64 end = std::min<u64>(begin + span.length, length);
            if (begin < end)
                withheld.push_back({begin, end});
        }
    }
    AddMarks(bytes, length, withheld);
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
