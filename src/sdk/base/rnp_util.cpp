#include "sdk/base/rnp_util.h"

#include <fcntl.h>
#include <unistd.h>

#include "QELerrors.h"
#include "sdk/base/cleanse.h"

namespace qel::sdk {

rnp_ffi_t NewQuietFFI() noexcept
{
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS)
        return nullptr;
    // rnp reports details on its log descriptor; they belong to no one here.
    // rnp takes the descriptor over and closes it with the ffi, so each ffi
    // gets one of its own (a shared one, once closed, would be reused by
    // some other file and then closed under it).
    const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nullFd >= 0 && rnp_ffi_set_log_fd(ffi, nullFd) != RNP_SUCCESS)
        close(nullFd);
    return ffi;
}

RnpInput InputFromBytes(std::span<const u8> bytes) noexcept
{
    static const u8 empty = 0;
    rnp_input_t input = nullptr;
    if (rnp_input_from_memory(&input, bytes.empty() ? &empty : bytes.data(), bytes.size(), false) !=
        RNP_SUCCESS)
        return nullptr;
    return RnpInput(input);
}

RnpOutput MemoryOutput(size_t maxBytes) noexcept
{
    rnp_output_t output = nullptr;
    if (rnp_output_to_memory(&output, maxBytes) != RNP_SUCCESS)
        return nullptr;
    return RnpOutput(output);
}

std::span<const u8> MemoryOutputBytes(rnp_output_t output) noexcept
{
    uint8_t* buffer = nullptr;
    size_t length = 0;
    if (rnp_output_memory_get_buf(output, &buffer, &length, false) != RNP_SUCCESS || buffer == nullptr)
        return {};
    return {buffer, length};
}

void WipeMemoryOutput(rnp_output_t output) noexcept
{
    uint8_t* buffer = nullptr;
    size_t length = 0;
    if (output != nullptr && rnp_output_memory_get_buf(output, &buffer, &length, false) == RNP_SUCCESS)
        Cleanse(buffer, length);
}

QELError ErrorFromRnp(rnp_result_t result) noexcept
{
    switch (result) {
    case RNP_SUCCESS: return kQELError_NoErr;
    case RNP_ERROR_BAD_PASSWORD: return kQELError_BadPassphrase;
    case RNP_ERROR_NO_SUITABLE_KEY: return kQELError_NoSecretKey;
    case RNP_ERROR_KEY_NOT_FOUND: return kQELError_NoSecretKey;
    case RNP_ERROR_DECRYPT_FAILED: return kQELError_IntegrityCheckFailed;
    case RNP_ERROR_BAD_FORMAT:
    case RNP_ERROR_BAD_STATE:
    case RNP_ERROR_READ:
    case RNP_ERROR_EOF: return kQELError_CorruptData;
    case RNP_ERROR_NOT_SUPPORTED:
    case RNP_ERROR_NOT_IMPLEMENTED: return kQELError_UnsupportedAlgorithm;
    case RNP_ERROR_OUT_OF_MEMORY: return kQELError_OutOfMemory;
    case RNP_ERROR_WRITE: return kQELError_BufferTooSmall;  // the capped output is full
    default: return kQELError_InternalError;
    }
}

std::optional<std::vector<u8>> ParseHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<u8> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<u8>(hi << 4 | lo));
    }
    return bytes;
}

std::string UpperHex(std::span<const u8> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (u8 b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

RnpKey LocateKey(rnp_ffi_t ffi, const char* by, const std::string& value) noexcept
{
    rnp_key_handle_t key = nullptr;
    if (rnp_locate_key(ffi, by, value.c_str(), &key) != RNP_SUCCESS)
        return nullptr;
    return RnpKey(key);
}

}  // namespace qel::sdk
