// Counts of the layer's live reference-counted objects, so that tests can
// check that every New has its Free.
#pragma once

#include <atomic>

#include "QELtypes.h"

namespace qel::sdk {

struct LiveCounts {
    std::atomic<i64> keyDBs{0};
    std::atomic<i64> keySets{0};
    std::atomic<i64> keyIters{0};
    std::atomic<i64> optionLists{0};
};

LiveCounts& Live() noexcept;

}  // namespace qel::sdk
