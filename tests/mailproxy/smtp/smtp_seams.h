// Control of the SMTP proxy's test seams (mailproxy/smtp/smtp_test_seams.h).
#pragma once

#include "QELtypes.h"

namespace smtptest {

// Pattern `number` (1 to 18) is compiled from `text` instead of its own; 0
// or a null text puts every pattern back.
void ReplacePatternText(u32 number, const char* text);

} // namespace smtptest
