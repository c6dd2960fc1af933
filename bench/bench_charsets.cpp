// Converting a 16 MiB iso-8859-1 body to UTF-8 through the mail tree
// (QELMailConvertPartCharset), next to one direct iconv() call over the
// same bytes: what the copies and checks around the converter cost.
#include "mail/edit/charset_tree.h"
#include "mail/tree/mail_tree.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBodySize = 16 * 1024 * 1024;

const std::string& Body()
{
    static const std::string body = [] {
        std::string b;
        b.reserve(kBodySize);
        std::mt19937 random(4);
        static const char pool[] = "abcdefghijklmnopqrstuvwxyz  ABCDEF.,0123456789\xE9\xE8\xFC\xDF";
        size_t line = 0;
        while (b.size() < kBodySize) {
            if (++line > 70) {
                b += "\r\n";
                line = 0;
            } else {
                b += pool[random() % (sizeof pool - 1)];
            }
        }
        b.resize(kBodySize);
        return b;
    }();
    return body;
}

const std::string& Message()
{
    static const std::string message =
        "Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
        Body();
    return message;
}

void Ours_ConvertPartCharset(benchmark::State& state)
{
    QELContext* context = nullptr;
    QELNewContext(kQELAPIVersion, &context);
    const std::string& text = Message();
    for (auto _ : state) {
        state.PauseTiming();
        QELMailMessage* message = nullptr;
        QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                                  nullptr, 0, &message);
        state.ResumeTiming();
        u8 changed = 0;
        benchmark::DoNotOptimize(QELMailConvertPartCharset(context, QELMailPeekMessageTopPart(message), "utf-8", &changed));
        state.PauseTiming();
        QELMailDeleteMessage(message);
        state.ResumeTiming();
    }
    QELFreeContext(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void Baseline_Iconv(benchmark::State& state)
{
    const std::string& body = Body();
    iconv_t descriptor = iconv_open("UTF-8", "ISO-8859-1");
    std::vector<char> out(body.size() * 2);
    for (auto _ : state) {
        char* in = const_cast<char*>(body.data());
        size_t inLeft = body.size();
        char* at = out.data();
        size_t outLeft = out.size();
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(descriptor, &in, &inLeft, &at, &outLeft));
    }
    iconv_close(descriptor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

} // namespace

BENCHMARK(Ours_ConvertPartCharset)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Iconv)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"Ours_ConvertPartCharset", "Baseline_Iconv"})
