// The text form of a UID set: writing and reading.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "QELerrors.h"
#include "imap/cache/uid_set.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

constexpr size_t kFirstBlock = 100;
// The block doubles whenever less than this would stay free before an item;
// an item ("4294967295:4294967295,") is far shorter.
constexpr size_t kItemRoom = 50;

class TextBlock {
public:
    TextBlock()
    {
        data_ = static_cast<char*>(std::malloc(kFirstBlock));
        if (data_ == nullptr)
            QEL_THROW("UIDSet::Write", kQELError_OutOfMemory);
        capacity_ = kFirstBlock;
        data_[0] = '\0';
    }
    ~TextBlock() { std::free(data_); }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    void Append(const char* format, uint32_t a, uint32_t b)
    {
        if (capacity_ - used_ < kItemRoom) {
            // A failed enlargement frees the block (the destructor does).
            char* grown = static_cast<char*>(std::realloc(data_, capacity_ * 2));
            if (grown == nullptr)
                QEL_THROW("UIDSet::Write", kQELError_OutOfMemory);
            data_ = grown;
            capacity_ *= 2;
        }
        used_ += size_t(std::snprintf(data_ + used_, capacity_ - used_, format, a, b));
    }
    size_t used() const { return used_; }
    char* Release()
    {
        char* data = data_;
        data_ = nullptr;
        return data;
    }

private:
    char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

bool IsCSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a number as an unsigned decimal conversion does (leading white space,
// an optional sign, a minus negating modulo 2^32), but refuses a magnitude
// above 4294967295 instead of leaving it undefined. Moves `at` past it.
bool ReadNumber(std::span<const unsigned char> text, size_t& at, uint32_t& value)
{
    size_t i = at;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 0xFFFFFFFFull)
            QEL_THROW("UIDSet::Parse", kQELError_CorruptRecord);
    }
    if (i == digits)
        return false;
    value = negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
    at = i;
    return true;
}

} // namespace

void UIDSet::Write(unsigned char** text, unsigned long* length) const
{
    if (text == nullptr)
        QEL_THROW("UIDSet::Write", kQELError_BadParameters);
    TextBlock block;
    for (const UIDRange* range = head_; range != nullptr; range = range->next) {
        const bool single = range->first == range->last;
        if (range == head_)
            block.Append(single ? "%u" : "%u:%u", range->first, range->last);
        else
            block.Append(single ? ",%u" : ",%u:%u", range->first, range->last);
    }
    if (length != nullptr)
        *length = block.used();
    *text = reinterpret_cast<unsigned char*>(block.Release());
}

void UIDSet::Parse(const unsigned char* text, unsigned long length)
{
    if (text == nullptr)
        QEL_THROW("UIDSet::Parse", kQELError_BadParameters);
    Clear();
    const std::span<const unsigned char> input(text, length);
    size_t at = 0;
    while (at < input.size()) {
        // A separator counts as read only with the item after it.
        size_t item = at;
        if (at > 0) {
            if (input[at] != ',')
                break;
            ++item;
        }
        uint32_t first = 0;
        if (!ReadNumber(input, item, first))
            break;
        if (item < input.size() && input[item] == ':') {
            size_t second = item + 1;
            uint32_t last = 0;
            if (!ReadNumber(input, second, last))
                break;
            at = second;
            InsertRange(first, last);
        } else {
            at = item;
            Insert(first);
        }
    }
    if (at != input.size())
        QEL_THROW("UIDSet::Parse", kQELError_CorruptRecord);
}

} // namespace QELProxy
