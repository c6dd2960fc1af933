#include "sdk/base/context.h"

#include <new>

#include "sdk/base/library_init.h"
#include "sdk/base/memory.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

void RetainContext(QELContext* context) noexcept
{
    context->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseContext(QELContext* context) noexcept
{
    if (context->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Blocks of its manager stay valid: each holds its own manager reference.
    ReleaseMemoryMgr(context->manager);
    delete context;
}

}  // namespace qel::sdk

using namespace qel::sdk;

static QELError sNewContext(u32 apiVersion, QELContext** out)
{
    if (out == nullptr || (apiVersion >> 24) != (kQELAPIVersion >> 24))
        return kQELError_BadParameters;
    EnsureLibraryInitialised();
    auto* context = new (std::nothrow) QELContext;
    if (context == nullptr)
        return kQELError_OutOfMemory;
    context->manager = NewMemoryMgr();
    if (context->manager == nullptr) {
        delete context;
        return kQELError_OutOfMemory;
    }
    context->apiVersion = apiVersion;
    *out = context;
    return kQELError_NoErr;
}

QELError QELNewContext(u32 apiVersion, QELContext** out)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sNewContext(apiVersion, out); });
}

static QELError sFreeContext(QELContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    ReleaseContext(context);
    return kQELError_NoErr;
}

QELError QELFreeContext(QELContext* context)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeContext(context); });
}

QELMemoryMgr* QELPeekContextMemoryMgr(QELContext* context)
{
    return context == nullptr ? nullptr : context->manager;
}
