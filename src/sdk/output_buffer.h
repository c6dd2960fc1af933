// Delivery of a finished result into a QELOAllocatedOutputBuffer.
#pragma once

#include <span>

#include "sdk/option_list.h"

namespace qel::sdk {

// The most bytes the option and the context allow.
u64 OutputLimit(const Option& output, const QELContext* context) noexcept;

// Copies the bytes into a new block of the context's manager. Over the limit:
// kQELError_BufferTooSmall, nothing allocated. On any failure *out is none
// and *outLength 0.
QELError DeliverOutput(const Option& output, QELContext* context, std::span<const u8> bytes) noexcept;

// Sets the caller's output to none before a call starts, so that a failure
// leaves nothing behind.
void ClearOutput(const Option* output) noexcept;

}  // namespace qel::sdk
