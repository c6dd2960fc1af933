#include <cstdio>

#include "QELsdk.h"
#include "sdk/base/entry_guard.h"

// The address is in host order: a big-endian read of the four wire bytes.
static QELError sFormatIPv4Address(u32 address, char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
        return kQELError_BadParameters;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                                     (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
    if (length < 0 || static_cast<u32>(length) >= size) {
        buffer[0] = '\0';
        return kQELError_BufferTooSmall;
    }
    std::snprintf(buffer, size, "%s", text);
    return kQELError_NoErr;
}

QELError QELFormatIPv4Address(u32 address, char* buffer, u32 size)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sFormatIPv4Address(address, buffer, size); });
}
