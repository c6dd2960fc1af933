// Small helpers shared by the files of the MIME views.
#pragma once

#include "QELerrors.h"
#include "QELtypes.h"

#include <exception>

namespace qelmime {

template <class T, class V>
inline void SetOut(T* out, V value)
{
    if (out)
        *out = value;
}

// Runs `work`, turning an allocation failure into -11999. Records are
// linked only after everything they need was made, so nothing half-made
// stays behind.
template <class F>
QELError GuardAlloc(F&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
}

} // namespace qelmime
