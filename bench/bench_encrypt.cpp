// Securing a 10 MiB outgoing message through the whole pipeline, as
// OpenPGP/MIME and as S/MIME, next to one QELEncode of the same serialised
// entity with the same options, and in the partitioned format next to one
// QELEncode per body and attachment: the mail library (parse, serialise,
// wrap, re-encode, write back) should add little to the crypto itself.
// The crypto itself against its peers on the same entity: encrypt and
// encrypt+sign (armored, uncompressed) by QELEncode, by librnp called
// directly, by the `rnp` and `gpg` commands (whole processes, start and key
// loading included), and S/MIME encryption by `openssl cms`. peak_MiB is
// what an in-process case adds to memory at its peak, or a command's whole
// process.
#include "mail/codec/base64.h"
#include "mail/process/process_message.h"
#include "mail/tree/mail_tree.h"

#include "QELproxy.h"
#include "QELsdk.h"
#include "crypto_peers.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    const std::string& message = Message(); // built outside the timing
    for (auto _ : state) {
        QELIOVec* out = QELNewIOVec();
        if (set == nullptr || QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                                    static_cast<u32>(message.size()), out, &options,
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

// The partitioned case: a text body and 20 attachments of random bytes
// (about 10 MiB in all), and the decoded bodies the encoder gets.
constexpr int kPartitionedAttachments = 20;
constexpr size_t kAttachmentBytes = 384u << 10;
const char kPartitionedText[] = "The figures are attached.\r\n";

const std::vector<std::string>& PartitionedBodies()
{
    static const std::vector<std::string> bodies = [] {
        std::vector<std::string> all;
        u32 seed = 12345;
        for (int part = 0; part < kPartitionedAttachments; ++part) {
            std::string bytes(kAttachmentBytes, '\0');
            for (char& byte : bytes) {
                seed = seed * 1103515245u + 12345u;
                byte = static_cast<char>(seed >> 24);
            }
            all.push_back(std::move(bytes));
        }
        return all;
    }();
    return bodies;
}

std::string Base64Lines(const std::string& data)
{
    char* text = nullptr;
    u32 length = 0;
    if (QELMailBase64Encode(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), 1, &text,
                            &length) != 0)
        return "";
    std::string out(text, length);
    std::free(text);
    return out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0 ? out : out + "\r\n";
}

const std::string& PartitionedMessage()
{
    static const std::string message = [] {
        std::string m = "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                        "Subject: Figures\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\n"
                        "--=_outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
        m += kPartitionedText;
        for (int part = 0; part < kPartitionedAttachments; ++part) {
            m += "--=_outer\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(part) +
                 ".bin\"\r\nContent-Disposition: attachment; filename=\"f" + std::to_string(part) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(PartitionedBodies()[part]);
        }
        return m + "--=_outer--\r\n";
    }();
    return message;
}

void BM_PipelinePartitioned(benchmark::State& state)
{
    QELMailProcessMessageOptions options{};
    options.eventProc = [](QELMailEvent*, void*) -> QELError { return 0; };
    options.encodeFormat = 'L';
    options.encryptKeySet = OpenPGPSet();
    const std::string& message = PartitionedMessage();
    for (auto _ : state) {
        QELIOVec* out = QELNewIOVec();
        if (options.encryptKeySet == nullptr ||
            QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                  static_cast<u32>(message.size()), out, &options, nullptr) != 0)
            state.SkipWithError("pipeline failed");
        QELFreeIOVec(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

// The same encodes the partitioned format makes: the text body armored as
// text, each attachment armored and compressed under its file name.
void BM_EncodePartitionedParts(benchmark::State& state)
{
    QELKeySet* set = OpenPGPSet();
    const std::vector<std::string>& bodies = PartitionedBodies();
    for (auto _ : state) {
        void* out = nullptr;
        u32 length = 0;
        bool ok = set != nullptr &&
                  QELEncode(Context(), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                            QELOInputBuffer(kPartitionedText, sizeof kPartitionedText - 1), QELOEncryptToKeySet(set),
                            QELOOutputLineEndType(3), QELOArmorOutput(1), QELODataIsASCII(1), QELOClearSign(0),
                            QELOCharsetString("us-ascii"), QELOLastOption) == 0;
        QELFreeData(out);
        for (size_t part = 0; ok && part < bodies.size(); ++part) {
            out = nullptr;
            const std::string name = "f" + std::to_string(part) + ".bin";
            ok = QELEncode(Context(), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                           QELOInputBuffer(bodies[part].data(), static_cast<u32>(bodies[part].size())),
                           QELOEncryptToKeySet(set), QELOOutputLineEndType(3), QELOArmorOutput(1),
                           QELOCompression(1), QELODataIsASCII(0), QELOFileNameString(name.c_str()),
                           QELOClearSign(0), QELOLastOption) == 0;
            QELFreeData(out);
        }
        if (!ok)
            state.SkipWithError("encode failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PartitionedMessage().size()));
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

const std::string kAliceSecret = std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc";
constexpr char kAliceKeyID[] = "5BCE315010F646BA";

QELKeyDBObj* AliceSigner()
{
    static QELKeyDBObj* key = [] {
        const std::string text = qelpeers::ReadFile(kAliceSecret);
        QELKeyDB* db = nullptr;
        QELImport(Context(), &db, QELOInputBuffer(text.data(), static_cast<u32>(text.size())), QELOInputFormat(1),
                  QELOImportSecretKeys(1), QELOLastOption);
        return qelbench::FirstKey(db);
    }();
    return key;
}

const std::string& EntityFile()
{
    static const std::string path = [] {
        const std::string made = qelpeers::Scratch() + "/entity.txt";
        qelpeers::WriteFile(made, Entity());
        return made;
    }();
    return path;
}

bool EncodeSigned(const std::string& entity)
{
    void* out = nullptr;
    u32 length = 0;
    QELKeyDBObj* key = AliceSigner();
    const bool ok = key != nullptr &&
                    QELEncode(Context(), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                              QELOInputBuffer(entity.data(), static_cast<u32>(entity.size())),
                              QELOEncryptToKeyDBObj(key), QELOSignWithKey(key, QELOLastOption),
                              QELOOutputLineEndType(3), QELOArmorOutput(1), QELODataIsASCII(1),
                              QELOLastOption) == 0;
    QELFreeData(out);
    return ok;
}

void BM_EncodeSignOpenPGP(benchmark::State& state)
{
    const std::string& entity = Entity();
    for (auto _ : state) {
        if (!EncodeSigned(entity))
            state.SkipWithError("encode failed");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { EncodeSigned(entity); });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entity.size()));
}

void LibrnpCase(benchmark::State& state, bool sign)
{
    const std::string& entity = Entity();
    static rnp_ffi_t ffi = qelpeers::LibrnpWithKeys(kAliceSecret);
    for (auto _ : state) {
        if (!qelpeers::LibrnpEncrypt(ffi, kAliceKeyID, entity, sign))
            state.SkipWithError("librnp failed");
    }
    state.counters["peak_MiB"] =
        qelpeers::AddedPeakMiB([&] { qelpeers::LibrnpEncrypt(ffi, kAliceKeyID, entity, sign); });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entity.size()));
}

void BM_LibrnpEncrypt(benchmark::State& state)
{
    LibrnpCase(state, false);
}
void BM_LibrnpEncryptSign(benchmark::State& state)
{
    LibrnpCase(state, true);
}

void BM_RnpCommandEncryptSign(benchmark::State& state)
{
    qelpeers::RunCommandCase(state,
                             qelpeers::RnpCommand(kAliceSecret, {"-e", "-s", "--armor", "-z", "0", "-r", kAliceKeyID,
                                                                 "-u", kAliceKeyID, "--output", "-", EntityFile()}),
                             "", qelpeers::Scratch() + "/rnp.asc", Entity().size());
}

void BM_GpgCommandEncryptSign(benchmark::State& state)
{
    qelpeers::RunCommandCase(state,
                             qelpeers::GpgCommand(kAliceSecret, {"-e", "-s", "--armor", "-z", "0", "-r", kAliceKeyID,
                                                                 "-u", kAliceKeyID, "--output", "-", EntityFile()}),
                             "", qelpeers::Scratch() + "/gpg.asc", Entity().size());
}

void BM_OpensslCmsEncrypt(benchmark::State& state)
{
    qelpeers::RunCommandCase(state,
                             {"openssl", "cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in",
                              EntityFile(), std::string(QEL_TEST_DATA_DIR) + "/smime/alice_rsa.pem"},
                             "", qelpeers::Scratch() + "/cms.der", Entity().size());
}

BENCHMARK(BM_PipelineOpenPGPMIME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOpenPGP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineSMIME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSMIME)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelinePartitioned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePartitionedParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibrnpEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSignOpenPGP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibrnpEncryptSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RnpCommandEncryptSign)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GpgCommandEncryptSign)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpensslCmsEncrypt)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_PipelineOpenPGPMIME", "BM_EncodeOpenPGP"}, {"BM_PipelineSMIME", "BM_EncodeSMIME"},
                               {"BM_PipelinePartitioned", "BM_EncodePartitionedParts"},
                               {"BM_EncodeOpenPGP", "BM_LibrnpEncrypt"},
                               {"BM_EncodeSignOpenPGP", "BM_LibrnpEncryptSign"},
                               {"BM_EncodeSignOpenPGP", "BM_RnpCommandEncryptSign/manual_time"},
                               {"BM_EncodeSignOpenPGP", "BM_GpgCommandEncryptSign/manual_time"},
                               {"BM_EncodeSMIME", "BM_OpensslCmsEncrypt/manual_time"})
