// Test replacements of the pipeline's steps. This program defines the
// library's weak hook QELMailTestProcessSteps; a ScopedProcessSteps installs
// functions for the steps a test replaces, and every other step stays real.
#pragma once

#include "mail/process/process_steps.h"

#include <functional>

namespace qeltest {

struct StepOverrides {
    std::function<QELError(QELContext*, QELMailMessage*, QELKeyDBObj*, u8*)> alreadySpoofDetected{};
    std::function<QELError(QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet**,
                           QELMailDecryptAndVerifyResult*)>
        decryptAndVerify{};
    std::function<QELError(QELContext*, QELMailMessage*, QELMailAnnotationSummary**)> summarize{};
    std::function<void(QELMailAnnotationSummary*)> clearSummaryParts{};
    std::function<void(QELMailAnnotationSummary*)> freeSummary{};
    std::function<QELError(QELContext*, QELMailMessage*, const QELMailEncryptAndSignOptions*,
                           QELMailEncryptAndSignResult*)>
        encryptAndSign{};
    std::function<QELError(QELContext*, QELMailMessage*, QELKeyDBObj*, u8)> setFromLineToKey{};
    std::function<QELError(QELContext*, QELMailMessage*, u32)> annotate{};
    std::function<QELError(QELContext*, QELMailMessage*, const u8*, u32, const u8*, u32)> addTrailer{};
    std::function<QELError(QELContext*, QELMailMessage*, u8, u8, u8)> encodeForInternet{};
};

// Installs `overrides` for its lifetime (one at a time).
class ScopedProcessSteps {
public:
    explicit ScopedProcessSteps(StepOverrides overrides);
    ~ScopedProcessSteps();
    ScopedProcessSteps(const ScopedProcessSteps&) = delete;
    ScopedProcessSteps& operator=(const ScopedProcessSteps&) = delete;
};

} // namespace qeltest
