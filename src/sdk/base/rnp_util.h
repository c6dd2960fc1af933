// Small owners for librnp handles and buffers, and the hex helpers the key
// mirror needs. Every rnp resource of the layer is held by one of these.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QELtypes.h"

namespace qel::sdk {

struct RnpBufferDeleter {
    void operator()(char* p) const noexcept { rnp_buffer_destroy(p); }
};
struct RnpKeyDeleter {
    void operator()(rnp_key_handle_st* k) const noexcept { rnp_key_handle_destroy(k); }
};
struct RnpUidDeleter {
    void operator()(rnp_uid_handle_st* u) const noexcept { rnp_uid_handle_destroy(u); }
};
struct RnpInputDeleter {
    void operator()(rnp_input_st* i) const noexcept { rnp_input_destroy(i); }
};
struct RnpOutputDeleter {
    void operator()(rnp_output_st* o) const noexcept { rnp_output_destroy(o); }
};
struct RnpSigDeleter {
    void operator()(rnp_signature_handle_st* s) const noexcept { rnp_signature_handle_destroy(s); }
};

using RnpString = std::unique_ptr<char, RnpBufferDeleter>;
using RnpKey = std::unique_ptr<rnp_key_handle_st, RnpKeyDeleter>;
using RnpUid = std::unique_ptr<rnp_uid_handle_st, RnpUidDeleter>;
using RnpInput = std::unique_ptr<rnp_input_st, RnpInputDeleter>;
using RnpOutput = std::unique_ptr<rnp_output_st, RnpOutputDeleter>;
using RnpSignature = std::unique_ptr<rnp_signature_handle_st, RnpSigDeleter>;

// A new FFI whose log lines go nowhere; null on failure.
rnp_ffi_t NewQuietFFI() noexcept;

// The text an rnp getter returns through a char** (freed here), or nothing
// when the call failed: RnpText([&](char** t) { return rnp_key_get_alg(k, t); }).
template <typename Call>
std::optional<std::string> RnpText(Call&& call)
{
    char* text = nullptr;
    const rnp_result_t result = call(&text);
    RnpString owner(text);
    if (result != RNP_SUCCESS || text == nullptr)
        return std::nullopt;
    return std::string(text);
}

// Input over caller bytes (not copied).
RnpInput InputFromBytes(std::span<const u8> bytes) noexcept;
// A memory output capped at maxBytes (0 = no cap).
RnpOutput MemoryOutput(size_t maxBytes) noexcept;
// The bytes written so far to a memory output (borrowed view).
std::span<const u8> MemoryOutputBytes(rnp_output_t output) noexcept;

// Wipes what a memory output holds (it may be plaintext) before it is freed.
void WipeMemoryOutput(rnp_output_t output) noexcept;

// The layer's code for an rnp failure.
QELError ErrorFromRnp(rnp_result_t result) noexcept;

// Hex text to bytes; nothing when the text is not even-length hex.
std::optional<std::vector<u8>> ParseHex(std::string_view hex);
std::string UpperHex(std::span<const u8> bytes);

// Looks a key up by "fingerprint" or "keyid" hex.
RnpKey LocateKey(rnp_ffi_t ffi, const char* by, const std::string& value) noexcept;

}  // namespace qel::sdk
