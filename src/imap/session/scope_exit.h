// Runs an action when the scope is left, however it is left; the action
// must not throw.
#pragma once

#include <utility>

namespace QELProxy {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F action_;
};

} // namespace QELProxy
