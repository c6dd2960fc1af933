// Entry points of the layer run their body through Guard, so that no C++
// exception ever crosses the C boundary.
#pragma once

#include <new>

#include "QELerrors.h"

namespace qel::sdk {

template <class Body>
QELError Guard(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    } catch (...) {
        return kQELError_InternalError;
    }
}

}  // namespace qel::sdk
