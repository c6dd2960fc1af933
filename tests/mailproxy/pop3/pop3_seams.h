// Control of the POP3 proxy's test seams (mailproxy/pop3/pop3_test_seams.h).
#pragma once

#include "QELtypes.h"

namespace pop3test {

// Pattern `number` (1 to 24) is compiled from `text` instead of its own; 0
// or a null text puts every pattern back.
void ReplacePatternText(u32 number, const char* text);

} // namespace pop3test
