#include <openssl/crypto.h>

#include "QELsdk.h"

i32 QELCompareSecret(const void* a, const void* b, size_t length)
{
    if (length == 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return kQELError_BadParameters;  // never "equal"
    return CRYPTO_memcmp(a, b, length) == 0 ? 0 : 1;
}
