// Scanning one MAPI property block of TNEF data for the attachment's name
// and the compressed RTF body. Internal to the library.
#pragma once

#include "QELtypes.h"
#include "mail/tnef/tnef_reader.h"

#include <span>
#include <string>
#include <vector>

inline constexpr u32 kQELMailMAPIAttachLongFileName = 0x3707001E;
inline constexpr u32 kQELMailMAPIDisplayName = 0x3001001E;
inline constexpr u32 kQELMailMAPIRTFCompressed = 0x10090102;

// Walks the properties of `block` in order. A compressed RTF body is decoded
// and appended to `items` under kQELMailTNEFRTFBodyName. When `name` is
// given, the first long-file-name or display-name property that is not
// empty (cut at its first NUL) replaces it and ends the scan. -11976 when
// the block is shorter than its count or a property's head or value does not
// fit in what remains, and the errors of the RTF decoder.
QELError QELMailScanMAPIProperties(std::span<const u8> block, std::vector<QELMailTNEFItem>& items,
                                   std::string* name);
