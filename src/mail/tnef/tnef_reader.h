// Reading TNEF data (winmail.dat) into what it carries: the attachments
// with their names and data, and the RTF bodies, in stream order. No mail
// tree and no crypto: the extraction builds parts from the list only after
// the whole stream was read. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <span>
#include <string>
#include <vector>

inline constexpr u32 kQELMailTNEFSignature = 0x223E9F78;
// The name an RTF body is emitted under.
inline constexpr const char* kQELMailTNEFRTFBodyName = "QELexch.rtf";

struct QELMailTNEFItem {
    std::string name;             // as stored, cut at its first NUL; never empty
    std::span<const u8> stored;   // an attachment's data, inside the stream
    std::vector<u8> body;         // a decoded RTF body
    bool isBody = false;

    std::span<const u8> Data() const { return isBody ? std::span<const u8>(body) : stored; }
};

// True when `stream` is long enough for the signature and the key and
// starts with the signature.
bool QELMailIsTNEFStream(std::span<const u8> stream);

// Reads every attribute of a TNEF stream and lists what it carries: an
// attachment with a name and a data attribute (an empty one counts), and
// every compressed RTF body of a property block. The attachment items refer
// into `stream`. -11976 for a stream that is not TNEF, an attribute or
// property block that overruns its data, stray bytes after the last
// attribute or a bad RTF value; -11999 when memory runs out or an RTF value
// claims more than the size limit. On failure `items` is empty.
QELError QELMailReadTNEF(std::span<const u8> stream, std::vector<QELMailTNEFItem>& items);
