// Texts of the POSIX-style engine's result codes.
#include "core/buffers/pattern_match.h"

#include "QELsdk.h"

#include <cstdio>
#include <cstring>

namespace {

struct ErrorText {
    QELError code;
    const char* text;
};

constexpr ErrorText kRegExErrorTexts[] = {
    {kQELError_MatchNotFound, "regexec() failed to match"},
    {-12550, "invalid regular expression"},
    {-12549, "invalid collating element"},
    {-12548, "invalid character class"},
    {-12547, "trailing backslash (\\)"},
    {-12546, "invalid backreference number"},
    {-12545, "brackets ([ ]) not balanced"},
    {-12544, "parentheses not balanced"},
    {-12543, "braces not balanced"},
    {-12542, "invalid repetition count(s)"},
    {-12541, "invalid character range"},
    {-12540, "repetition-operator operand invalid"},
    {-12539, "empty (sub)expression"},
};

} // namespace

QELError QELRegExGetErrorString(QELError code, u32 size, char* buffer)
{
    if (!buffer || size == 0)
        return kQELError_BadParameters;
    const bool ours = code == kQELError_MatchNotFound || (code >= -12550 && code <= -12501);
    if (!ours)
        return QELGetErrorString(code, size, buffer);
    char numbered[32];
    const char* text = nullptr;
    for (const ErrorText& row : kRegExErrorTexts) {
        if (row.code == code)
            text = row.text;
    }
    if (!text) {
        std::snprintf(numbered, sizeof numbered, "QELError #%ld", static_cast<long>(code));
        text = numbered;
    }
    const size_t length = std::strlen(text);
    if (length >= size) {
        std::memcpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
        return kQELError_BufferTooSmall;
    }
    std::memcpy(buffer, text, length + 1);
    return kQELError_NoErr;
}
