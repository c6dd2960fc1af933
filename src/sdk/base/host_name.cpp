// The machine's own name, for EHLO, greetings and Received headers. No DNS
// lookup: it would block context creation. Only a name of letters, digits,
// '-' and '.' is handed out, so it can never inject protocol text.
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "QELsdk.h"
#include "sdk/base/test_seams.h"
#include "sdk/base/entry_guard.h"

namespace {

constexpr size_t kMaxHostName = 255;

thread_local QELError tLastSocketsError = kQELError_NoErr;

int ReadHostName(char* name, size_t length)
{
    if (QELsdkTestGetHostName)
        return QELsdkTestGetHostName(name, length);
    return gethostname(name, length);
}

bool IsValidHostName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxHostName)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

QELError HostName(char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
        return kQELError_BadParameters;
    buffer[0] = '\0';
    char name[kMaxHostName + 2] = {};
    if (ReadHostName(name, sizeof name - 1) != 0)
        return kQELError_Unknown;
    const std::string_view text(name, strnlen(name, sizeof name));
    if (!IsValidHostName(text))
        return kQELError_Unknown;
    if (text.size() >= size)
        return kQELError_BufferTooSmall;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return kQELError_NoErr;
}

}  // namespace

static QELError sGetHostName(char* buffer, u32 size)
{
    tLastSocketsError = HostName(buffer, size);
    return tLastSocketsError;
}

QELError QELGetHostName(char* buffer, u32 size)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sGetHostName(buffer, size); });
}

QELError QELGetLastSocketsError(void)
{
    return tLastSocketsError;
}
