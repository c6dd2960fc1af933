// IMSP Data messages: protecting and reading 64 MiB in 0x20000-byte messages
// on a buddy given direction keys directly, next to OpenSSL's EVP
// AES-256-CFB-128 and HMAC-SHA-256 over the same chunks.
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"
#include "im/imsp/imsp.h"

namespace {

constexpr size_t kTotal = 64 * 1024 * 1024;
constexpr size_t kChunk = 0x20000;

const std::vector<u8>& Chunk()
{
    static const std::vector<u8> chunk = [] {
        std::vector<u8> bytes(kChunk);
        std::mt19937_64 random(7);
        for (u8& b : bytes)
            b = static_cast<u8>(random());
        return bytes;
    }();
    return chunk;
}

// One side of an established exchange with fixed direction keys; the
// sender's and the receiver's buddy differ only in the initiator flag.
struct Side {
    explicit Side(bool initiator)
    {
        QELNewContext(kQELAPIVersion, &head.header.sdkContext);
        QELProxyIMNewContext(&head.header);
        qelNewBuddyList(&list);
        qelAddBuddyToList(list, "peer", nullptr, nullptr);
        buddy = list->head;
        QELMemoryMgr* manager = QELPeekContextMemoryMgr(list->sdkContext);
        buddy->keyI2R = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
        buddy->keyR2I = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
        std::memset(buddy->keyI2R, 0x5a, 64);
        std::memset(buddy->keyR2I, 0xa5, 64);
        buddy->initiator = initiator ? 1 : 0;
        buddy->state = kQELProxyIMState_Established;
    }
    ~Side()
    {
        qelReleaseBuddyList(list);
        QELProxyIMFreeContext(&head.header);
        QELFreeContext(head.header.sdkContext);
    }
    QELProxyIMContextHead head{};
    QELProxyIMBuddyList* list = nullptr;
    QELProxyIMBuddy* buddy = nullptr;
};

void IMSPDataRoundTrip(benchmark::State& state)
{
    Side sender(true);
    Side receiver(false);
    const std::vector<u8>& chunk = Chunk();
    for (auto _ : state) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
            u8* message = nullptr;
            u32 length = 0;
            u8* plain = nullptr;
            u32 plainLength = 0;
            if (qelGenerateIMSPSymmetricallyEncryptedMessage(&sender.head.header, sender.buddy,
                                                             chunk.data(), kChunk, &message, &length) != 0 ||
                qelDecodeIMSPSymmetricallyEncryptedMessage(&receiver.head.header, receiver.buddy,
                                                           message + 1, length - 1, &plain,
                                                           &plainLength) != 0) {
                state.SkipWithError("IMSP failed");
                return;
            }
            benchmark::DoNotOptimize(plain);
            QELFreeData(message);
            QELFreeData(plain);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The same work straight on OpenSSL: encrypt and tag, then check and decrypt.
void OpenSSLDataRoundTrip(benchmark::State& state)
{
    const std::vector<u8>& chunk = Chunk();
    u8 key[64];
    std::memset(key, 0x5a, sizeof key);
    std::vector<u8> message(kChunk + 25);
    std::vector<u8> plain(kChunk);
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* hmacAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    u64 counter = 0;
    for (auto _ : state) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
            u8* iv = message.data() + 1;
            RAND_bytes(iv, 16);
            int out = 0;
            EVP_EncryptInit_ex(cipher, EVP_aes_256_cfb128(), nullptr, key + 32, iv);
            EVP_EncryptUpdate(cipher, iv + 16, &out, chunk.data(), static_cast<int>(kChunk));
            u8 mac[32];
            size_t macLength = 0;
            for (int pass = 0; pass < 2; ++pass) {
                u8 counterBytes[8];
                for (int i = 0; i < 8; ++i)
                    counterBytes[i] = static_cast<u8>(counter >> (56 - 8 * i));
                EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(hmacAlgorithm);
                EVP_MAC_init(hmac, key, 32, params);
                EVP_MAC_update(hmac, counterBytes, 8);
                EVP_MAC_update(hmac, iv, 16 + kChunk);
                EVP_MAC_final(hmac, mac, &macLength, sizeof mac);
                EVP_MAC_CTX_free(hmac);
                if (pass == 0)
                    std::memcpy(iv + 16 + kChunk, mac, 8);
            }
            ++counter;
            if (std::memcmp(mac, iv + 16 + kChunk, 8) != 0) {
                state.SkipWithError("tag mismatch");
                break;
            }
            EVP_DecryptInit_ex(cipher, EVP_aes_256_cfb128(), nullptr, key + 32, iv);
            EVP_DecryptUpdate(cipher, plain.data(), &out, iv + 16, static_cast<int>(kChunk));
            benchmark::DoNotOptimize(plain.data());
        }
    }
    EVP_MAC_free(hmacAlgorithm);
    EVP_CIPHER_CTX_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

} // namespace

BENCHMARK(IMSPDataRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSSLDataRoundTrip)->Unit(benchmark::kMillisecond);

QEL_BENCHMARK_MAIN_WITH_RATIOS({"IMSPDataRoundTrip", "OpenSSLDataRoundTrip"})
