// Control of the mail layer's test seams (mailproxy/common/test_seams.h).
// Every seam does what the library does until a test arms it; ResetSeams
// disarms them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "core/buffers/byte_window.h"

namespace mailtest {

// The machine-name lookup answers `name` with `result` (the crypto layer
// answers -11980 for a name it refuses, such as "(none)").
void AnswerHostName(const std::string& name, QELError result);
// Setting this window's maximum fails with -11999.
void FailWindowMaximum(const QELProxyData* window);
// Copies of extra option lists fail with `code` (0: they succeed).
void FailOptionListBuild(QELError code);
// Pattern `index` fails with `code`; the indexes the layer asked for, in order.
void FailPattern(u32 index, QELError code);
std::vector<u32> PatternsAsked();
// Each cookie copy as its bytes stood when it was freed.
std::vector<std::string> FreedCookies();
// Each decoded login response as its bytes stood when it was freed.
std::vector<std::string> FreedLoginDecodes();

// The layer's clock: once set, it reads `milliseconds` and `seconds` until
// moved or reset (no test sleeps).
void SetClock(u32 milliseconds, u32 seconds);
void AdvanceClock(u32 milliseconds, u32 seconds);

void ResetSeams();

} // namespace mailtest
