// Duplicating and appending to standard-allocator buffers. The appended
// texts and buffers belong to the caller (free them with free()); the
// functions replace them as they grow. Every function returns a QELError:
// -12000 for a null required argument, -11999 without memory.
#pragma once

#include "QELtypes.h"

// A copy of len bytes (a 1-byte block for len 0), or null without memory or
// for a null p with a non-zero length.
void* buffdup(const void* p, u32 len);

// *s becomes a copy of add when null, else the concatenation (the old text
// is released). Without memory the old text is released too and *s is null.
QELError strappend(char** s, const char* add);
QELError strappendformatted(char** s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends n raw bytes and a NUL; on failure the text is left as it was.
QELError strappendmem(char** s, const void* data, u32 n);

// Appends n bytes to a counted buffer and keeps a NUL behind the data (not
// counted in *len). A null *buf starts from length 0. On failure the buffer
// is released, *buf is null and *len 0.
QELError memappend(u8** buf, u32* len, const void* data, u32 n);
QELError memappendstr(u8** buf, u32* len, const char* s);
QELError memappendformatted(u8** buf, u32* len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Moves the bytes from `at` to the end into a new NUL-terminated *tail and
// cuts *buf to `at` bytes, terminated there when at lies inside the data.
// -12000 when at is beyond *len, -11999 without memory (nothing changed).
QELError QELMailSplitBuffer(u8* buf, u32* len, u32 at, u8** tail, u32* tailLen);
