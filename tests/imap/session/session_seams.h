// The IMAP4b session's test seams as this test program defines them: each
// returns what a test set, 0 (the real path) otherwise.
#pragma once

#include <atomic>

#include "QELproxy.h"

extern std::atomic<QELError> gSessionConstructionResult;
extern std::atomic<QELError> gUnselectResult;

class ScopedSeamResult {
public:
    ScopedSeamResult(std::atomic<QELError>& seam, QELError result) : seam_(seam)
    {
        seam_ = result;
    }
    ~ScopedSeamResult() { seam_ = 0; }
    ScopedSeamResult(const ScopedSeamResult&) = delete;
    ScopedSeamResult& operator=(const ScopedSeamResult&) = delete;

private:
    std::atomic<QELError>& seam_;
};
