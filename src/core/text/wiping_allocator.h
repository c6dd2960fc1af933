// An allocator that zeroes every block before it is freed, for temporaries
// that may hold credentials or decrypted mail (formatted sends, gathered
// chunks): growing such a container never leaves an old copy behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string.h>
#include <vector>

#include "QELtypes.h"

template <typename T>
struct QELWipingAllocator {
    using value_type = T;

    QELWipingAllocator() noexcept = default;
    template <typename U>
    QELWipingAllocator(const QELWipingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const QELWipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

using QELWipedBytes = std::vector<u8, QELWipingAllocator<u8>>;
using QELWipedString = std::basic_string<char, std::char_traits<char>, QELWipingAllocator<char>>;

// Zeroes a string's whole storage (also the in-place storage of a short
// string, which no allocator sees) when it goes out of scope.
class QELWipeOnExit {
public:
    explicit QELWipeOnExit(QELWipedString& text) : fText(text) {}
    ~QELWipeOnExit() { explicit_bzero(fText.data(), fText.capacity()); }
    QELWipeOnExit(const QELWipeOnExit&) = delete;
    QELWipeOnExit& operator=(const QELWipeOnExit&) = delete;

private:
    QELWipedString& fText;
};
