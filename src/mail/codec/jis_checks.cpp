#include "mail/codec/jis_checks.h"

#include <cstring>

namespace {

struct JISRange {
    int first;
    int last;
};

// Rows and cells that JIS X 0213 filled but JIS X 0208 left empty.
constexpr JISRange sISO2022JP3MojibakeRanges[] = {
    {785, 1222},  // row 8 from cell 33 through row 12
    {1317, 1504}, // rows 14 and 15
};

constexpr u8 kEsc = 0x1B;

inline bool sMatches(const u8* text, size_t length, size_t at, const char* seq, size_t seqLength)
{
    return length - at >= seqLength && std::memcmp(text + at, seq, seqLength) == 0;
}

} // namespace

bool QELMailIsRefusedJISIndex(int index)
{
    for (const JISRange& range : sISO2022JP3MojibakeRanges)
        if (index >= range.first && index <= range.last)
            return true;
    return false;
}

size_t QELMailRewriteJISOutput(u8* text, size_t length)
{
    size_t w = 0;
    size_t r = 0;
    while (r < length) {
        if (text[r] == kEsc &&
            (sMatches(text, length, r, "\x1b$(O", 4) || sMatches(text, length, r, "\x1b$(Q", 4))) {
            std::memcpy(text + w, "\x1b$B", 3);
            w += 3;
            r += 4;
        } else {
            text[w++] = text[r++];
        }
    }
    return w;
}

bool QELMailIsPlainISO2022JP(const u8* text, size_t length)
{
    bool twoByte = false;
    size_t i = 0;
    while (i < length) {
        if (text[i] == kEsc) {
            if (sMatches(text, length, i, "\x1b$B", 3)) {
                twoByte = true;
                i += 3;
                continue;
            }
            // JIS X 0213 plane 2 has no place in plain ISO-2022-JP; a reader
            // would show its characters as JIS X 0208 ones or as garbage.
            if (sMatches(text, length, i, "\x1b$(P", 4))
                return false;
            // RFC 1468 has no half-width katakana; glibc's ISO-2022-JP-3
            // writes them under ESC ( I all the same.
            if (sMatches(text, length, i, "\x1b(I", 3))
                return false;
            twoByte = false;
            ++i;
            continue;
        }
        if (twoByte && i + 1 < length) {
            if (QELMailIsRefusedJISIndex(94 * text[i] + text[i + 1] - 3040))
                return false;
            i += 2;
            continue;
        }
        ++i;
    }
    return true;
}

bool QELMailIsPlainShiftJIS(const u8* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        const u8 lead = text[i];
        if (lead < 0x80 || (lead >= 0xA1 && lead <= 0xDF)) {
            ++i; // ASCII or half-width katakana
            continue;
        }
        if (lead == 0x80 || lead == 0xA0 || lead >= 0xF0 || i + 1 >= length)
            return false;
        const u8 trail = text[i + 1];
        if (trail < 0x40 || trail > 0xFC || trail == 0x7F)
            return false;
        // The Shift_JIS rule: two rows share a lead byte, the trail byte
        // picks the row and the cell.
        int row = (lead <= 0x9F ? lead - 0x81 : lead - 0xC1) * 2 + 1;
        int cell;
        if (trail >= 0x9F) {
            ++row;
            cell = trail - 0x9E;
        } else {
            cell = trail - (trail >= 0x80 ? 0x40 : 0x3F);
        }
        const int j1 = row + 0x20;
        const int j2 = cell + 0x20;
        if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E)
            return false;
        if (QELMailIsRefusedJISIndex(94 * row + cell))
            return false;
        i += 2;
    }
    return true;
}
