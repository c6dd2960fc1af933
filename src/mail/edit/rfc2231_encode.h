// Writing a parameter value of a part's Content-Type or Content-Disposition
// header in a charset: plain and quoted when it is short US-ASCII without a
// language, else as RFC 2231 extended segments name*0*, name*1*, ... with
// every byte percent-encoded.
#pragma once

#include "QELtypes.h"

struct QELMailHeader;

// -12000 when the header, name, charset or value is null; a conversion
// failure (-11937) is returned. An empty value in the extended form sets
// nothing.
QELError QELMailRFC2231Encode(QELMailHeader* header, const char* name, const char* charset, const char* language,
                              const char* valueUTF8);
