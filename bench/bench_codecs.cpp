// Throughput of the mail codecs on 16 MiB, next to OpenSSL's Base64 and, for
// quoted-printable, which OpenSSL lacks, next to one copy of the same bytes.
// Every fixture is made before its timed loop.
#include "mail/codec/base64.h"
#include "mail/codec/quoted_printable.h"

#include <openssl/evp.h>

#include "ratio_reporter.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kInputSize = 16 * 1024 * 1024;

const std::string& RandomBytes()
{
    static const std::string bytes = [] {
        std::string b(kInputSize, '\0');
        std::mt19937_64 random(1);
        for (char& c : b)
            c = static_cast<char>(random());
        return b;
    }();
    return bytes;
}

// Mail-like text: mostly printable words with some 8-bit letters and CRLFs.
const std::string& Text()
{
    static const std::string text = [] {
        std::string t;
        t.reserve(kInputSize);
        std::mt19937 random(2);
        static const char pool[] = "abcdefghijklmnopqrstuvwxyz  ABCDEF.,0123456789";
        size_t line = 0;
        while (t.size() < kInputSize) {
            if (line > 40 + random() % 40) {
                t += "\r\n";
                line = 0;
            } else if (random() % 50 == 0) {
                t += "\xc3\xa9";
                line += 2;
            } else {
                t += pool[random() % (sizeof pool - 1)];
                ++line;
            }
        }
        t.resize(kInputSize);
        return t;
    }();
    return text;
}

std::string OurBase64(bool lineBreaks)
{
    char* text = nullptr;
    u32 length = 0;
    QELMailBase64Encode(reinterpret_cast<const u8*>(RandomBytes().data()), kInputSize,
                        lineBreaks, &text, &length);
    std::string s(text, length);
    std::free(text);
    return s;
}

void Ours_Base64Encode(benchmark::State& state)
{
    const std::string& input = RandomBytes();
    for (auto _ : state) {
        char* text = nullptr;
        u32 length = 0;
        QELMailBase64Encode(reinterpret_cast<const u8*>(input.data()), kInputSize,
                            static_cast<u8>(state.range(0)), &text, &length);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

void OpenSSL_Base64Encode(benchmark::State& state)
{
    const std::string& input = RandomBytes();
    std::vector<unsigned char> out(kInputSize / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(input.data()),
            static_cast<int>(kInputSize)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

// Decoding is measured per byte of decoded output, on the text each encoder
// would have produced (one line for OpenSSL, which cannot read CRLFs).
void Ours_Base64Decode(benchmark::State& state)
{
    const std::string text = OurBase64(state.range(0) != 0);
    for (auto _ : state) {
        u8* bytes = nullptr;
        u32 length = 0;
        QELMailBase64Decode(text.data(), static_cast<u32>(text.size()), &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

void OpenSSL_Base64Decode(benchmark::State& state)
{
    const std::string text = OurBase64(false);
    std::vector<unsigned char> out(text.size() / 4 * 3 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(text.data()),
            static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

void Ours_QuotedPrintableEncode(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        char* out = nullptr;
        u32 length = 0;
        QELMailQuotedPrintableEncode(reinterpret_cast<const u8*>(text.data()),
                                     static_cast<u32>(text.size()), &out, &length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

void Ours_QuotedPrintableDecode(benchmark::State& state)
{
    const std::string& plain = Text();
    char* encoded = nullptr;
    u32 encodedLength = 0;
    QELMailQuotedPrintableEncode(reinterpret_cast<const u8*>(plain.data()),
                                 static_cast<u32>(plain.size()), &encoded, &encodedLength);
    const std::string text(encoded, encodedLength);
    std::free(encoded);
    for (auto _ : state) {
        u8* bytes = nullptr;
        u32 length = 0;
        QELMailQuotedPrintableDecode(text.data(), static_cast<u32>(text.size()), &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

// The baseline of the quoted-printable cases: a fresh buffer and one copy of
// the same text.
void Copy_Text(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        void* out = std::malloc(text.size());
        std::memcpy(out, text.data(), text.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputSize));
}

} // namespace

BENCHMARK(Ours_Base64Encode)->ArgName("lineBreaks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSL_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Base64Decode)->ArgName("lineBreaks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSL_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_QuotedPrintableEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(Copy_Text)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"Ours_Base64Encode/lineBreaks:0", "OpenSSL_Base64Encode"},
                               {"Ours_Base64Encode/lineBreaks:1", "OpenSSL_Base64Encode"},
                               {"Ours_Base64Decode/lineBreaks:0", "OpenSSL_Base64Decode"},
                               {"Ours_Base64Decode/lineBreaks:1", "OpenSSL_Base64Decode"},
                               {"Ours_QuotedPrintableEncode", "Copy_Text"},
                               {"Ours_QuotedPrintableDecode", "Copy_Text"})
