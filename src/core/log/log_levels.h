// The process-wide log level slots. Levels are read and written without the
// library mutex, so the slots are atomics.
#pragma once

#include <atomic>

#include "QELproxy.h"

// A floor for every context's level.
extern std::atomic<u8> gGlobalLogLevel;
// The level of entries logged without a context.
extern std::atomic<u8> gInvalidLogLevel;

struct QELProxyContext;

// The level that decides whether an entry for `context` (may be null) is
// delivered: the larger of the global slot and the context's own slot.
u8 QELProxyEffectiveLogLevel(const QELProxyContext* context);
