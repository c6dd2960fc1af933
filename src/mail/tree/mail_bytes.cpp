#include "mail/tree/mail_bytes.h"

#include <cstring>
#include <new>

QELMailBacking QELMailNewBacking(const u8* data, u32 length)
{
    std::unique_ptr<u8[]> copy(new (std::nothrow) u8[length ? length : 1]);
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy.get(), data, length);
    try {
        return QELMailBacking(std::move(copy));
    } catch (const std::exception&) {
        return nullptr;
    }
}
