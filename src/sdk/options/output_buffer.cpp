#include "sdk/options/output_buffer.h"

#include <algorithm>
#include <cstring>

#include "sdk/base/context.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

u64 OutputLimit(const Option& output, const QELContext* context) noexcept
{
    const u64 cap = context->maxDecodeOutput.load(std::memory_order_relaxed);
    const u64 wanted = output.value == 0xFFFFFFFFu ? cap : output.value;
    // A block's length travels as u32.
    return std::min({cap, wanted, u64{0xFFFFFFFFu}});
}

void ClearOutput(const Option* output) noexcept
{
    if (output == nullptr)
        return;
    *output->out = nullptr;
    if (output->outLength != nullptr)
        *output->outLength = 0;
}

QELError BeginOutputCall(QELContext* context, va_list lists, std::vector<Option>& options,
                         const Option*& output)
{
    const QELError error = CollectOptions(lists, options);
    output = LastOf(options, OptionKind::AllocatedOutputBuffer);
    ClearOutput(output);
    if (error != kQELError_NoErr)
        return error;
    return context == nullptr ? kQELError_BadParameters : kQELError_NoErr;
}

QELError DeliverOutput(const Option& output, QELContext* context, std::span<const u8> bytes) noexcept
{
    return DeliverOutputWritten(output, context, bytes.size(), [&](std::span<u8> block) {
        if (!bytes.empty())
            std::memcpy(block.data(), bytes.data(), bytes.size());
        return bytes.size();
    });
}

QELError DeliverOutputWritten(const Option& output, QELContext* context, size_t size,
                              const std::function<size_t(std::span<u8>)>& fill) noexcept
{
    ClearOutput(&output);
    if (size > OutputLimit(output, context))
        return kQELError_BufferTooSmall;
    void* block = QELNewData(context->manager, size);
    if (block == nullptr)
        return kQELError_OutOfMemory;
    const size_t written = fill({static_cast<u8*>(block), size});
    *output.out = block;
    if (output.outLength != nullptr)
        *output.outLength = static_cast<u32>(std::min(written, size));
    return kQELError_NoErr;
}

}  // namespace qel::sdk

static QELError sContextSetMaxDecodeOutput(QELContext* context, u64 bytes)
{
    if (context == nullptr || bytes == 0)
        return kQELError_BadParameters;
    context->maxDecodeOutput.store(bytes, std::memory_order_relaxed);
    return kQELError_NoErr;
}

QELError QELContextSetMaxDecodeOutput(QELContext* context, u64 bytes)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory,
                             [&] { return sContextSetMaxDecodeOutput(context, bytes); });
}

static QELError sContextGetMaxDecodeOutput(QELContext* context, u64* bytes)
{
    if (context == nullptr || bytes == nullptr)
        return kQELError_BadParameters;
    *bytes = context->maxDecodeOutput.load(std::memory_order_relaxed);
    return kQELError_NoErr;
}

QELError QELContextGetMaxDecodeOutput(QELContext* context, u64* bytes)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sContextGetMaxDecodeOutput(context, bytes); });
}
