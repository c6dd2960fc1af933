// A millisecond clock for measuring intervals.
#pragma once

#include "QELtypes.h"

// The wall clock in milliseconds, cut to 32 bits: meaningful only as the
// difference of two readings (unsigned subtraction survives the wrap).
u32 QELGetMilliseconds(void);
