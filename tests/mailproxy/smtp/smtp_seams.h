// Control of the SMTP proxy's test seams (mailproxy/smtp/smtp_test_seams.h).
#pragma once

#include "QELerrors.h"
#include "QELtypes.h"

namespace smtptest {

// Pattern `number` (1 to 18) is compiled from `text` instead of its own; 0
// or a null text puts every pattern back.
void ReplacePatternText(u32 number, const char* text);

// The handler of command `code` fails with `result` before it reads its
// line; 0 puts every handler back.
void FailHandler(u32 code, QELError result);

} // namespace smtptest
