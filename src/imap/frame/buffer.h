// Buffer: an owned block of elements whose allocator decides where it lives:
// the C heap, or the crypto layer's secure memory (wiped when released) for
// the cache's keys and passphrases. Ownership moves by swapping, never by copy.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "QELsdk.h"

namespace QELProxy {

struct MallocAllocator {
    static void* alloc(size_t size);
    static void release(void* block) noexcept;
};

struct QELSecureAllocator {
    static void* alloc(size_t size); // on the SDK's default memory manager
    static void* alloc(QELMemoryMgr* manager, size_t size);
    static void release(void* block) noexcept;
};

template <class T, class Alloc>
class Buffer {
public:
    Buffer() noexcept = default;
    explicit Buffer(size_t n) { alloc(n); }
    // Adopts `p` without copying; released with the allocator's release.
    Buffer(T* p, size_t n) noexcept : data_(p), size_(p ? n : 0) {}
    ~Buffer() { reset(); }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept { swap(other); }
    Buffer& operator=(Buffer&& other) noexcept
    {
        Buffer(std::move(other)).swap(*this);
        return *this;
    }

    // Releases the current block, then allocates `n` elements (contents
    // unset). alloc(0) leaves the buffer empty.
    T* alloc(size_t n)
    {
        reset();
        if (n == 0)
            return nullptr;
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        data_ = static_cast<T*>(Alloc::alloc(n * sizeof(T)));
        size_ = n;
        return data_;
    }

    T* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return data_ == nullptr; }

    void swap(Buffer& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    // Gives the block up to the caller, who releases it with Alloc::release.
    T* release() noexcept
    {
        T* p = data_;
        data_ = nullptr;
        size_ = 0;
        return p;
    }
    void reset() noexcept
    {
        if (data_ != nullptr)
            Alloc::release(data_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace QELProxy
