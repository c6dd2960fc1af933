// Presence notices of the user's buddies: a buddy that announces the own
// capability is listed (it speaks IMSP), one that stops announcing it or
// signs off is dropped, and icon hashes are shown in substitute form.
#include <cstring>
#include <string>

#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/buddy/key_text.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

// The own capability's version bytes from the last identifier that carries
// it; log 22 for a peer just listed or one whose version changed (the
// server repeats a buddy's presence whenever either side updates its own).
void sRecordPeerVersion(QELProxyContext* context, const char* normalized, const std::string& received,
                        const QELProxyOSCARTlv* caps, bool listedBefore)
{
    int major = 0;
    int minor = 0;
    bool changed = false;
    {
        OSCARBuddyLookup lookup(QELProxyOSCARPart(context)->im.buddyList, normalized);
        QELProxyIMBuddy* buddy = lookup.get();
        for (u32 at = 0; at + 16 <= caps->length; at += 16) {
            if (!qelOSCARIsOwnIdentifier(caps->value + at))
                continue;
            major = caps->value[at + 14];
            minor = caps->value[at + 15];
        }
        if (buddy != nullptr) {
            changed = buddy->peerVersionMajor != major || buddy->peerVersionMinor != minor;
            buddy->peerVersionMajor = static_cast<u8>(major);
            buddy->peerVersionMinor = static_cast<u8>(minor);
        }
    }
    if (!listedBefore || changed)
        qelProxyIMLog(context, 8, 22, received.c_str(), major, minor);
}

// A buddy without the own capability: another session of the user is told
// "2"; a listed peer is dropped, and the user told when a protected session
// with it ends that way.
QELError sCapabilityLost(QELProxyContext* context, const char* normalized, const std::string& received)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (oscar->kind == kOSCARKind_BOS && oscar->im.ownScreenName[0] != '\0' && oscar->sessionCount >= 2) {
        OSCARNormalizedName own;
        own.text = sNormalizeAIMNick(context, oscar->im.ownScreenName, sizeof oscar->im.ownScreenName);
        if (own.text == nullptr)
            return kQELError_OutOfMemory;
        if (std::strcmp(own.text, normalized) == 0)
            return sSendSystemMessageTwo(context);
    }
    bool listed = false;
    bool established = false;
    {
        OSCARBuddyLookup lookup(oscar->im.buddyList, normalized);
        listed = lookup.get() != nullptr;
        established = listed && lookup.get()->state == kQELProxyIMState_Established;
    }
    if (!listed)
        return kQELError_NoErr;
    if (established)
        qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_ProtectionEnded,
                              oscar->im.ownScreenName, received.c_str(), 0);
    return sRemoveBuddyFromList(context, received.c_str());
}

QELError sBuddyArrived(QELProxyContext* context, QELProxyOSCARCmd* command, u32 data,
                       const std::string& received, const char* normalized)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u32 end = qelOSCARPayloadEnd(command);
    const u32 counted = data + 1 + static_cast<u32>(received.size());
    if (end - counted < 4)
        return kQELError_NoErr;
    const u16 count = QELEndianToUInt16(0, command->bytes->bytes + counted + 2);
    const u32 payload = command->flap->payloadLength;
    const u32 budget = payload > received.size() + 15 ? payload - static_cast<u32>(received.size()) - 15 : 0;
    // A chain that does not fit is passed on untouched.
    if (qelOSCARLoadTlvsCounted(context, command, counted + 4, budget, count) != kQELError_NoErr)
        return kQELError_NoErr;
    QELError result = kQELError_NoErr;
    if (const QELProxyOSCARTlv* caps = qelOSCARFindTlv(command->tlvs, 0x0D)) {
        u32 mask = 0;
        sGetCapabilities(caps, &mask);
        if (mask & qelOSCARCapFlag(kOSCARCapRow_Own)) {
            const bool listedBefore = qelBuddyInList(oscar->im.buddyList, normalized);
            result = qelAddBuddyToList(oscar->im.buddyList, normalized, nullptr,
                                       qelProxyOSCARFreeAIMUserInfo);
            if (result != kQELError_NoErr)
                return result;
            sRecordPeerVersion(context, normalized, received, caps, listedBefore);
        } else {
            result = sCapabilityLost(context, normalized, received);
            if (result != kQELError_NoErr)
                return result;
        }
    }
    if (QELProxyOSCARTlv* extended = qelOSCARFindTlv(command->tlvs, 0x1D);
        extended != nullptr && (oscar->optionFlags & kOSCAROption_BuddyIcons))
        result = qelOSCARSubstituteIconHashes(context, normalized, extended);
    return result;
}

} // namespace

QELError sRemoveBuddyFromList(QELProxyContext* context, const char* name)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    OSCARNormalizedName normalized;
    normalized.text = sNormalizeAIMNick(context, name, 0xFFFF);
    if (normalized.text == nullptr)
        return kQELError_OutOfMemory;
    bool listed = false;
    bool withKey = false;
    char keyText[128] = {};
    {
        OSCARBuddyLookup lookup(oscar->im.buddyList, normalized.text);
        if (QELProxyIMBuddy* buddy = lookup.get()) {
            listed = true;
            withKey = buddy->peerKeyDB != nullptr;
            if (withKey)
                qelKeyIDText(qelFirstKeyOfKeyDB(buddy->peerKeyDB), keyText);
        }
    }
    if (!listed)
        return kQELError_NoErr;
    if (withKey)
        qelProxyIMLog(context, 4, 20, name, keyText);
    else
        qelProxyIMLog(context, 8, 21, name);
    return qelRemoveBuddyFromList(oscar->im.buddyList, normalized.text);
}

QELError sParseBuddyListService(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u16 subtype = command->snac->subtype;
    if (command->direction != kQELProxyDirection_FromServer || command->flap == nullptr ||
        (subtype != 0x000B && subtype != 0x000C))
        return kQELError_NoErr;
    const u8* bytes = command->bytes->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    const u32 data = qelOSCARSnacDataOffset(command);
    if (data >= end)
        return kQELError_BadParameters;
    const u32 nameLength = bytes[data];
    if (nameLength >= command->flap->payloadLength || end - data - 1 < nameLength)
        return kQELError_BadParameters;
    const std::string received(reinterpret_cast<const char*>(bytes + data + 1), nameLength);
    OSCARNormalizedName normalized;
    normalized.text = sNormalizeAIMNick(context, received.c_str(), nameLength);
    if (normalized.text == nullptr)
        return kQELError_OutOfMemory;
    if (QELProxyOSCARPart(context)->im.buddyList == nullptr || normalized.text[0] == '\0')
        return kQELError_NoErr;
    if (subtype == 0x000C)
        return sRemoveBuddyFromList(context, received.c_str());
    return sBuddyArrived(context, command, data, received, normalized.text);
}
