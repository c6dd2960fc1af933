// Size padding of BODYSTRUCTURE texts and message sizes: a client is told
// sizes large enough for any decrypted text part, so that it never cuts a
// part it reads by its announced size.
#pragma once

#include <cstddef>

#include "QELproxy.h"

// A padded copy of a whole BODYSTRUCTURE text, malloc'd (freed by the caller
// with free), not NUL-terminated. Only text parts without a "name" parameter
// change; their size s becomes 3 * s + 4096. -12000 for bad arguments,
// -11444 for a text the strict grammar refuses, -11999 without memory; on
// failure *out is null and *outLength 0.
QELError QELProxyPadBodystructure(const unsigned char* text, size_t length, unsigned char** out,
                                  size_t* outLength);

// 3 * size + 4096, or 0xFFFFFFFE when that does not fit below 0xFFFFFFFF.
unsigned long QELProxyPadRFC822Size(unsigned long size);
