// Decoding of header parameter values (RFC 2231 continuations, charsets and
// percent escapes, RFC 2047 encoded words) into UTF-8, for editable
// parameter lists and for the parameters of the read-only views.
#pragma once

#include "QELtypes.h"

#include <string>

struct QELMailHeaderParameters;
struct QELMIMEHeaderFieldParameter;
struct QELMailPart;

// Exactly one of `list` and `viewParameter` is given (-12000 otherwise, and
// without `name` or `value`). *value (standard allocator, the caller frees)
// is null when the parameter is absent; *language, when asked, is its
// RFC 2231 language or null. A parameter written under its plain name is
// read as RFC 2047 words; otherwise its RFC 2231 pieces name*0, name*1*, ...
// (at most 1000) are joined and converted from their charset. The value is
// well-formed UTF-8: what its charset (us-ascii and utf-8 included, utf-8
// when unlabelled) cannot read is dropped, and every NUL, CR and LF reads
// as a space.
QELError QELMailDecodeHeaderParameter(QELMailHeaderParameters* list,
                                      QELMIMEHeaderFieldParameter* viewParameter, const char* name,
                                      char** value, char** language);

// The boundary written as RFC 2231 pieces (boundary*=, boundary*0=,
// boundary*0*=, ...), joined and percent-decoded, their charset and language
// ignored: a boundary is ASCII whatever the label says. `boundary` is empty
// when there are no pieces or the result is no RFC 2046 boundary (1 to 70
// of its characters, the last no space). Exactly one of `list` and
// `viewParameter` is given (-12000 otherwise).
QELError QELMailRFC2231Boundary(QELMailHeaderParameters* list, QELMIMEHeaderFieldParameter* viewParameter,
                                std::string& boundary);

// 1 when the part's header has piece 0 of the parameter in RFC 2231 form
// (name*0, name*0* or name*); for an encoded piece 0 also its charset and
// language when written (standard allocator, the caller frees), as asked.
u32 sQELMailIsRFC2231Encoded(QELMailPart* part, const char* headerName, const char* parameterName,
                             char** charset, char** language);
