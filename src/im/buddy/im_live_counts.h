// Counts of the IM layer's live shared records, so that tests can check that
// every list made is freed exactly once (the crypto layer's own counts are
// not reachable from the proxy's tests).
#pragma once

#include <atomic>

#include "QELtypes.h"

// Buddy lists made by qelNewBuddyList and not yet freed.
std::atomic<i64>& qelIMLiveBuddyLists() noexcept;
