// The guard that every exported entry point of the proxy library runs its
// body in: no exception crosses the C boundary, where a std::bad_alloc
// would end the host with std::terminate.
#pragma once

#include "QELerrors.h"

namespace qel {

// Runs `body` and returns its result; an exception (in practice: no memory)
// returns `failure`, the entry point's documented failure value (-11999 for
// those that return a QELError).
template <class Failure, class Body>
auto Guarded(Failure failure, Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The same for an entry point that returns nothing: the exception is dropped.
template <class Body>
void Guarded(Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace qel
