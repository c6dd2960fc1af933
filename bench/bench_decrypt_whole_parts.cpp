// Whole protected structures: a 10 MiB OpenPGP/MIME message and an S/MIME
// message decrypted through the pipeline, each next to QELDecode of the same
// protected bytes alone and to its peers on the same bytes: librnp called
// directly, the `rnp` and `gpg` commands, `openssl cms`. The commands are
// timed as whole processes (start and key loading included). Each case
// reports its peak memory (peak_MiB: what an in-process case adds, a
// command's whole process). Both entities are 10 MiB: the crypto layer
// decrypts CMS content into a wiping memory buffer, not its small secure heap.
#include "mail/process/process_message.h"

#include "QELsdk.h"
#include "crypto_peers.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using qelbench::Context;
using qelbench::FirstKey;

std::string Fixture(const std::string& name)
{
    std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

QELKeyDB* Keys(u32 format)
{
    static QELKeyDB* openPGP = nullptr;
    static QELKeyDB* smime = nullptr;
    QELKeyDB*& db = format == 'M' ? openPGP : smime;
    if (db == nullptr) {
        const std::string text = format == 'M' ? Fixture("openpgp/alice.sec.asc")
                                               : Fixture("smime/alice_rsa.pem") + Fixture("smime/alice_rsa.key");
        QELImport(Context(), &db, QELOInputBuffer(text.data(), static_cast<u32>(text.size())),
                  QELOInputFormat(format == 'M' ? 1 : 12000), QELOImportSecretKeys(1), QELOLastOption);
    }
    return db;
}

// A text of about `size` bytes as a MIME entity.
std::string Entity(size_t size)
{
    std::string text = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string line = "Ten mebibytes of plain text, line after line, to be read by the recipient.\r\n";
    while (text.size() < size)
        text += line;
    return text;
}

// The protected bytes: armored OpenPGP, or S/MIME enveloped data (DER).
const std::string& Protected(u32 format)
{
    static std::string made[2];
    std::string& bytes = made[format == 'M' ? 0 : 1];
    if (bytes.empty()) {
        const std::string entity = Entity(size_t{10} << 20);
        void* out = nullptr;
        u32 length = 0;
        if (format == 'M')
            QELEncode(Context(), QELOInputBuffer(entity.data(), static_cast<u32>(entity.size())),
                      QELOEncryptToKeyDBObj(FirstKey(Keys('M'))), QELOArmorOutput(1),
                      QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        else {
            QELKeySet* set = nullptr;
            QELNewOneKeySet(FirstKey(Keys('S')), &set);
            QELEncode(Context(), QELOInputBuffer(entity.data(), static_cast<u32>(entity.size())),
                      QELOEncryptToKeySet(set), QELODataIsASCII(1), QELOOutputFormat(12002),
                      QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
            QELFreeKeySet(set);
        }
        bytes.assign(static_cast<const char*>(out), length);
        QELFreeData(out);
    }
    return bytes;
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string folded;
    for (int i = 0; i < n; i += 76)
        folded += out.substr(static_cast<size_t>(i), 76) + "\r\n";
    return folded;
}

const std::string& Message(u32 format)
{
    static std::string made[2];
    std::string& message = made[format == 'M' ? 0 : 1];
    if (message.empty() && format == 'M')
        message = "From: alice@example.com\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"e\"\r\n\r\n"
                  "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                  "--e\r\nContent-Type: application/octet-stream; name=\"Message.qel\"\r\n\r\n" +
                  Protected('M') + "\r\n--e--\r\n";
    else if (message.empty())
        message = "From: alice@example.com\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" +
                  Base64(Protected('S'));
    return message;
}

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void sPipeline(benchmark::State& state, u32 format)
{
    const std::string& message = Message(format);
    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    options.decryptKeyDB = Keys(format);
    auto once = [&] {
        QELIOVec output{};
        QELMailProcessMessageResult* result = nullptr;
        const QELError error = QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                                     static_cast<u32>(message.size()), &output, &options, &result);
        const bool ok = error == 0 && result != nullptr && result->decryptChanged;
        QELFreeIOVecData(&output);
        QELMailFreeProcessMessageResult(result);
        return ok;
    };
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("the message was not decrypted");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { once(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void sDecode(benchmark::State& state, u32 format)
{
    const std::string& bytes = Protected(format);
    auto once = [&] {
        void* out = nullptr;
        u32 length = 0;
        const QELError error =
            QELDecode(Context(), QELOInputBuffer(bytes.data(), static_cast<u32>(bytes.size())),
                      QELOKeyDBRef(Keys(format)), QELOPassThroughIfUnrecognized(1), QELODataIsASCII(1),
                      QELOOutputLineEndType(3), QELOInputFormat(format == 'M' ? 1 : 12000),
                      QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        QELFreeData(out);
        return error == 0 && length != 0;
    };
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("decode failed");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { once(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The protected bytes as a file for the commands.
const std::string& ProtectedFile(u32 format)
{
    static std::string made[2];
    std::string& path = made[format == 'M' ? 0 : 1];
    if (path.empty()) {
        path = qelpeers::Scratch() + (format == 'M' ? "/message.asc" : "/message.p7m");
        qelpeers::WriteFile(path, Protected(format));
    }
    return path;
}

const std::string kAliceSecret = std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc";

void BM_OpenPGPLibrnp(benchmark::State& state)
{
    const std::string& bytes = Protected('M');
    static rnp_ffi_t ffi = qelpeers::LibrnpWithKeys(kAliceSecret);
    for (auto _ : state) {
        if (!qelpeers::LibrnpDecrypt(ffi, bytes))
            state.SkipWithError("librnp failed");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { qelpeers::LibrnpDecrypt(ffi, bytes); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_OpenPGPRnpCommand(benchmark::State& state)
{
    qelpeers::RunCommandCase(state,
                             qelpeers::RnpCommand(kAliceSecret, {"--decrypt", "--output", "-", ProtectedFile('M')}),
                             "", qelpeers::Scratch() + "/rnp.out", Protected('M').size());
}

void BM_OpenPGPGpgCommand(benchmark::State& state)
{
    qelpeers::RunCommandCase(state, qelpeers::GpgCommand(kAliceSecret, {"--decrypt", ProtectedFile('M')}), "",
                             qelpeers::Scratch() + "/gpg.out", Protected('M').size());
}

void BM_SMIMEOpensslCms(benchmark::State& state)
{
    const std::string dir = std::string(QEL_TEST_DATA_DIR) + "/smime/";
    qelpeers::RunCommandCase(state,
                             {"openssl", "cms", "-decrypt", "-inform", "DER", "-in", ProtectedFile('S'), "-recip",
                              dir + "alice_rsa.pem", "-inkey", dir + "alice_rsa.key"},
                             "", qelpeers::Scratch() + "/cms.out", Protected('S').size());
}

void BM_OpenPGPMIMEPipeline(benchmark::State& state) { sPipeline(state, 'M'); }
void BM_OpenPGPMIMEDecode(benchmark::State& state) { sDecode(state, 'M'); }
void BM_SMIMEPipeline(benchmark::State& state) { sPipeline(state, 'S'); }
void BM_SMIMEDecode(benchmark::State& state) { sDecode(state, 'S'); }
BENCHMARK(BM_OpenPGPMIMEPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPGPMIMEDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMIMEPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SMIMEDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPGPLibrnp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPGPRnpCommand)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenPGPGpgCommand)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SMIMEOpensslCms)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_OpenPGPMIMEPipeline", "BM_OpenPGPMIMEDecode"},
                               {"BM_OpenPGPMIMEDecode", "BM_OpenPGPLibrnp"},
                               {"BM_OpenPGPMIMEPipeline", "BM_OpenPGPRnpCommand/manual_time"},
                               {"BM_OpenPGPMIMEPipeline", "BM_OpenPGPGpgCommand/manual_time"},
                               {"BM_SMIMEPipeline", "BM_SMIMEDecode"},
                               {"BM_SMIMEPipeline", "BM_SMIMEOpensslCms/manual_time"},
                               {"BM_SMIMEDecode", "BM_SMIMEOpensslCms/manual_time"})
