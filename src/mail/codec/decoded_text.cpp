// Cleaning of decoded header text and of file names taken from it.
#include "mail/codec/decoded_text.h"

#include "QELtypes.h"

namespace {

bool sIsContinuation(u8 c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `p` (of `left` bytes), or 0.
size_t sSequenceLength(const u8* p, size_t left)
{
    const u8 lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    u8 low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong form
        else if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!sIsContinuation(p[i]))
            return 0;
    }
    return length;
}

char sFileNameByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' ? '_' : c;
}

} // namespace

void QELMailCleanDecodedText(std::string& text)
{
    for (char& c : text) {
        if (c == '\0' || c == '\r' || c == '\n')
            c = ' ';
    }
}

void QELMailDropInvalidUTF8(std::string& text)
{
    const auto* bytes = reinterpret_cast<const u8*>(text.data());
    size_t kept = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = sSequenceLength(bytes + i, text.size() - i);
        if (length == 0) {
            ++i;
            continue;
        }
        for (size_t end = i + length; i < end; ++i)
            text[kept++] = text[i];
    }
    text.resize(kept);
}

void QELMailCleanFileName(std::string& name)
{
    for (char& c : name)
        c = sFileNameByte(c);
}

void QELMailCleanFileNameInPlace(char* name)
{
    for (char* p = name; p && *p; ++p)
        *p = sFileNameByte(*p);
}
