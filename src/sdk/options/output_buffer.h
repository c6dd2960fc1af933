// Delivery of a finished result into a QELOAllocatedOutputBuffer.
#pragma once

#include <cstdarg>
#include <functional>
#include <span>
#include <vector>

#include "sdk/options/option_list.h"

namespace qel::sdk {

// The most bytes the option and the context allow.
u64 OutputLimit(const Option& output, const QELContext* context) noexcept;

// Copies the bytes into a new block of the context's manager. Over the limit:
// kQELError_BufferTooSmall, nothing allocated. On any failure *out is none
// and *outLength 0.
QELError DeliverOutput(const Option& output, QELContext* context, std::span<const u8> bytes) noexcept;

// The same for a result written straight into the new block: `fill` gets
// `size` bytes and returns how many it wrote (at most size).
QELError DeliverOutputWritten(const Option& output, QELContext* context, size_t size,
                              const std::function<size_t(std::span<u8>)>& fill) noexcept;

// Sets the caller's output to none before a call starts, so that a failure
// leaves nothing behind.
void ClearOutput(const Option* output) noexcept;

// Opens an encode or decode call: collects its option lists, finds its
// output option and clears it, then refuses a missing context. `output` is
// set even when the result is a failure, so the caller can clear it again.
QELError BeginOutputCall(QELContext* context, va_list lists, std::vector<Option>& options,
                         const Option*& output);

}  // namespace qel::sdk
