// The machine's name for a new mail context.
#include "mailproxy/common/mail_host_name.h"

#include <cstdlib>
#include <cstring>

#include "QELsdk.h"
#include "core/log/logging.h"
#include "mailproxy/common/test_seams.h"

namespace {

constexpr u32 kHostNameBuffer = 256;
constexpr char kFallbackName[] = "localhost";

QELError sLookUp(char* buffer, u32 size)
{
    if (QELProxyMailTestGetHostName)
        return QELProxyMailTestGetHostName(buffer, size);
    return QELGetHostName(buffer, size);
}

} // namespace

QELError QELProxyMailNewHostName(QELProxyContext* context, char** out)
{
    char name[kHostNameBuffer] = {};
    const QELError err = sLookUp(name, sizeof name);
    size_t length = err == kQELError_NoErr ? strnlen(name, sizeof name - 1) : 0;
    if (err != kQELError_NoErr)
        _qelProxyLogCriticalQELError(context, err, "hostname lookup failed");
    if (length > 0 && name[length - 1] == '.')
        --length;
    const char* chosen = name;
    if (length == 0) {
        chosen = kFallbackName;
        length = sizeof kFallbackName - 1;
    }
    *out = static_cast<char*>(std::malloc(length + 1));
    if (*out == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(*out, chosen, length);
    (*out)[length] = '\0';
    return kQELError_NoErr;
}
