// String and buffer utilities of the proxy core: null-safe C string
// comparisons, and (through the headers below) comparison, search,
// duplication, appending, number conversion and byte statistics over
// counted buffers. Protocol and MIME text arrives as (pointer, length)
// ranges that are never assumed to be NUL-terminated.
//
// Including this header brings in the whole family.
#pragma once

#include "QELtypes.h"
#include "core/text/buffer_append.h"
#include "core/text/buffer_compare.h"
#include "core/text/buffer_scan.h"

// Null-safe wrappers of the C string comparisons: true only when both
// strings exist and compare equal.
bool StrEqual(const char* a, const char* b);
bool StrCaseEqual(const char* a, const char* b);
bool StrNEqual(const char* a, const char* b, u32 n);
bool StrNCaseEqual(const char* a, const char* b, u32 n);

// A standard-allocator copy of s, or null for a null s or without memory.
char* StrDup(const char* s);
