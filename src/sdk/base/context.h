// SDK contexts: small reference-counted objects. The caller holds one
// reference; every object made from a context (hash, HMAC and cipher
// contexts, key databases, jobs) holds another, so the context dies with its
// last user. Contexts may be shared by threads.
#pragma once

#include <atomic>

#include "QELsdk.h"

struct QELContext {
    std::atomic<u32> references{1};
    QELMemoryMgr* manager = nullptr;  // owned
    u32 apiVersion = 0;
    // Cap on the bytes one decode may produce.
    std::atomic<u64> maxDecodeOutput{u64{256} << 20};
};

namespace qel::sdk {

void RetainContext(QELContext* context) noexcept;
void ReleaseContext(QELContext* context) noexcept;

}  // namespace qel::sdk
