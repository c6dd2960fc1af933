// The MAPI property block scan: value sizes per type as TNEF writes them
// (fixed values filled to 4 bytes, counted and multi-valued values, named
// properties), every length checked against what remains in 64 bits.
#include "mail/tnef/mapi_properties.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/byte_order.h"
#include "mail/tnef/compressed_rtf.h"

#include <algorithm>
#include <new>

namespace {

constexpr u32 kMultiValued = 0x1000;
constexpr u32 kFirstNamedId = 0x8000;
constexpr u32 kGUIDLength = 16;

// Reads forward through a block; every read checks what remains.
class BlockCursor {
public:
    explicit BlockCursor(std::span<const u8> data) : fData(data) {}
    u64 Left() const { return fData.size() - fPosition; }
    bool ReadU32(u32& value)
    {
        if (Left() < 4)
            return false;
        value = QELStorageToUInt32(&fData[fPosition]);
        fPosition += 4;
        return true;
    }
    bool Skip(u64 length)
    {
        if (length > Left())
            return false;
        fPosition += length;
        return true;
    }
    // `length` bytes and their fill to a multiple of 4.
    bool TakeFilled(u64 length, std::span<const u8>& bytes)
    {
        const u64 filled = (length + 3) & ~u64{3};
        if (filled > Left())
            return false;
        bytes = fData.subspan(fPosition, length);
        fPosition += filled;
        return true;
    }

private:
    std::span<const u8> fData;
    size_t fPosition = 0;
};

// Bytes of one fixed-size value, fill included; 0 for a type without value
// (0, 1 and every type the table does not know).
u32 sFixedValueSize(u32 type)
{
    switch (type) {
    case 0x02: case 0x03: case 0x04: case 0x0A: case 0x0B:
        return 4;
    case 0x05: case 0x06: case 0x07: case 0x14: case 0x40:
        return 8;
    case 0x48:
        return 16;
    default:
        return 0;
    }
}

// Types whose values are a byte length, the bytes and fill.
bool sIsCountedType(u32 type)
{
    return type == 0x1E || type == 0x1F || type == 0x0D || type == 0x102;
}

// A named property's GUID and its numeric id or name, before the value.
bool sSkipPropertyName(BlockCursor& cursor)
{
    u32 kind = 0;
    if (!cursor.Skip(kGUIDLength) || !cursor.ReadU32(kind))
        return false;
    u32 idOrLength = 0;
    if (!cursor.ReadU32(idOrLength))
        return false;
    if (kind == 0)
        return true;
    std::span<const u8> name;
    return kind == 1 && cursor.TakeFilled(idOrLength, name);
}

// Reads the value of a property of `type`; `first` gets the first value of
// a counted type. False when it does not fit.
bool sReadValue(BlockCursor& cursor, u32 type, std::span<const u8>& first, bool& hasFirst)
{
    hasFirst = false;
    const u32 base = type & ~kMultiValued;
    const bool counted = sIsCountedType(base);
    const u32 fixedSize = sFixedValueSize(base);
    if (!counted && fixedSize == 0)
        return true;  // no value
    if (!counted && (type & kMultiValued) == 0)
        return cursor.Skip(fixedSize);
    u32 count = 0;
    if (!cursor.ReadU32(count))
        return false;
    // Every value takes at least 4 bytes: a larger count cannot fit.
    if (count > cursor.Left() / 4)
        return false;
    if (!counted)
        return cursor.Skip(u64{count} * fixedSize);
    for (u32 i = 0; i < count; ++i) {
        u32 length = 0;
        std::span<const u8> bytes;
        if (!cursor.ReadU32(length) || !cursor.TakeFilled(length, bytes))
            return false;
        if (i == 0) {
            first = bytes;
            hasFirst = true;
        }
    }
    return true;
}

std::string sNameFrom(std::span<const u8> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), u8{0});
    return std::string(bytes.begin(), end);
}

QELError sAppendRTFBody(std::span<const u8> value, std::vector<QELMailTNEFItem>& items)
{
    QELMailTNEFItem item;
    if (QELError error = QELMailDecodeCompressedRTF(value, item.body))
        return error;
    item.name = kQELMailTNEFRTFBodyName;
    item.isBody = true;
    items.push_back(std::move(item));
    return 0;
}

} // namespace

namespace {

QELError sScanProperties(std::span<const u8> block, std::vector<QELMailTNEFItem>& items, std::string* name)
{
    BlockCursor cursor(block);
    u32 count = 0;
    if (!cursor.ReadU32(count))
        return QELProxyLogResult(kQELError_CorruptData, "MAPI properties count");
    for (u32 i = 0; i < count; ++i) {
        u32 tag = 0;
        if (!cursor.ReadU32(tag) || ((tag >> 16) >= kFirstNamedId && !sSkipPropertyName(cursor)))
            return QELProxyLogResult(kQELError_CorruptData, "MAPI property head");
        std::span<const u8> value;
        bool hasValue = false;
        if (!sReadValue(cursor, tag & 0xFFFF, value, hasValue))
            return QELProxyLogResult(kQELError_CorruptData, "MAPI property value");
        if (!hasValue)
            continue;
        if (tag == kQELMailMAPIRTFCompressed) {
            if (QELError error = sAppendRTFBody(value, items))
                return error;
        } else if (name && (tag == kQELMailMAPIAttachLongFileName || tag == kQELMailMAPIDisplayName)) {
            std::string found = sNameFrom(value);
            if (!found.empty()) {
                *name = std::move(found);
                return 0;
            }
        }
    }
    return 0;
}

} // namespace

QELError QELMailScanMAPIProperties(std::span<const u8> block, std::vector<QELMailTNEFItem>& items,
                                   std::string* name)
{
    try {
        return sScanProperties(block, items, name);
    } catch (const std::bad_alloc&) {
        return QELProxyLogResult(kQELError_OutOfMemory, "MAPI properties memory");
    }
}
