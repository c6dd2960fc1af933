// ASCII character classes of the message grammar. Never the process locale:
// a byte of 0x80 or above is in none of these classes.
#pragma once

#include "QELtypes.h"

namespace qelmime {

constexpr bool IsAlpha(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(u8 c) { return IsAlpha(c) || IsDigit(c); }
constexpr bool IsHexDigit(u8 c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr bool IsVChar(u8 c) { return c >= 33 && c <= 126; }
constexpr bool IsWSP(u8 c) { return c == ' ' || c == '\t'; }
// isspace in the C locale.
constexpr bool IsSpace(u8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsNoWSCtl(u8 c)
{
    return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31) || c == 127;
}
constexpr bool IsAText(u8 c)
{
    if (IsAlnum(c))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '/': case '=': case '?': case '^': case '_': case '`': case '{':
    case '|': case '}': case '~':
        return true;
    default:
        return false;
    }
}
constexpr bool IsFText(u8 c) { return IsVChar(c) && c != ':'; }
constexpr bool IsCText(u8 c) { return IsNoWSCtl(c) || (IsVChar(c) && c != '(' && c != ')' && c != '\\'); }
constexpr bool IsQText(u8 c) { return IsNoWSCtl(c) || (IsVChar(c) && c != '"' && c != '\\'); }
constexpr bool IsDText(u8 c) { return IsNoWSCtl(c) || (c >= 33 && c <= 90) || (c >= 94 && c <= 126); }
// MIME token characters: VCHAR without tspecials.
constexpr bool IsTokenChar(u8 c)
{
    if (!IsVChar(c))
        return false;
    switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '[': case ']': case '?': case '=':
        return false;
    default:
        return true;
    }
}
constexpr bool IsURIMark(u8 c)
{
    switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(':
    case ')': case ':': case '@': case '&': case '=': case '+': case '$': case ',':
    case ';': case '/': case '?':
        return true;
    default:
        return false;
    }
}
constexpr u8 HexValue(u8 c)
{
    return IsDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
}

} // namespace qelmime
