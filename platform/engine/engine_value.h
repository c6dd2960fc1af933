// The typed values that engine calls carry: nothing (void), a byte string
// (a path travels as the file system's bytes), an array of byte strings, a
// 32-bit integer, a bool. The variant's index is the wire's type tag.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform {

enum class ValueType : std::uint8_t { none = 0, bytes = 1, array = 2, int32 = 3, boolean = 4 };

using EngineValue =
    std::variant<std::monostate, std::string, std::vector<std::string>, std::int32_t, bool>;

inline ValueType valueType(const EngineValue& value)
{
    return static_cast<ValueType>(value.index());
}

} // namespace platform
