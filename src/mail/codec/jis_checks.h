// Checks on converted Japanese text. ISO-2022-JP and Shift_JIS are written
// through converters for their JIS X 0213 supersets; these functions bring
// the output back to plain ISO-2022-JP designations and find characters a
// plain reader would mistake for others.
#pragma once

#include "QELtypes.h"

#include <cstddef>

// Rewrites the JIS X 0213 plane 1 designations ESC $ ( O and ESC $ ( Q to
// the JIS X 0208 one, ESC $ B, in place; returns the new length.
size_t QELMailRewriteJISOutput(u8* text, size_t length);

// False when ISO-2022-JP text holds a JIS X 0213 character outside JIS
// X 0208 (row 8 from cell 33 through row 12, rows 14 and 15), switches to
// JIS X 0213 plane 2 or to JIS X 0201 katakana (ESC ( I, half-width
// katakana): a plain ISO-2022-JP reader cannot show any of them.
bool QELMailIsPlainISO2022JP(const u8* text, size_t length);

// False when Shift_JIS text holds a byte that is no Shift_JIS character, a
// broken double-byte pair, a lead byte of JIS X 0213's extension area
// (0xF0 and above) or a pair in the same refused JIS rows as above.
bool QELMailIsPlainShiftJIS(const u8* text, size_t length);

// True when the JIS position (94 x row + cell, both from 1) lies in a
// refused range.
bool QELMailIsRefusedJISIndex(int index);
