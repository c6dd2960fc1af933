// The EXPUNGEs that the response reader handed to the mailbox shadow.
#pragma once

#include <vector>

#include "QELproxy.h"

extern std::vector<u32> gRemovedMessages;
