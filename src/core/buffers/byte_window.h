// QELProxyData: the growable byte window a connection reads into. Bytes are
// added behind the data, consumed from the front with a cursor, and the data
// slide, compact and grow within a maximum size. A window belongs to one
// connection thread and has no lock.
//
// The buffer's size is the window's logical size: the room offered and the
// limits follow it. The storage behind it may be larger: it at least
// doubles when it must grow, so growing the window step by step costs time
// linear in its size, and a resize within it moves nothing.
//
// In wipe mode every byte the window gives up is zeroed before it is given
// up: consumed and deleted bytes, bytes cut off the end, the place data
// moved away from, old storage after growing or shrinking (allocate, copy,
// zero, free: no realloc) and the whole buffer when the window is freed.
// Outside the data the storage then holds only zeros.
#pragma once

#include "QELtypes.h"

struct QELProxyData {
    u8* buffer;          // owned, standard allocator
    u64 bufferSize;      // logical size: bytes usable behind buffer
    u64 maxBufferSize;   // limit for an adjusting resize
    u64 dataOffset;      // data start inside the buffer
    u64 dataLength;
    u64 cursor;          // consumer's position, relative to the data start
    u64 growthStep;      // managed by the reader
    u8 wipe;             // wipe mode (QELProxyDataSetWipe)
    u64 capacity;        // bytes allocated, at least bufferSize
};

// -11999 when either allocation fails (*out is then null).
QELError QELProxyNewData(u64 size, u64 maximum, QELProxyData** out);
void QELProxyFreeData(QELProxyData* window);
// Turns wipe mode on or off; turning it on zeroes the buffer outside the data.
void QELProxyDataSetWipe(QELProxyData* window, u8 on);

// Resizes the buffer; with adjust set a size above the maximum or below the
// data length is brought within them instead of refused (-11998).
QELError QELProxyDataSetBufferSize(QELProxyData* window, u64 size, u8 adjust);
// Sets the data length after bytes were written behind the data.
QELError QELProxyDataSetSize(QELProxyData* window, u64 length);
// Sets the maximum and re-places the data within it.
QELError QELProxyDataSetMaxBufferSize(QELProxyData* window, u64 maximum);
// Where the next bytes may be written and how many; compacts a full tail.
QELError QELProxyDataWriteBuffer(QELProxyData* window, u8** position, u32* room);

// Searches; offsets are relative to the data start, -1 when not found.
i64 QELProxyDataFindBufferOffset(const QELProxyData* window, i64 start, const u8* needle,
                                 i64 length);
i64 QELProxyDataFindLastBufferOffset(const QELProxyData* window, i64 start, const u8* needle,
                                     u32 length);
u64 QELProxyDataCountMatches(const QELProxyData* window, i64 start, const u8* needle,
                             i64 length);

// Removes count bytes at offset of the data, keeping the cursor on the same byte.
void QELProxyDataDeleteFromOffset(QELProxyData* window, u64 offset, u64 count);
// Drops the bytes before the cursor without moving any.
void QELProxyDataDeleteToCursor(QELProxyData* window);
