// The response reader's seam as this test program defines it: the message
// numbers of the EXPUNGEs that reached the mailbox shadow.
#include <vector>

#include "imap/session/server_test_seams.h"
#include "server_seams.h"

std::vector<u32> gRemovedMessages;

extern "C" void QELProxyIMAPTestRemoveMessage(u32 messageNumber)
{
    gRemovedMessages.push_back(messageNumber);
}
