// The one crypto-layer context that every case of a benchmark program
// shares, made on first use and kept for the program's life.
#pragma once

#include "QELsdk.h"

namespace qelbench {

inline QELContext* Context()
{
    static QELContext* context = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return context;
}

} // namespace qelbench
