// Parameter parsing shared by the Content-Type and Content-Disposition
// fields of the MIME views.
#pragma once

#include "QELtypes.h"

struct QELMIMEHeaderField;

// Parses "; name=value" parameters of `field` from `at` to `end` (both in
// the field's presented value) and attaches them to the field, in order or,
// with `newestFirst`, each at the head of the list. On failure nothing is
// attached.
QELError QELMIMEParseHeaderFieldParametersInt(QELMIMEHeaderField* field, const u8* at, const u8* end,
                                              bool newestFirst);
