// The real outside calls of the process-message options.
#include "mailproxy/handoff/option_calls.h"

#include <cstdlib>
#include <cstring>

namespace {

QELError sCopyOptionList(QELOptionList* list, QELOptionList** copy)
{
    *copy = nullptr;
    return QELBuildOptionList(copy, list, QELOLastOption);
}

void* sCopyBytes(const void* bytes, size_t length)
{
    void* copy = std::malloc(length > 0 ? length : 1);
    if (copy != nullptr && length > 0)
        std::memcpy(copy, bytes, length);
    return copy;
}

constexpr QELProxyMailOptionCalls kReal = {
    &QELIncKeySetRefCount, &QELFreeKeySet,    &QELIncKeyDBRefCount, &QELFreeKeyDB,
    &QELPeekKeyDBObjKeyDB, &sCopyOptionList, &QELFreeOptionList,   &sCopyBytes,
};

} // namespace

const QELProxyMailOptionCalls& QELProxyMailOptionCallsInt()
{
    const QELProxyMailOptionCalls* test = QELProxyMailTestOptionCalls ? QELProxyMailTestOptionCalls() : nullptr;
    return test != nullptr ? *test : kReal;
}
