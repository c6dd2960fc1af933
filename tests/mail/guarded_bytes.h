// Bytes placed against an inaccessible page, at its start or its end, so
// that a read before or past the buffer faults in every build; read-only
// unless asked otherwise, so a write into it faults too.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

class GuardedBytes {
public:
    enum Guard { kBefore, kAfter };

    GuardedBytes(std::string_view text, Guard guard, bool writable = false) : length_(text.size())
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (text.size() + page - 1) / page + 1;
        mapped_ = (dataPages + 1) * page;
        base_ = static_cast<char*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        char* data = base_ + page;  // pages [page, mapped_) hold the data
        if (guard == kBefore) {
            bytes_ = data;
            mprotect(base_, page, PROT_NONE);
        } else {
            bytes_ = base_ + mapped_ - page - text.size();
            mprotect(base_ + mapped_ - page, page, PROT_NONE);
        }
        std::memcpy(bytes_, text.data(), text.size());
        if (!writable)
            mprotect(data, mapped_ - 2 * page, PROT_READ);
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    char* data() const { return bytes_; }
    unsigned size() const { return static_cast<unsigned>(length_); }

private:
    size_t length_;
    size_t mapped_ = 0;
    char* base_ = nullptr;
    char* bytes_ = nullptr;
};
