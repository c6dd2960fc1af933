// The line ends of a message a host hands in. The mail library reads CR LF
// only; a message read from a Unix file ends its lines with LF alone, and
// one pasted together from several sources may mix both.
#pragma once

#include <span>

#include "QELproxy.h"

enum class QELProxyMailLineEnds {
    kCRLF,   // no bare CR and no bare LF: the library reads it as it is
    kBareLF, // at least one LF and no CR at all
    kMixed,  // any other bare CR or bare LF
};

QELProxyMailLineEnds QELProxyMailLineEndsOf(std::span<const u8> message);

// A new buffer (free()) with every bare CR and bare LF made CR LF, and its
// length; null without memory or when it would pass 4 GiB.
u8* QELProxyMailCopyWithCRLF(std::span<const u8> message, u32* length);

// Appends the vector's bytes to `output` as one owned segment in which every
// CR LF has become LF. -11999 without memory (nothing is appended).
QELError QELProxyMailAppendWithLF(QELIOVec* output, const QELIOVec& source);
