// Random bytes: only OpenSSL's private DRBG, and no weaker fallback.
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "QELsdk.h"
#include "sdk/base/cleanse.h"
#include "sdk/base/test_seams.h"
#include "sdk/base/entry_guard.h"

namespace {

int DrawBytes(unsigned char* buffer, int count)
{
    if (QELsdkTestRandomBytes)
        return QELsdkTestRandomBytes(buffer, count);
    return RAND_priv_bytes(buffer, count);
}

}  // namespace

static QELError sContextGetRandomBytes(QELContext* context, void* buffer, u32 count)
{
    if (context == nullptr || (buffer == nullptr && count != 0))
        return kQELError_BadParameters;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (u32 done = 0; done < count;) {
        const u32 step = std::min<u32>(count - done, INT_MAX);
        if (DrawBytes(bytes + done, static_cast<int>(step)) != 1) {
            ERR_clear_error();
            qel::sdk::Cleanse(buffer, count);
            return kQELError_RandomFailure;
        }
        done += step;
    }
    return kQELError_NoErr;
}

QELError QELContextGetRandomBytes(QELContext* context, void* buffer, u32 count)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sContextGetRandomBytes(context, buffer, count); });
}
