#include "imap/fetch/fetch_number.h"

#include <cstdint>

namespace QELProxy {

u32 ParseUInt32Prefix(const unsigned char* bytes, size_t length, size_t* consumed) noexcept
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(bytes[i] - '0');
        if (value > UINT32_MAX) {
            *consumed = 0;
            return 0;
        }
    }
    *consumed = i;
    return static_cast<u32>(value);
}

} // namespace QELProxy
