// Trimming white space at the end of base64 leaf bodies before they are
// signed, so that the signed bytes and the bytes sent are the same.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;

// Walks the part (multipart/signed content is left alone; embedded
// messages are entered) with a depth budget; nothing without context, part
// or budget. A failure to read a section is returned, else 0.
QELError sSimplifyBase64(QELContext* context, QELMailPart* part, u32 depth);
