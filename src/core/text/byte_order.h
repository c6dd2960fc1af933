// Reading and writing integers in a chosen byte order, for wire formats.
// The flag `little` is non-zero for little-endian, 0 for big-endian
// (network order); "storage" order is little-endian.
#pragma once

#include "QELtypes.h"

u16 QELEndianToUInt16(int little, const u8* p);
u32 QELEndianToUInt32(int little, const u8* p);
u64 QELEndianToUInt64(int little, const u8* p);
void QELUInt16ToEndian(u16 v, int little, u8* out);
void QELUInt32ToEndian(u32 v, int little, u8* out);
void QELUInt64ToEndian(u64 v, int little, u8* out);

u16 QELStorageToUInt16(const u8* p);
u32 QELStorageToUInt32(const u8* p);
u64 QELStorageToUInt64(const u8* p);
void QELUInt16ToStorage(u16 v, u8* out);
void QELUInt32ToStorage(u32 v, u8* out);
void QELUInt64ToStorage(u64 v, u8* out);
