// A decoded part of a cached message (body, ENVELOPE or BODYSTRUCTURE): its
// bytes when held, and its length, which stays known after the bytes were
// dropped (a body's size answers RFC822.SIZE without the body).
#pragma once

#include <cstddef>

#include "imap/frame/buffer.h"

namespace QELProxy {

using IMAPCacheBytes = Buffer<unsigned char, MallocAllocator>;

class IMAPCachePart {
public:
    IMAPCachePart() noexcept = default;
    // Takes a malloc'd block (null: nothing held, length 0).
    static IMAPCachePart Adopt(unsigned char* bytes, size_t length) noexcept
    {
        IMAPCachePart part;
        part.bytes_ = IMAPCacheBytes(bytes, length);
        part.length_ = bytes != nullptr ? length : 0;
        return part;
    }
    // No bytes, a known length.
    static IMAPCachePart LengthOnly(size_t length) noexcept
    {
        IMAPCachePart part;
        part.length_ = length;
        return part;
    }

    bool held() const noexcept { return !bytes_.empty(); }
    const unsigned char* data() const noexcept { return bytes_.data(); }
    size_t length() const noexcept { return length_; }
    // What memory accounting charges: a part without bytes counts 0.
    size_t heldLength() const noexcept { return held() ? length_ : 0; }

    void swap(IMAPCachePart& other) noexcept
    {
        bytes_.swap(other.bytes_);
        std::swap(length_, other.length_);
    }

private:
    IMAPCacheBytes bytes_;
    size_t length_ = 0;
};

} // namespace QELProxy
