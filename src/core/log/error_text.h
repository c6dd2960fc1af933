// The crypto layer's text for a result code, as log entries quote it.
#pragma once

#include "QELtypes.h"

// Fills `text` with the text of `code` (empty when there is none); always
// NUL-terminated.
void qelErrorText(QELError code, char (&text)[256]);
