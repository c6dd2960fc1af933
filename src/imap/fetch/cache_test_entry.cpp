// The exported cache test entry. It sits with the BODYSTRUCTURE padding
// because selector 2 hands its text to that padding, and this stage may
// call both the padding and the cache's self-test below it.
#include <cstddef>

#include "QELerrors.h"
#include "QELproxy.h"
#include "imap/cache/imap_cache_selftest.h"
#include "imap/fetch/bs_padding.h"

QELError QELProxyTestIMAPCache(u32 unused, i32 selector, const unsigned char* text,
                               unsigned long length, unsigned char** out,
                               unsigned long* outLength)
{
    (void)unused;
    if (selector == 1)
        return QELProxy::RunIMAPCacheSelfTest();
    if (selector != 2)
        return kQELError_BadParameters;
    // Whatever fails, the caller is left nothing to free.
    if (out != nullptr)
        *out = nullptr;
    size_t padded = 0;
    const QELError err =
        QELProxyPadBodystructure(text, length, out, outLength != nullptr ? &padded : nullptr);
    if (outLength != nullptr)
        *outLength = static_cast<unsigned long>(padded);
    return err;
}
