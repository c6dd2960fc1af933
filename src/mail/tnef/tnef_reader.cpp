// The TNEF attribute walk: attachments are collected between their
// rendering attributes and emitted when complete, property blocks are
// handed to the MAPI scan.
#include "mail/tnef/tnef_reader.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/text/byte_order.h"
#include "mail/tnef/mapi_properties.h"

#include <algorithm>
#include <new>
#include <optional>

namespace {

constexpr u32 kStreamHeadLength = 6;     // signature and key
constexpr u32 kAttributeHeadLength = 9;  // level, id, length
constexpr u32 kChecksumLength = 2;

constexpr u32 kAttachRenderData = 0x00069002;  // starts the next attachment
constexpr u32 kAttachTitle = 0x00018010;
constexpr u32 kAttachData = 0x0006800F;
constexpr u32 kMessageProperties = 0x00069003;
constexpr u32 kAttachProperties = 0x00069005;

// The attachment being collected.
struct PendingAttachment {
    std::string name;
    std::optional<std::span<const u8>> data;

    // Lists it when it has both a name and a data attribute, and starts over.
    void Emit(std::vector<QELMailTNEFItem>& items)
    {
        if (!name.empty() && data) {
            QELMailTNEFItem item;
            item.name = std::move(name);
            item.stored = *data;
            items.push_back(std::move(item));
        }
        *this = PendingAttachment();
    }
};

QELError sHandleAttribute(u32 id, std::span<const u8> data, PendingAttachment& pending,
                          std::vector<QELMailTNEFItem>& items)
{
    switch (id) {
    case kAttachRenderData:
        pending.Emit(items);
        return 0;
    case kAttachTitle:
        if (pending.name.empty())
            pending.name.assign(data.begin(), std::find(data.begin(), data.end(), u8{0}));
        return 0;
    case kAttachData:
        pending.data = data;
        return 0;
    case kMessageProperties:
        return QELMailScanMAPIProperties(data, items, nullptr);
    case kAttachProperties:
        return QELMailScanMAPIProperties(data, items, &pending.name);
    default:
        return 0;
    }
}

QELError sReadAttributes(std::span<const u8> stream, std::vector<QELMailTNEFItem>& items)
{
    PendingAttachment pending;
    u64 position = kStreamHeadLength;
    while (position < stream.size()) {
        const u64 left = stream.size() - position;
        if (left < kAttributeHeadLength)
            return QELProxyLogResult(kQELError_CorruptData, "TNEF attribute head");
        const u8* head = &stream[position];
        const u32 id = QELStorageToUInt32(head + 1);
        const u64 length = QELStorageToUInt32(head + 5);
        if (length + kChecksumLength > left - kAttributeHeadLength)
            return QELProxyLogResult(kQELError_CorruptData, "TNEF attribute length");
        if (QELError error = sHandleAttribute(id, stream.subspan(position + kAttributeHeadLength, length), pending,
                                              items))
            return error;
        position += kAttributeHeadLength + length + kChecksumLength;
    }
    pending.Emit(items);
    return 0;
}

} // namespace

bool QELMailIsTNEFStream(std::span<const u8> stream)
{
    return stream.size() >= kStreamHeadLength && QELStorageToUInt32(stream.data()) == kQELMailTNEFSignature;
}

QELError QELMailReadTNEF(std::span<const u8> stream, std::vector<QELMailTNEFItem>& items)
{
    items.clear();
    if (!QELMailIsTNEFStream(stream))
        return QELProxyLogResult(kQELError_CorruptData, "TNEF signature");
    QELError error = 0;
    try {
        error = sReadAttributes(stream, items);
    } catch (const std::bad_alloc&) {
        error = QELProxyLogResult(kQELError_OutOfMemory, "TNEF memory");
    }
    if (error)
        items.clear();
    return error;
}
