// Interim parameter decoder: hands back the plain value of a parameter of
// the read-only views, as written. The editable-header layer replaces this
// file with the full decoder (RFC 2231 pieces and charsets, RFC 2047 words,
// editable parameter lists).
#include "mail/header_parameter_decoder.h"
#include "mail/mime_header_field.h"

#include "QELerrors.h"
#include "core/string_utils.h"

QELError QELMailDecodeHeaderParameter(QELMailHeaderParameters* list,
                                      QELMIMEHeaderFieldParameter* viewParameter, const char* name,
                                      char** value, char** language)
{
    if (value)
        *value = nullptr;
    if (language)
        *language = nullptr;
    if ((list == nullptr) == (viewParameter == nullptr) || name == nullptr || value == nullptr)
        return kQELError_BadParameters;
    if (list != nullptr)
        return 0;  // editable lists come with the full decoder
    const char* found = QELMIMEPeekHeaderFieldParameterValue(viewParameter, name);
    if (found == nullptr)
        return 0;
    *value = StrDup(found);
    return *value ? 0 : kQELError_OutOfMemory;
}
