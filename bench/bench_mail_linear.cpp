// Growth of the mail tree and the MIME views with the number of items a
// sender controls: each shape at N and 4N items below the bounds of
// mail/mime/mail_bounds.h (linear work gives a time ratio near 4), and the
// tree build of a 20 MiB message of 10 000 parts next to a walk of the
// views over the same bytes.
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include "QELerrors.h"
#include "QELsdk.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using qelbench::Context;

const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

std::string EmptyParts(int count)
{
    std::string m = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < count; ++i)
        m += "--b\r\n\r\n\r\n";
    return m + "--b--\r\n";
}

std::string HeaderFields(int count, const char* name)
{
    std::string m;
    for (int i = 0; i < count; ++i)
        m += std::string(name) + ": " + std::to_string(i) + "\r\n";
    return m + "\r\nbody\r\n";
}

std::string Nested(int levels)
{
    std::string m;
    for (int i = 1; i < levels; ++i) {
        const std::string b = "b" + std::to_string(i);
        m += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    m += "Content-Type: text/plain\r\n\r\nleaf";
    for (int i = levels - 1; i >= 1; --i)
        m += "\r\n--b" + std::to_string(i) + "--\r\n";
    return m;
}

// Builds the tree over and over; `expected` is the build's result (the
// nested shapes are refused at the nesting limit, after the views found
// their way down through all of the bytes).
void BuildTree(benchmark::State& state, const std::string& message, QELError expected = 0)
{
    for (auto _ : state) {
        QELMailMessage* tree = nullptr;
        const QELError error = QELMailNewMessageFromData(Context(), Bytes(message),
                                                         static_cast<u32>(message.size()), nullptr, 0, &tree);
        QELMailDeleteMessage(tree);
        if (error != expected) {
            state.SkipWithError("unexpected build result");
            break;
        }
    }
}

void BM_TreeEmptyParts(benchmark::State& state)
{
    BuildTree(state, EmptyParts(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_TreeEmptyParts)->Arg(4800)->Arg(19200)->Unit(benchmark::kMillisecond);

void BM_TreeHeaderFields(benchmark::State& state)
{
    BuildTree(state, HeaderFields(static_cast<int>(state.range(0)), "X-Field"));
}
BENCHMARK(BM_TreeHeaderFields)->Arg(2400)->Arg(9600)->Unit(benchmark::kMillisecond);

void BM_TreeNested(benchmark::State& state)
{
    BuildTree(state, Nested(static_cast<int>(state.range(0))), kQELError_NestingLimit);
}
BENCHMARK(BM_TreeNested)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The views walked depth first as far as they give children.
size_t WalkViews(QELMIMEPart* part, int depth)
{
    size_t parts = 1;
    QELMIMEPart* child = nullptr;
    for (QELMIMEPartPeekSubparts(part, &child); child; QELMIMEPartPeekNextSibling(child, &child)) {
        const char *type = nullptr, *subtype = nullptr, *encoding = nullptr;
        QELMIMEPartPeekTypeAndEncoding(child, &type, &subtype, &encoding);
        parts += WalkViews(child, depth + 1);
    }
    return parts;
}

void WalkMessage(benchmark::State& state, const std::string& message)
{
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), Bytes(message), static_cast<u32>(message.size()), &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        benchmark::DoNotOptimize(WalkViews(top, 1));
        QELMIMEFreeMessage(view);
    }
}

void BM_ViewsNested(benchmark::State& state)
{
    WalkMessage(state, Nested(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ViewsNested)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One header replaced over N of its name (append 0 deletes the others).
void BM_ReplaceSameNameHeaders(benchmark::State& state)
{
    const std::string message = HeaderFields(static_cast<int>(state.range(0)), "X-Same");
    for (auto _ : state) {
        state.PauseTiming();
        QELMailMessage* tree = nullptr;
        QELMailNewMessageFromData(Context(), Bytes(message), static_cast<u32>(message.size()), nullptr, 0, &tree);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            QELMailSetHeaderValue(Context(), QELMailPeekMessageHeaders(tree), "X-Same", "one", 0));
        state.PauseTiming();
        QELMailDeleteMessage(tree);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReplaceSameNameHeaders)->Arg(2400)->Arg(9600)->Unit(benchmark::kMillisecond);

// 20 MiB in 10 000 parts of about 2 KiB each.
const std::string& LargeMessage()
{
    static const std::string message = [] {
        const std::string line = std::string(76, 'a') + "\r\n";
        std::string m = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"=_part\"\r\n\r\n";
        for (int i = 0; i < 10000; ++i) {
            m += "--=_part\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
            while (m.size() < static_cast<size_t>(i + 1) * 2097)
                m += line;
        }
        return m + "--=_part--\r\n";
    }();
    return message;
}

void BM_LargeTreeBuild(benchmark::State& state)
{
    BuildTree(state, LargeMessage());
    state.counters["MiB"] = static_cast<double>(LargeMessage().size()) / (1 << 20);
}
BENCHMARK(BM_LargeTreeBuild)->Unit(benchmark::kMillisecond);

void BM_LargeViewsWalk(benchmark::State& state)
{
    WalkMessage(state, LargeMessage());
}
BENCHMARK(BM_LargeViewsWalk)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_TreeEmptyParts/19200", "BM_TreeEmptyParts/4800"},
                               {"BM_TreeHeaderFields/9600", "BM_TreeHeaderFields/2400"},
                               {"BM_TreeNested/20000", "BM_TreeNested/5000"},
                               {"BM_ViewsNested/20000", "BM_ViewsNested/5000"},
                               {"BM_ReplaceSameNameHeaders/9600", "BM_ReplaceSameNameHeaders/2400"},
                               {"BM_LargeTreeBuild", "BM_LargeViewsWalk"})
