// Reading what the scripted peers write: JSON lines of their journals and
// records, picked by event and field, and bounded polling until a condition
// holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelkit {

// The bytes in lowercase hex.
std::string HexOf(std::string_view bytes);
// The lines of `journal` that hold `"KEY": "VALUE"`, in order.
std::vector<std::string> LinesWith(const std::string& journal, const std::string& key,
                                   const std::string& value);
// The journal lines of one event, in order.
std::vector<std::string> Events(const std::string& journal, const std::string& event);
// A string field of a journal line (JSON escapes \" and \\ undone); empty
// when absent or null.
std::string Field(const std::string& line, const std::string& key);
size_t Count(const std::string& text, const std::string& needle);
// Polls every 50 ms until `ready` holds; the failure names what was awaited
// and shows `shown`.
::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready,
                                   const std::function<std::string()>& shown,
                                   std::chrono::milliseconds limit);

} // namespace qelkit
