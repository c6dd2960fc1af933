// How the HTML functions hand out text: argument checks that clear the out
// arguments first, and a standard-allocator buffer with a NUL after the
// end. Internal to html/.
#pragma once

#include "QELerrors.h"
#include "QELtypes.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace qelhtml {

// Clears the out arguments; true when one is missing, or the input is
// missing with a non-zero length.
inline bool BadArguments(const char* in, u32 length, char** out, u32* outLength)
{
    if (out)
        *out = nullptr;
    if (outLength)
        *outLength = 0;
    return out == nullptr || outLength == nullptr || (in == nullptr && length != 0);
}

// Runs `fill` on an empty string and hands the result over; -11999 when
// memory runs out (nothing is handed over then).
template <class F>
QELError BuildOutput(char** out, u32* outLength, F&& fill) noexcept
{
    try {
        std::string text;
        if (QELError error = fill(text))
            return error;
        if (text.size() >= std::numeric_limits<u32>::max())
            return kQELError_OutOfMemory;
        char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
        if (buffer == nullptr)
            return kQELError_OutOfMemory;
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        *out = buffer;
        *outLength = static_cast<u32>(text.size());
        return 0;
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
}

} // namespace qelhtml
