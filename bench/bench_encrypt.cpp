// Securing a 10 MiB outgoing message through the whole pipeline, as
// OpenPGP/MIME and as S/MIME, next to one QELEncode of the same serialised
// entity with the same options: the mail library (parse, serialise, wrap,
// re-encode, write back) should add little to the crypto itself.
#include "mail/process/process_message.h"
#include "mail/tree/mail_tree.h"

#include "QELproxy.h"
#include "QELsdk.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using qelbench::Context;

std::string ReadFixture(const std::string& path)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A recipient set of the first key of a fixture (OpenPGP or S/MIME).
QELKeySet* Recipients(const std::string& data, u32 format)
{
    QELKeyDB* db = nullptr;
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELKeySet* set = nullptr;
    if (QELImport(Context(), &db, QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
                  QELOInputFormat(format), QELOLastOption) != 0 ||
        QELNewKeyIterFromKeyDB(db, &iter) != 0 || QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != 0 ||
        QELNewOneKeySet(key, &set) != 0)
        return nullptr;
    QELFreeKeyIter(iter);
    QELFreeKeyDB(db);  // the set keeps its database
    return set;
}

QELKeySet* OpenPGPSet()
{
    static QELKeySet* set = Recipients(ReadFixture("openpgp/alice.pub.asc"), 1);
    return set;
}

QELKeySet* SMIMESet()
{
    static QELKeySet* set = Recipients(ReadFixture("smime/alice_rsa.pem"), 12000);
    return set;
}

// About 10 MiB: a short text and base64 attachments.
const std::string& Message()
{
    static const std::string message = [] {
        std::string m = "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                        "Subject: Figures\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\n"
                        "--=_outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nAttached.\r\n";
        const std::string base64Line = std::string(76, 'Q') + "\r\n";
        for (int part = 0; m.size() < (10u << 20); ++part) {
            m += "--=_outer\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(part) +
                 ".bin\"\r\nContent-Disposition: attachment; filename=\"f" + std::to_string(part) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (int i = 0; i < 2000; ++i)
                m += base64Line;
        }
        return m + "--=_outer--\r\n";
    }();
    return message;
}

// The top part as the encoder gets it.
const std::string& Entity()
{
    static const std::string entity = [] {
        QELMailMessage* message = nullptr;
        const u8* data = nullptr;
        u32 length = 0;
        std::string bytes;
        if (QELMailNewMessageFromData(Context(), reinterpret_cast<const u8*>(Message().data()),
                                      static_cast<u32>(Message().size()), nullptr, 1, &message) == 0 &&
            QELMailPeekPartFullCache(QELMailPeekMessageTopPart(message), &data, &length) == 0)
            bytes.assign(reinterpret_cast<const char*>(data), length);
        QELMailDeleteMessage(message);
        return bytes;
    }();
    return entity;
}

void RunPipeline(benchmark::State& state, u32 format, QELKeySet* set)
{
    QELMailProcessMessageOptions options{};
    options.eventProc = [](QELMailEvent*, void*) -> QELError { return 0; };
    options.encodeFormat = format;
    options.encryptKeySet = set;
    for (auto _ : state) {
        QELIOVec* out = QELNewIOVec();
        if (set == nullptr || QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(Message().data()),
                                                    static_cast<u32>(Message().size()), out, &options,
                                                    nullptr) != 0)
            state.SkipWithError("pipeline failed");
        QELFreeIOVec(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Message().size()));
}

void RunEncode(benchmark::State& state, u32 format, QELKeySet* set)
{
    const std::string& entity = Entity();
    for (auto _ : state) {
        void* out = nullptr;
        u32 length = 0;
        if (set == nullptr ||
            QELEncode(Context(), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                      QELOInputBuffer(entity.data(), static_cast<u32>(entity.size())), QELOEncryptToKeySet(set),
                      QELOOutputLineEndType(3), format == 1 ? QELOArmorOutput(1) : QELONullOption,
                      QELODataIsASCII(1), QELOOutputFormat(format), QELOLastOption) != 0)
            state.SkipWithError("encode failed");
        QELFreeData(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entity.size()));
}

void BM_PipelineOpenPGPMIME(benchmark::State& state)
{
    RunPipeline(state, 'M', OpenPGPSet());
}
void BM_EncodeOpenPGP(benchmark::State& state)
{
    RunEncode(state, 1, OpenPGPSet());
}
void BM_PipelineSMIME(benchmark::State& state)
{
    RunPipeline(state, 'S', SMIMESet());
}
void BM_EncodeSMIME(benchmark::State& state)
{
    RunEncode(state, 12002, SMIMESet());
}

BENCHMARK(BM_PipelineOpenPGPMIME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOpenPGP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineSMIME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSMIME)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_PipelineOpenPGPMIME", "BM_EncodeOpenPGP"}, {"BM_PipelineSMIME", "BM_EncodeSMIME"})
