// Where the IMAP4b classes meet the library's flat C entry points: no
// exception may cross. A QELException gives back its own code; anything else
// (std::bad_alloc and the standard library's exceptions included) is -11980.
#pragma once

#include <type_traits>
#include <utility>

#include "QELproxy.h"
#include "imap/frame/exception.h"

namespace QELProxy {

constexpr QELError kQELProxyUnexpectedExceptionError = kQELError_Unknown;

// Runs `work` (returning void or a QELError) and reports what it threw.
template <class F>
QELError QELProxyGuardedCall(F&& work) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(work)();
            return 0;
        } else {
            return std::forward<F>(work)();
        }
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELProxyUnexpectedExceptionError;
    }
}

// For routines that cannot report (free-context, destructors, end-of-scope
// actions).
template <class F>
void QELProxySwallowAll(F&& work) noexcept
{
    try {
        std::forward<F>(work)();
    } catch (...) {
    }
}

} // namespace QELProxy
