// An encrypted file attachment: a message with a 10 MiB x.pdf.qel (binary
// OpenPGP, Base64 in the message) decrypted through the pipeline, next to
// what cannot be avoided in the same run: Base64-decoding that body and
// QELDecode of the bytes alone. The ratio of the pipeline to the two
// together is meant to stay at most 1.5; measured 1.2 in processor time
// (164 ms against 136 ms, medians of five).
#include "mail/codec/base64.h"
#include "mail/process/process_message.h"

#include "QELsdk.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qelbench::Context;
using qelbench::FirstKey;

QELKeyDB* Keys()
{
    static QELKeyDB* db = nullptr;
    if (db == nullptr) {
        std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const std::string key = text.str();
        QELImport(Context(), &db, QELOInputBuffer(key.data(), static_cast<u32>(key.size())), QELOInputFormat(1),
                  QELOImportSecretKeys(1), QELOLastOption);
    }
    return db;
}

// 10 MiB of PDF-like bytes, binary OpenPGP without compression gains.
const std::string& Encrypted()
{
    static std::string bytes;
    if (bytes.empty()) {
        std::string pdf = "%PDF-1.4\n";
        u32 state = 12345;
        while (pdf.size() < (size_t{10} << 20)) {
            state = state * 1103515245u + 12345u;
            pdf += static_cast<char>(state >> 24);
        }
        void* out = nullptr;
        u32 length = 0;
        QELEncode(Context(), QELOInputBuffer(pdf.data(), static_cast<u32>(pdf.size())),
                  QELOEncryptToKeyDBObj(FirstKey(Keys())), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                  QELOLastOption);
        bytes.assign(static_cast<const char*>(out), length);
        QELFreeData(out);
    }
    return bytes;
}

const std::string& Body()
{
    static std::string body;
    if (body.empty()) {
        const std::string& bytes = Encrypted();
        char* text = nullptr;
        u32 length = 0;
        QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1, &text,
                            &length);
        body.assign(text, length);
        std::free(text);
        if (!body.ends_with("\r\n"))
            body += "\r\n";
    }
    return body;
}

const std::string& Message()
{
    static std::string message;
    if (message.empty())
        message = "From: alice@example.com\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                  "--m\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe report.\r\n"
                  "--m\r\nContent-Type: application/octet-stream; name=\"x.pdf.qel\"\r\n"
                  "Content-Disposition: attachment; filename=\"x.pdf.qel\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" +
                  Body() + "--m--\r\n";
    return message;
}

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void BM_FilePipeline(benchmark::State& state)
{
    const std::string& message = Message();
    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    options.decryptKeyDB = Keys();
    for (auto _ : state) {
        QELIOVec output{};
        QELMailProcessMessageResult* result = nullptr;
        const QELError error = QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                                     static_cast<u32>(message.size()), &output, &options, &result);
        if (error != 0 || result == nullptr || !result->decryptChanged) {
            const std::string why = "the file was not decrypted: " + std::to_string(error);
            state.SkipWithError(why.c_str());
        }
        QELFreeIOVecData(&output);
        QELMailFreeProcessMessageResult(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

bool sBase64Decode()
{
    u8* bytes = nullptr;
    u32 length = 0;
    const QELError error = QELMailBase64Decode(Body().data(), static_cast<u32>(Body().size()), &bytes, &length);
    std::free(bytes);
    return error == 0 && length == Encrypted().size();
}

bool sDecode()
{
    const std::string& bytes = Encrypted();
    void* out = nullptr;
    u32 length = 0;
    const QELError error =
        QELDecode(Context(), QELOInputBuffer(bytes.data(), static_cast<u32>(bytes.size())), QELOKeyDBRef(Keys()),
                  QELOPassThroughIfUnrecognized(1), QELOOutputLineEndType(3),
                  QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
    QELFreeData(out);
    return error == 0 && length > 0;
}

void BM_Base64Decode(benchmark::State& state)
{
    for (auto _ : state) {
        if (!sBase64Decode())
            state.SkipWithError("Base64 failed");
    }
}

void BM_FileDecode(benchmark::State& state)
{
    for (auto _ : state) {
        if (!sDecode())
            state.SkipWithError("decode failed");
    }
}

void BM_Base64ThenDecode(benchmark::State& state)
{
    for (auto _ : state) {
        if (!sBase64Decode() || !sDecode())
            state.SkipWithError("decode failed");
    }
}

BENCHMARK(BM_FilePipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64ThenDecode)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_FilePipeline", "BM_Base64ThenDecode"})
