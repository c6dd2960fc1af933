// An rnp output into a growing buffer of the layer, with a byte cap. The
// buffer may hold plaintext: it is wiped when it grows and when it dies.
#pragma once

#include <memory>
#include <span>

#include "sdk/base/rnp_util.h"

namespace qel::sdk {

class CappedSink {
public:
    // expected: the size the output likely reaches (say, the input's for a
    // decryption), taken at the first write so that a large result is not
    // copied again and again as it grows.
    explicit CappedSink(u64 limit, size_t expected = 0) noexcept : limit_(limit), expected_(expected) {}
    ~CappedSink();
    CappedSink(const CappedSink&) = delete;
    CappedSink& operator=(const CappedSink&) = delete;

    // The rnp output writing here; null when out of memory.
    rnp_output_t Output() noexcept;
    // Ends the rnp output (call before reading the bytes).
    void Close() noexcept;
    bool Exceeded() const noexcept { return exceeded_; }
    std::span<const u8> Bytes() const noexcept { return {data_.get(), size_}; }
    // Drops and wipes what was written.
    void Clear() noexcept;

private:
    static bool Write(void* self, const void* data, size_t length);
    bool Append(const u8* data, size_t length) noexcept;

    u64 limit_;
    size_t expected_;
    bool exceeded_ = false;
    std::unique_ptr<u8[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    RnpOutput output_;
};

}  // namespace qel::sdk
