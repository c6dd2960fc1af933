#include "fetch_seams.h"

#include "imap/fetch/fetch_test_seams.h"

QELError gFetchReplyResult = 0;
QELError gCacheMessageResult = 0;
QELError gProcessMessageOnce = 0;

extern "C" QELError QELProxyIMAPTestFetchReplyResult(void)
{
    return gFetchReplyResult;
}

extern "C" QELError QELProxyIMAPTestCacheMessageResult(void)
{
    return gCacheMessageResult;
}

extern "C" QELError QELProxyIMAPTestProcessMessageResult(void)
{
    const QELError once = gProcessMessageOnce;
    gProcessMessageOnce = 0;
    return once;
}
