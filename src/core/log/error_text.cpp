#include "core/log/error_text.h"

#include "QELsdk.h"

void qelErrorText(QELError code, char (&text)[256])
{
    text[0] = 0;
    // A text cut to size is still worth quoting; any other failure leaves none.
    const QELError err = QELGetErrorString(code, sizeof text, text);
    if (err != kQELError_NoErr && err != kQELError_BufferTooSmall)
        text[0] = 0;
    text[sizeof text - 1] = 0;
}
