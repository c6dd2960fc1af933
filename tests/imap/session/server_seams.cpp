// The response reader's seam as this test program defines it: the message
// numbers of the EXPUNGEs that reached the mailbox shadow, recorded in its
// place unless a test lets them through.
#include <vector>

#include "imap/session/server_test_seams.h"
#include "server_seams.h"

std::vector<u32> gRemovedMessages;
bool gRemovalsReachTheShadow = false;

extern "C" bool QELProxyIMAPTestRemoveMessage(u32 messageNumber)
{
    if (gRemovalsReachTheShadow)
        return false;
    gRemovedMessages.push_back(messageNumber);
    return true;
}
