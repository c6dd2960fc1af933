// Texts of the result codes.
#pragma once

#include <string_view>

#include "QELerrors.h"

namespace qel::sdk {

// The text of a code, or an empty view when the table has none.
std::string_view ErrorText(QELError code) noexcept;

}  // namespace qel::sdk
