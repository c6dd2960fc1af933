// What content the debug journal may keep. Dumps of messages and vectors
// always write lengths and structure; the bytes themselves only while the
// global log level is "debug and data" (the host asked for data in its logs
// for every context), and never for content that was decrypted: for that the
// journal keeps "<N bytes withheld>" in place of the bytes.
#pragma once

#include <string>

#include "QELtypes.h"

// True while the global log level is "debug and data".
bool QELDBG_MayKeepContent();

// The text kept in place of `length` withheld bytes.
std::string QELDBG_WithheldText(u32 length);

// The bytes themselves when `show` is set, else the withheld text, as a
// bytes value of `node`; returns `node`.
u64 QELDBG_SetContentBytes(u64 node, const void* bytes, u32 length, bool show);
// The same as a note (a text without label).
u64 QELDBG_SetContentNote(u64 node, const void* bytes, u32 length, bool show);

// A "buff" node under `parent` with the integer "len" (the real length) and
// the bytes, or the withheld text when `show` is not set; returns it.
u64 QELDBG_AddContentBuffer(u64 parent, const void* bytes, u32 length, bool show);
