#include "sdk/base/live_counts.h"

namespace qel::sdk {

LiveCounts& Live() noexcept
{
    static LiveCounts counts;
    return counts;
}

}  // namespace qel::sdk
