// Recognising a typical IMAP FETCH response line and taking its message
// number and attribute list out of it: through the POSIX-style engine with a
// match spec, through PCRE2 with and without JIT, against a hand-written scan.
#include "core/buffers/byte_window.h"
#include "core/buffers/pattern_match.h"

#include "ratio_reporter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kLine =
    "* 4711 FETCH (UID 90210 RFC822.SIZE 48213 FLAGS (\\Seen $Forwarded) "
    "INTERNALDATE \"17-Jul-2023 09:12:44 +0200\" BODY[HEADER.FIELDS (FROM SUBJECT)] {112}\r\n";

const u8* Line() { return reinterpret_cast<const u8*>(kLine.data()); }

// The cheapest way to recognise the line: fixed prefix, digits, a fixed
// word, and the rest up to CRLF.
void BM_HandScan(benchmark::State& state)
{
    for (auto _ : state) {
        const char* p = kLine.data();
        const char* end = p + kLine.size();
        bool ok = end - p > 2 && p[0] == '*' && p[1] == ' ';
        const char* number = p + 2;
        const char* q = number;
        while (ok && q < end && *q >= '0' && *q <= '9')
            ++q;
        ok = ok && q > number && end - q > 8 && std::memcmp(q, " FETCH (", 8) == 0;
        const char* attributes = q + 8;
        const void* crlf = ok ? memmem(attributes, end - attributes, "\r\n", 2) : nullptr;
        benchmark::DoNotOptimize(crlf);
        benchmark::DoNotOptimize(number);
    }
}

constexpr char kPosixPattern[] = "^\\* ([0-9]+) FETCH \\((.*)\r\n";
constexpr char kPcrePattern[] = "^\\* (?<number>[0-9]+) FETCH \\((?<attributes>.*)\\r\\n";

void BM_RegMatchBuffer(benchmark::State& state)
{
    QELRegEx regex{};
    QELRegComp(&regex, kPosixPattern, kQELReg_Extended);
    QELProxyMailMatch whole{}, number{}, attributes{};
    for (auto _ : state) {
        const QELError err = QELProxyRegMatchBuffer(nullptr, Line(), kLine.size(), 0, &regex, 0,
                                                     "%m%m%m", &whole, &number, &attributes);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(attributes);
    }
    QELRegFree(&regex);
}

// The engine call alone, without the match spec and the log call.
void BM_RegExecOnly(benchmark::State& state)
{
    QELRegEx regex{};
    QELRegComp(&regex, kPosixPattern, kQELReg_Extended);
    QELRegMatch pairs[3];
    for (auto _ : state) {
        pairs[0] = {0, static_cast<i64>(kLine.size())};
        const QELError err = QELRegExec(&regex, kLine.data(), 3, pairs, kQELReg_StartEnd);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(pairs);
    }
    QELRegFree(&regex);
}

QELError sFill(QELProxyData* window, const QELProxyPCRERegEx* record, const size_t* ovector,
               int count, ...)
{
    va_list pairs;
    va_start(pairs, count);
    const QELError err = QELProxyPCREParseMatches(window, record, ovector, count, pairs);
    va_end(pairs);
    return err;
}

void sPcre(benchmark::State& state, bool jit)
{
    QELProxyPCRERegEx record{kPcrePattern, nullptr, 0};
    QELProxyCompilePCRERegEx(record.pattern, 0, &record);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(record.code, nullptr);
    QELProxyData window{};
    QELProxyMailMatch number{}, attributes{};
    const u32 options = jit ? 0 : PCRE2_NO_JIT;
    for (auto _ : state) {
        const int rc = pcre2_match(record.code, Line(), kLine.size(), 0, options, data, nullptr);
        const QELError err = sFill(&window, &record, pcre2_get_ovector_pointer(data), rc,
                                   "m:number", &number, "m:attributes", &attributes, nullptr);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(attributes);
    }
    pcre2_match_data_free(data);
    QELProxyCleanupPCRERegEx(&record);
}

void BM_PCREInterpreted(benchmark::State& state) { sPcre(state, false); }
void BM_PCREJIT(benchmark::State& state) { sPcre(state, true); }

} // namespace

BENCHMARK(BM_HandScan);
BENCHMARK(BM_RegExecOnly);
BENCHMARK(BM_RegMatchBuffer);
BENCHMARK(BM_PCREInterpreted);
BENCHMARK(BM_PCREJIT);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_RegMatchBuffer", "BM_HandScan"},
                               {"BM_RegMatchBuffer", "BM_RegExecOnly"},
                               {"BM_PCREInterpreted", "BM_HandScan"},
                               {"BM_PCREJIT", "BM_HandScan"},
                               {"BM_PCREJIT", "BM_PCREInterpreted"},
                               {"BM_RegMatchBuffer", "BM_PCREJIT"})
