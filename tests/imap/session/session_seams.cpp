#include "imap/session/session_seams.h"

#include "imap/session/test_seams.h"

std::atomic<QELError> gSessionConstructionResult{0};
std::atomic<QELError> gUnselectResult{0};

extern "C" QELError QELProxyIMAPTestSessionConstructionResult(void)
{
    return gSessionConstructionResult;
}

extern "C" QELError QELProxyIMAPTestUnselectResult(void)
{
    return gUnselectResult;
}
