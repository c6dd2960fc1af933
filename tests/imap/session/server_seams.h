// The EXPUNGEs that the response reader handed to the mailbox shadow.
#pragma once

#include <vector>

#include "QELproxy.h"

extern std::vector<u32> gRemovedMessages;
// Set: the EXPUNGEs go on to the shadow and are not recorded.
extern bool gRemovalsReachTheShadow;
