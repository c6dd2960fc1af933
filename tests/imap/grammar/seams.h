// Control of the IMAP grammar's test seam (imap/grammar/test_seams.h).
#pragma once

#include <string>

#include "QELtypes.h"

namespace imaptest {

// The pattern at `index` (compile order) is compiled from `text` instead.
void ReplacePatternText(u32 index, std::string text);
// Every pattern compiles from its own text again.
void RestorePatternTexts();

} // namespace imaptest
