#include "core/error_text.h"

// Until the crypto layer is linked, codes have no text of their own.
void qelErrorText(QELError /*code*/, char (&text)[256])
{
    text[0] = 0;
}
