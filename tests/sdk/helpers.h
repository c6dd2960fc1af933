// Small helpers shared by the crypto layer's tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QELsdk.h"

namespace sdktest {

using Bytes = std::vector<u8>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const void* data, size_t length);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
Bytes FromText(std::string_view text);

// A context for the length of a test.
class ScopedContext {
public:
    ScopedContext();
    ~ScopedContext();
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;
    QELContext* get() const { return context_; }
    operator QELContext*() const { return context_; }

private:
    QELContext* context_ = nullptr;
};

// Runs "openssl <arguments> -out <output file>" with the input on standard
// input, in a fresh temporary directory, and returns the output file, or
// nothing on failure.
std::optional<Bytes> RunOpenSSL(const std::string& arguments, const Bytes& input);

}  // namespace sdktest
