// Decoding of header parameter values (RFC 2231 continuations, charsets and
// percent escapes, RFC 2047 encoded words) into UTF-8.
#pragma once

#include "QELtypes.h"

struct QELMailHeaderParameters;
struct QELMIMEHeaderFieldParameter;

// Exactly one of `list` and `viewParameter` is given. *value (standard
// allocator, the caller frees) is null when the parameter is absent;
// *language, when asked, is its RFC 2231 language or null.
QELError QELMailDecodeHeaderParameter(QELMailHeaderParameters* list,
                                      QELMIMEHeaderFieldParameter* viewParameter, const char* name,
                                      char** value, char** language);
