// Helpers over the parser token that the grammar files share.
#pragma once

#include "QELtypes.h"

struct QELMIMEParserToken;

// Length of the collected text; 0 for a null token.
u32 QELMIMEParserTokenLength(const QELMIMEParserToken* token);

// Drops what was collected after `length` bytes, so a rule that does not
// match leaves the token as it found it. A text cut to nothing is freed.
void QELMIMEParserTokenTruncate(QELMIMEParserToken* token, u32 length);

// Hands the text to the caller (who frees it) and empties the token.
char* QELMIMEParserTokenTakeText(QELMIMEParserToken* token);
