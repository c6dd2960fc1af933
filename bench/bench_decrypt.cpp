// Decryption against its peers: 10 MiB of text in one inline armored block
// through the decrypt run over the mail tree and through QELDecode, each
// next to librnp decrypting the same armored bytes directly (the layer runs
// on librnp, so that is the peer to match); and a 1 MiB multipart message
// with nothing protected (most incoming mail), decrypted with a key
// database, next to building its mail tree alone. Each case reports the
// memory it adds at its peak (peak_MiB).
#include "mail/decrypt/decrypt_message.h"
#include "mail/process/process_message.h"
#include "mail/tree/mail_tree.h"

#include "QELsdk.h"
#include "crypto_peers.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using qelbench::Context;

const std::string kAliceSecret = std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc";

QELKeyDB* AliceKeys()
{
    static QELKeyDB* db = [] {
        std::ifstream file(kAliceSecret, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const std::string armored = text.str();
        QELKeyDB* made = nullptr;
        QELImport(Context(), &made, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                  QELOImportSecretKeys(1), QELOLastOption);
        return made;
    }();
    return db;
}

const std::string& EncryptedBlock()
{
    static const std::string block = [] {
        std::string text;
        const std::string line = "Ten mebibytes of plain text, line after line, to be read by the recipient.\r\n";
        while (text.size() < (10u << 20))
            text += line;
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        QELNewKeyIterFromKeyDB(AliceKeys(), &iter);
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
        QELFreeKeyIter(iter);
        void* out = nullptr;
        u32 length = 0;
        QELEncode(Context(), QELOInputBuffer(text.data(), static_cast<u32>(text.size())), QELOEncryptToKeyDBObj(key),
                  QELOArmorOutput(1), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        std::string armored(static_cast<const char*>(out), length);
        QELFreeData(out);
        return armored;
    }();
    return block;
}

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void sRunPipeline(benchmark::State& state, const std::string& message)
{
    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    options.decryptKeyDB = AliceKeys();
    auto once = [&] {
        QELIOVec output{};
        QELMailProcessMessageResult* result = nullptr;
        const QELError error = QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                                     static_cast<u32>(message.size()), &output, &options, &result);
        QELFreeIOVecData(&output);
        const bool ok = error == 0 && result != nullptr && !result->decryptChanged;
        QELMailFreeProcessMessageResult(result);
        return ok;
    };
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("the message was not processed as expected");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { once(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

// The run over the mail tree: parse, decrypt and write back. (The
// pipeline around it also annotates, a step of its own.)
void BM_DecryptInlineBlockRun(benchmark::State& state)
{
    static const std::string message =
        "From: alice@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
        EncryptedBlock();
    QELMailDecryptAndVerifyOptions options{};
    options.keyDB = AliceKeys();
    options.addDecryptedMarker = 1;
    options.skipSpoofDetection = 1;
    auto once = [&] {
        QELMailMessage* tree = nullptr;
        QELMailDecryptAndVerifyResult result{};
        const u8* written = nullptr;
        u32 length = 0;
        QELError error = QELMailNewMessageFromData(Context(), reinterpret_cast<const u8*>(message.data()),
                                                   static_cast<u32>(message.size()), nullptr, 0, &tree);
        if (!error)
            error = QELMailDecryptAndVerifyMessage(Context(), tree, &options, nullptr, &result);
        if (!error)
            error = QELMailPeekMessageData(tree, &written, &length);
        QELMailDeleteMessage(tree);
        return error == 0 && result.changed;
    };
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("the message was not decrypted");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { once(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_DecryptInlineBlockRun)->Unit(benchmark::kMillisecond);

// The crypto layer's text decode of the block alone.
void BM_DecodeInlineBlock(benchmark::State& state)
{
    const std::string& block = EncryptedBlock();
    auto once = [&] {
        void* out = nullptr;
        u32 length = 0;
        const QELError error =
            QELDecode(Context(), QELOInputBuffer(block.data(), static_cast<u32>(block.size())),
                      QELOOutputLineEndType(3), QELOKeyDBRef(AliceKeys()), QELOPassThroughIfUnrecognized(1),
                      QELODataIsASCII(1), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption);
        QELFreeData(out);
        return error == 0;
    };
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("decode failed");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { once(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_DecodeInlineBlock)->Unit(benchmark::kMillisecond);

// The peer: librnp decrypting the same armored bytes with the same key.
void BM_LibrnpDecryptInlineBlock(benchmark::State& state)
{
    const std::string& block = EncryptedBlock();
    static rnp_ffi_t ffi = qelpeers::LibrnpWithKeys(kAliceSecret);
    for (auto _ : state) {
        if (!qelpeers::LibrnpDecrypt(ffi, block))
            state.SkipWithError("librnp failed");
    }
    state.counters["peak_MiB"] = qelpeers::AddedPeakMiB([&] { qelpeers::LibrnpDecrypt(ffi, block); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_LibrnpDecryptInlineBlock)->Unit(benchmark::kMillisecond);

// About 1 MiB of received mail with nothing protected.
const std::string& PlainMessage()
{
    static const std::string message = [] {
        std::string m = "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: figures\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\n"
                        "--=_outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
        for (int i = 0; i < 400; ++i)
            m += "The figures of the quarter are attached, as agreed in the meeting.\r\n";
        const std::string base64Line = std::string(76, 'Q') + "\r\n";
        for (int part = 0; m.size() < (1u << 20); ++part) {
            m += "--=_outer\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(part) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (int i = 0; i < 210; ++i)
                m += base64Line;
        }
        return m + "--=_outer--\r\n";
    }();
    return message;
}

void BM_DecryptUnprotectedPipeline(benchmark::State& state)
{
    sRunPipeline(state, PlainMessage());
}
BENCHMARK(BM_DecryptUnprotectedPipeline)->Unit(benchmark::kMillisecond);

// The baseline: the mail tree of the same bytes (a floor, not a peer: the
// decrypt run cannot do less).
void BM_BuildMailTree(benchmark::State& state)
{
    const std::string& message = PlainMessage();
    for (auto _ : state) {
        QELMailMessage* tree = nullptr;
        if (QELMailNewMessageFromData(Context(), reinterpret_cast<const u8*>(message.data()),
                                      static_cast<u32>(message.size()), nullptr, 0, &tree) != 0)
            state.SkipWithError("build failed");
        QELMailDeleteMessage(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_BuildMailTree)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_DecryptInlineBlockRun", "BM_LibrnpDecryptInlineBlock"},
                               {"BM_DecodeInlineBlock", "BM_LibrnpDecryptInlineBlock"},
                               {"BM_DecryptUnprotectedPipeline", "BM_BuildMailTree"})
