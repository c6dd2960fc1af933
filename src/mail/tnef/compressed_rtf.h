// Compressed RTF bodies of TNEF data: the LZFu and MELA forms of a
// PR_RTF_COMPRESSED value, decoded to the RTF text. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <span>
#include <vector>

// The 207 bytes the LZFu window starts with; writing starts behind them.
inline constexpr char kQELMailRTFDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman "
    "\\fswiss \\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New "
    "RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
inline constexpr u32 kQELMailRTFDictionaryLength = sizeof kQELMailRTFDictionary - 1;
static_assert(kQELMailRTFDictionaryLength == 207);

inline constexpr u32 kQELMailRTFMagicCompressed = 0x75465A4C;    // "LZFu"
inline constexpr u32 kQELMailRTFMagicUncompressed = 0x414C454D;  // "MELA"
// Largest raw size a value may claim.
inline constexpr u32 kQELMailRTFMaxRawSize = 0x20000000;

// Decodes one compressed RTF value (its 16-byte header and data) into
// `rtf`. -11976 for a short or inconsistent value, an unknown magic, or LZFu
// data that ends before its raw size; -11999 for a raw size above
// kQELMailRTFMaxRawSize or when memory runs out. The CRC is not checked.
QELError QELMailDecodeCompressedRTF(std::span<const u8> value, std::vector<u8>& rtf);
