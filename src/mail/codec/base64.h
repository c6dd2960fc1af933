// Base64 (RFC 2045) for bodies, encoded header words, login data and the
// message-integrity header.
//
// Every call returns newly allocated output (malloc) that the caller frees,
// or a QELError: -12000 for missing arguments, -11999 when memory is short
// (or the result would not fit a u32 length), -11976 for truncated input.
// Out arguments are cleared on failure (except the partial decoder's).
#pragma once

#include "QELtypes.h"

// Encodes `length` bytes. With `lineBreaks`, a CRLF follows every 76
// characters (also the last ones when they fill a line). The text is
// NUL-terminated; its length counts every character, CRLFs included.
QELError QELMailBase64Encode(const u8* bytes, u32 length, u8 lineBreaks, char** text,
                             u32* textLength);

// Strict decoding: white space anywhere is skipped, other characters are
// not validated (a byte outside the alphabet counts as 0xFF), a '=' in the
// third or fourth place ends the data. A truncated last group gives -11976
// and no output. The bytes are followed by a NUL the length does not count.
QELError QELMailBase64Decode(const char* text, u32 length, u8** bytes, u32* bytesLength);

// Like QELMailBase64Decode, but a truncated last group delivers the bytes
// decoded so far together with -11976.
QELError QELMailBase64DecodePartial(const char* text, u32 length, u8** bytes,
                                    u32* bytesLength);
