// QELIOVec: an ordered list of byte segments, each either a reference to
// bytes someone else owns or an owned buffer. Messages are assembled and
// rewritten as vectors so that unchanged parts are never copied; segments
// that touch in memory are merged on insertion and when flattening.
#pragma once

#include "QELproxy.h"  // the records, the ownership kinds, QELNewIOVec, QELFreeIOVec, QELIOVecClaimData

#include <cstdarg>

// Both arrays belong to the functions below, which size them for amortised
// growth: build and extend vectors only through them. A zero-filled record
// is an empty vector.
void QELFreeIOVecMem(void* data, i32 kind);
// Releases every segment by its kind, both arrays and the reserve, and zeroes
// the vector; the record itself stays.
void QELFreeIOVecData(QELIOVec* v);

// Insertion at a segment index (clamped to the count). An owned segment
// passes to the vector on success and stays the caller's on failure; an
// empty one is released at once (its item's data then becomes null).
QELError QELIOVecInsertDataItem(QELIOVec* v, u32 index, QELIOVecItem* item, i32 kind);
QELError QELIOVecAppendDataItem(QELIOVec* v, QELIOVecItem* item, i32 kind);
QELError QELIOVecInsertData(QELIOVec* v, u32 index, const void* data, u32 length, i32 kind);
QELError QELIOVecAppendData(QELIOVec* v, const void* data, u32 length, i32 kind);
// With copy set an owned copy is inserted, otherwise a reference.
QELError QELIOVecInsertDataCopy(QELIOVec* v, u32 index, const void* data, u32 length, u8 copy);
QELError QELIOVecAppendDataCopy(QELIOVec* v, const void* data, u32 length, u8 copy);
// printf-style text inserted as an owned segment.
QELError QELIOVecInsertFormattedData(QELIOVec* v, u32 index, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QELError QELIOVecInsertFormattedDatav(QELIOVec* v, u32 index, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
QELError QELIOVecAppendFormattedData(QELIOVec* v, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
QELError QELIOVecAppendFormattedDatav(QELIOVec* v, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Moves every segment of source (and its reserve) into destination; source
// is left empty but not freed.
QELError QELIOVecInsertIOVec(QELIOVec* destination, u32 index, QELIOVec* source);
QELError QELIOVecAppendIOVec(QELIOVec* destination, QELIOVec* source);
// Source keeps its segments: with copy set its bytes go in as one owned
// segment, otherwise its segments go in as references.
QELError QELIOVecInsertIOVecCopy(QELIOVec* destination, u32 index, const QELIOVec* source,
                                 u8 copy);
QELError QELIOVecAppendIOVecCopy(QELIOVec* destination, const QELIOVec* source, u8 copy);

// Empties the vector, keeping its owned buffers alive in its reserve.
QELError QELIOVecReserveAndClear(QELIOVec* v);
// Clears source that way and hands its buffers to destination's reserve.
QELError QELIOVecAddIOVecToReserve(QELIOVec* destination, QELIOVec* source);

// Reading.
u32 QELIOVecCountBytes(const QELIOVec* v);
void QELIOVecNormalizeOffset(const QELIOVec* v, u32 item, u32 offset, u32* itemOut,
                             u32* offsetOut);
bool QELIOVecFindBuffer(const QELIOVec* v, u32 item, u32 offset, const u8* needle, u32 length,
                        u32* itemOut, u32* offsetOut);
bool QELIOVecStartsWith(const QELIOVec* v, u32 offset, const u8* bytes, u32 length);
bool QELIOVecEndsWith(const QELIOVec* v, const u8* bytes, u32 length);

// One new buffer (standard allocator, at least 1 byte) holding all the
// vector's bytes; null without memory or when they pass 4 GiB.
u8* QELIOVecCopyBytes(const QELIOVec* v, u32* length);

// Flattening and hand-over.
QELError QELIOVecAllocBuffers(QELIOVec* v);
// Makes the vector one segment and returns it; the vector still owns it.
QELError QELIOVecPeekData(QELIOVec* v, const u8** data, u32* length);
// Flattens and hands segment 0 with its kind to the caller, who then
// releases it by that kind; with reset set the vector becomes empty.
QELError QELIOVecEmitBuffer(QELIOVec* v, u8 reset, const u8** data, u32* length, i32* kind);
// QELIOVecClaimData (QELproxy.h) flattens and hands the bytes over as a
// buffer to release with free().
