#include "sdk/options/capped_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/base/cleanse.h"

namespace qel::sdk {

CappedSink::~CappedSink()
{
    Close();
    Clear();
}

rnp_output_t CappedSink::Output() noexcept
{
    if (!output_) {
        rnp_output_t output = nullptr;
        if (rnp_output_to_callback(&output, Write, nullptr, this) != RNP_SUCCESS)
            return nullptr;
        output_.reset(output);
    }
    return output_.get();
}

void CappedSink::Close() noexcept
{
    output_.reset();
}

void CappedSink::Clear() noexcept
{
    Cleanse(data_.get(), capacity_);
    size_ = 0;
}

bool CappedSink::Write(void* self, const void* data, size_t length)
{
    return static_cast<CappedSink*>(self)->Append(static_cast<const u8*>(data), length);
}

bool CappedSink::Append(const u8* data, size_t length) noexcept
{
    if (length > limit_ || size_ > limit_ - length) {
        exceeded_ = true;
        return false;
    }
    if (size_ + length > capacity_) {
        const size_t first = capacity_ == 0 ? expected_ : 0;
        const size_t wanted = std::max<size_t>({size_ + length, capacity_ * 2, first, 4096});
        const size_t capacity = static_cast<size_t>(std::min<u64>(wanted, limit_));
        std::unique_ptr<u8[]> grown(new (std::nothrow) u8[capacity]);
        if (!grown)
            return false;
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_);
        Cleanse(data_.get(), capacity_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + size_, data, length);
    size_ += length;
    return true;
}

}  // namespace qel::sdk
