// Secure blocks of the crypto layer owned by one object, and reading a
// secret file into one without a copy in ordinary memory.
#include "qelhost/secure_buffer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "QELsdk.h"

namespace qelhost {

SecureBuffer::~SecureBuffer()
{
    QELFreeData(data_);
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept
{
    if (this != &other) {
        QELFreeData(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::optional<SecureBuffer> SecureBuffer::Allocate(size_t size)
{
    SecureBuffer buffer;
    buffer.data_ = static_cast<u8*>(QELNewSecureData(QELGetDefaultMemoryMgr(), size + 1, 0));
    if (buffer.data_ == nullptr)
        return std::nullopt;
    buffer.size_ = size;
    return buffer;
}

std::optional<SecureBuffer> ReadSecretFile(const CheckedFile& file, size_t maxBytes,
                                           bool trimNewline, std::string& error)
{
    const size_t expected = static_cast<size_t>(file.info.st_size);
    if (expected > maxBytes) {
        error = file.path + ": larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    auto buffer = SecureBuffer::Allocate(expected);
    if (!buffer) {
        error = file.path + ": no secure memory for its " + std::to_string(expected) + " bytes";
        return std::nullopt;
    }
    size_t have = 0;
    u8 probe = 0;
    for (;;) {
        // One byte past the size tells a file that grew since it was checked.
        u8* into = have < expected ? buffer->data() + have : &probe;
        const ssize_t got = ::read(file.fd.get(), into, have < expected ? expected - have : 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (have == expected && got > 0)) {
            error = file.path + (got < 0 ? ": cannot read: " + std::string(std::strerror(errno))
                                         : std::string(": changed while it was read"));
            return std::nullopt;
        }
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    buffer->shrink(have);
    if (trimNewline && have > 0 && buffer->data()[have - 1] == '\n') {
        const size_t cut = have > 1 && buffer->data()[have - 2] == '\r' ? 2 : 1;
        std::memset(buffer->data() + have - cut, 0, cut);
        buffer->shrink(have - cut);
    }
    return buffer;
}

} // namespace qelhost
