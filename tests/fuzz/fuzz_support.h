// What the fuzz targets share: an invariant check that aborts (so both
// libFuzzer and the standalone driver report it) and one crypto-layer
// context for the whole run.
#pragma once

#include "QELsdk.h"

#include <cstdlib>

namespace qelfuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline QELContext* Context()
{
    static QELContext* context = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return context;
}

} // namespace qelfuzz
