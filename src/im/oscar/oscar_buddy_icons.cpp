// Buddy icons of listed peers: the client is shown a random substitute for
// each real icon hash, the server only ever sees the real one, and every
// icon that arrives is offered to the host, which may hand back another.
#include <cstring>
#include <string>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr u32 kHashLength = 16;

// The host's answer to the icon event. A block other than the one offered is
// the host's and is freed here whatever becomes of it.
struct HostIcon {
    QELError answer = kQELError_NoErr;
    u8* icon = nullptr; // the host's block, or none
    u32 length = 0;
    ~HostIcon() { QELFreeData(icon); }
};

void sOfferIcon(QELProxyContext* context, const char* normalizedName, u8* icon, u32 length,
                HostIcon& out)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMBuddyIcon;
    event.context = context;
    event.data.imBuddyIcon.iconLength = length;
    event.data.imBuddyIcon.icon = icon;
    const OSCARIconPeerNameLend lend(&event, normalizedName);
    out.answer = QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    if (event.data.imBuddyIcon.icon != icon && event.data.imBuddyIcon.icon != nullptr) {
        out.icon = event.data.imBuddyIcon.icon;
        out.length = event.data.imBuddyIcon.iconLength;
    }
}

// The icon at [iconAt, iconAt + oldLength) of the command replaced by the
// host's; false (nothing changed) when a length field would leave 16 bits.
bool sReplaceIcon(QELProxyContext* context, QELProxyOSCARCmd* command, u32 iconAt, u32 oldLength,
                  const HostIcon& replacement, std::initializer_list<u32> lengthFields, QELError& err)
{
    return qelOSCARReplaceSpan(context, command, iconAt, oldLength, replacement.icon,
                               replacement.length, lengthFields, err);
}

// Requests from the client: the real hash goes to the server.
QELError sIconRequest(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyIMBuddyList* list = QELProxyOSCARPart(context)->im.buddyList;
    u8* bytes = command->bytes->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    u32 at = qelOSCARSnacDataOffset(command);
    while (at < end) {
        const u32 nameLength = bytes[at];
        if (nameLength == 0 || nameLength == 255 || end - at - 1 < nameLength)
            break;
        const u32 name = at + 1;
        at = name + nameLength;
        if (end - at < 5)
            break;
        const u32 hashLength = bytes[at + 4];
        at += 5;
        if (hashLength > kHashLength || end - at < hashLength)
            break;
        OSCARNormalizedName normalized;
        normalized.text = sNormalizeAIMNick(context, reinterpret_cast<const char*>(bytes + name), nameLength);
        if (normalized.text == nullptr)
            return kQELError_OutOfMemory;
        if (normalized.text[0] == '\0')
            break;
        {
            OSCARBuddyLookup lookup(list, normalized.text);
            if (lookup.get() != nullptr && lookup.get()->userValue != nullptr)
                std::memcpy(bytes + at, static_cast<AIMUserInfo*>(lookup.get()->userValue)->realHash,
                            hashLength);
        }
        at += hashLength;
    }
    return kQELError_NoErr;
}

// A reply from the server: its icon is offered to the host, and the reply,
// replaced or not, reaches the client under the substitute hash.
QELError sIconReply(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyIMBuddyList* list = QELProxyOSCARPart(context)->im.buddyList;
    const u8* bytes = command->bytes->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    const u32 data = qelOSCARSnacDataOffset(command);
    if (data >= end)
        return kQELError_NoErr;
    const u32 nameLength = bytes[data];
    if (nameLength == 0 || nameLength >= command->flap->payloadLength || end - data - 1 < nameLength)
        return kQELError_NoErr;
    OSCARNormalizedName normalized;
    normalized.text = sNormalizeAIMNick(context, reinterpret_cast<const char*>(bytes + data + 1), nameLength);
    if (normalized.text == nullptr)
        return kQELError_OutOfMemory;
    if (!qelBuddyInList(list, normalized.text))
        return kQELError_NoErr;
    // u16 1, u8 1, u8 16, the hash, the icon length, the icon: all inside.
    const u32 hashAt = data + 1 + nameLength + 4;
    if (end - data - 1 - nameLength < 4 + kHashLength + 2 ||
        QELEndianToUInt16(0, bytes + hashAt - 4) != 1 || bytes[hashAt - 2] != 1 ||
        bytes[hashAt - 1] != kHashLength)
        return kQELError_NoErr;
    const u32 lengthAt = hashAt + kHashLength;
    const u32 iconAt = lengthAt + 2;
    const u32 iconLength = QELEndianToUInt16(0, bytes + lengthAt);
    if (iconLength > end - iconAt)
        return kQELError_NoErr;
    HostIcon host;
    sOfferIcon(context, normalized.text, command->bytes->bytes + iconAt, iconLength, host);
    if (host.answer != kQELError_NoErr)
        return host.answer;
    // The client asked under the substitute hash and never learns the real
    // one, whether or not the icon is replaced.
    {
        OSCARBuddyLookup lookup(list, normalized.text);
        if (lookup.get() != nullptr && lookup.get()->userValue != nullptr)
            std::memcpy(command->bytes->bytes + hashAt,
                        static_cast<AIMUserInfo*>(lookup.get()->userValue)->substituteHash, kHashLength);
    }
    // A replacement that would not fit the 16-bit lengths leaves the reply as it is.
    if (host.icon == nullptr || host.length == 0 || host.length > 0xFFFF ||
        u32{command->flap->payloadLength} - iconLength + host.length > 0xFFFF)
        return kQELError_NoErr;
    // The icon length field holds the new length before the copy, so it is
    // not one of the fields grown by the difference.
    QELUInt16ToEndian(static_cast<u16>(host.length), 0, command->bytes->bytes + lengthAt);
    QELError err = kQELError_NoErr;
    sReplaceIcon(context, command, iconAt, iconLength, host, {4}, err);
    return err;
}

} // namespace

QELError qelOSCARSubstituteIconHashes(QELProxyContext* context, const char* normalizedName,
                                      QELProxyOSCARTlv* tlv)
{
    QELProxyIMBuddyList* list = QELProxyOSCARPart(context)->im.buddyList;
    OSCARBuddyLookup lookup(list, normalizedName);
    QELProxyIMBuddy* buddy = lookup.get();
    if (buddy == nullptr || tlv == nullptr)
        return kQELError_NoErr;
    u32 at = 0;
    while (at <= tlv->length && tlv->length - at >= 4) {
        u8* item = tlv->value + at;
        const u16 type = QELEndianToUInt16(0, item);
        const u8 flags = item[2];
        const u8 length = item[3];
        at += 4;
        if (tlv->length - at < length)
            break;
        if (type == 1 && flags == 1 && length == kHashLength) {
            if (buddy->userValue == nullptr) {
                buddy->userValue = QELNewData(QELPeekContextMemoryMgr(list->sdkContext), sizeof(AIMUserInfo));
                if (buddy->userValue == nullptr)
                    return kQELError_OutOfMemory;
                if (buddy->freeUserValue == nullptr)
                    buddy->freeUserValue = qelProxyOSCARFreeAIMUserInfo;
            }
            auto* info = static_cast<AIMUserInfo*>(buddy->userValue);
            std::memcpy(info->realHash, item + 4, kHashLength);
            if (const QELError err = QELContextGetRandomBytes(list->sdkContext, info->substituteHash, kHashLength))
                return err;
            std::memcpy(item + 4, info->substituteHash, kHashLength);
        }
        at += length;
    }
    return kQELError_NoErr;
}

QELError sParseServerStoredBuddyIconsService(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (!(QELProxyOSCARPart(context)->optionFlags & kOSCAROption_BuddyIcons) || command->flap == nullptr)
        return kQELError_NoErr;
    if (command->snac->subtype == 0x0004 && command->direction == kQELProxyDirection_FromClient)
        return sIconRequest(context, command);
    if (command->snac->subtype == 0x0005 && command->direction == kQELProxyDirection_FromServer)
        return sIconReply(context, command);
    return kQELError_NoErr;
}

QELError sHandleIconRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                               const QELProxyOSCARTlv* tlv5, const char* sender)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (context == nullptr || command == nullptr || command->bytes == nullptr || tlv5 == nullptr ||
        sender == nullptr || command->streamKind != kOSCARStream_FLAP ||
        !(oscar->optionFlags & kOSCAROption_BuddyIcons) ||
        !(oscar->optionFlags & kOSCAROption_Protection) || tlv5->length <= 26 ||
        QELEndianToUInt16(0, tlv5->value) != 0)
        return kQELError_NoErr;
    QELByteStream* stream = command->bytes;
    const u32 tlv5At = static_cast<u32>(tlv5->value - stream->bytes);
    if (tlv5At < kOSCARFlapHeaderSize + 4 || tlv5At > qelOSCARPayloadEnd(command) ||
        qelOSCARPayloadEnd(command) - tlv5At < tlv5->length)
        return kQELError_NoErr;
    OSCARNormalizedName normalized;
    normalized.text = sNormalizeAIMNick(context, sender, 0xFFFF);
    if (normalized.text == nullptr)
        return kQELError_OutOfMemory;
    if (!qelBuddyInList(oscar->im.buddyList, normalized.text))
        return kQELError_NoErr;
    u32 serviceAt = 0;
    u32 serviceLength = 0;
    const bool service =
        qelOSCARRendezvousServiceData(context, command, tlv5, &serviceAt, &serviceLength);
    // The icon must lie inside the service data: 12 bytes of header first.
    if (!service || serviceLength < 12)
        return kQELError_NoErr;
    const u32 iconLength = QELEndianToUInt32(0, stream->bytes + serviceAt + 4);
    if (iconLength > serviceLength - 12)
        return kQELError_NoErr;
    const u32 iconAt = serviceAt + 12;
    HostIcon host;
    sOfferIcon(context, normalized.text, stream->bytes + iconAt, iconLength, host);
    if (host.answer != kQELError_NoErr)
        return host.answer;
    if (host.icon == nullptr || host.length == 0 || host.length == iconLength) {
        if (host.icon != nullptr && host.length == iconLength && iconLength != 0)
            std::memcpy(stream->bytes + iconAt, host.icon, iconLength);
        return kQELError_NoErr;
    }
    const u32 oldLengthField = QELEndianToUInt32(0, stream->bytes + serviceAt + 4);
    QELUInt32ToEndian(host.length, 0, stream->bytes + serviceAt + 4);
    QELError err = kQELError_NoErr;
    if (!sReplaceIcon(context, command, iconAt, iconLength, host, {4, tlv5At - 2, serviceAt - 2}, err))
        QELUInt32ToEndian(oldLengthField, 0, stream->bytes + serviceAt + 4);
    return err;
}
