#include "core/text/byte_order.h"

namespace {

template <typename T>
T sRead(int little, const u8* p)
{
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
        const unsigned index = little ? sizeof(T) - 1 - i : i;
        v = static_cast<T>((v << 8) | p[index]);
    }
    return v;
}

template <typename T>
void sWrite(T v, int little, u8* out)
{
    for (unsigned i = 0; i < sizeof(T); ++i) {
        const unsigned index = little ? i : sizeof(T) - 1 - i;
        out[index] = static_cast<u8>(v & 0xFF);
        v = static_cast<T>(v >> 8);
    }
}

} // namespace

u16 QELEndianToUInt16(int little, const u8* p) { return sRead<u16>(little, p); }
u32 QELEndianToUInt32(int little, const u8* p) { return sRead<u32>(little, p); }
u64 QELEndianToUInt64(int little, const u8* p) { return sRead<u64>(little, p); }
void QELUInt16ToEndian(u16 v, int little, u8* out) { sWrite(v, little, out); }
void QELUInt32ToEndian(u32 v, int little, u8* out) { sWrite(v, little, out); }
void QELUInt64ToEndian(u64 v, int little, u8* out) { sWrite(v, little, out); }

u16 QELStorageToUInt16(const u8* p) { return sRead<u16>(1, p); }
u32 QELStorageToUInt32(const u8* p) { return sRead<u32>(1, p); }
u64 QELStorageToUInt64(const u8* p) { return sRead<u64>(1, p); }
void QELUInt16ToStorage(u16 v, u8* out) { sWrite(v, 1, out); }
void QELUInt32ToStorage(u32 v, u8* out) { sWrite(v, 1, out); }
void QELUInt64ToStorage(u64 v, u8* out) { sWrite(v, 1, out); }
