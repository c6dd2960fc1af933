// Secrets in the crypto layer's secure memory (kept out of swap, wiped when
// freed): the passphrase, the cookie and the bytes of key files.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "QELtypes.h"
#include "qelhost/file_access.h"

namespace qelhost {

class SecureBuffer {
public:
    SecureBuffer() = default;
    ~SecureBuffer();
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    // A zero-filled secure block of `size` bytes (plus a NUL after them).
    static std::optional<SecureBuffer> Allocate(size_t size);

    u8* data() { return data_; }
    const u8* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const u8> bytes() const { return {data_, size_}; }
    void shrink(size_t size) { size_ = size < size_ ? size : size_; }

private:
    u8* data_ = nullptr;
    size_t size_ = 0;
};

// Reads a checked file into secure memory; with `trimNewline` one trailing
// "\n" (or "\r\n") is removed.
std::optional<SecureBuffer> ReadSecretFile(const CheckedFile& file, size_t maxBytes,
                                           bool trimNewline, std::string& error);

} // namespace qelhost
