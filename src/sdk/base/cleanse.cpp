#include "sdk/base/cleanse.h"

#include <openssl/crypto.h>

#include "sdk/base/test_seams.h"

namespace qel::sdk {

void Cleanse(void* data, size_t length) noexcept
{
    if (data == nullptr || length == 0)
        return;
    if (QELsdkTestObserveCleanse)
        QELsdkTestObserveCleanse(data, length);
    OPENSSL_cleanse(data, length);
}

}  // namespace qel::sdk
