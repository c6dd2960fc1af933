// Messages of the system sender about the user's other sessions: signed in
// elsewhere suspends protection (the other session may not run the
// product), the other sessions gone resumes it.
#include <cstring>
#include <string_view>

#include "core/text/buffer_scan.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr std::string_view kSignedInElsewhere = "Your screen name (";
constexpr std::string_view kSignedInPhrases[] = {") has signed in from another location.",
                                                 ") is now signed into"};
constexpr std::string_view kSignedOnFrom = "You are currently signed-on from";
constexpr std::string_view kOthersSignedOff = "Your other AIM sessions have been signed-off.";

bool sContains(const u8* text, u32 length, std::string_view needle)
{
    return sMemNMem(text, length, reinterpret_cast<const u8*>(needle.data()),
                    static_cast<u32>(needle.size())) != nullptr;
}

// The `index`-th (0-based) of the counted strings in TLV 0x11 as a number;
// false when a count runs past the value or the string is missing.
bool sCountedNumber(const QELProxyOSCARTlv* tlv, u32 index, u32& number)
{
    if (tlv == nullptr)
        return false;
    u32 at = 0;
    for (u32 i = 0;; ++i) {
        if (at > tlv->length || tlv->length - at < 2)
            return false;
        const u32 length = QELEndianToUInt16(0, tlv->value + at);
        at += 2;
        if (tlv->length - at < length)
            return false;
        if (i == index) {
            number = static_cast<u32>(bufftoul(tlv->value + at, length, nullptr, 10));
            return true;
        }
        at += length;
    }
}

// Back to protection for the user: 2 (consumed), or 0 when a send failed so
// that the client still sees what happened.
QELError sResume(QELProxyContext* context)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const QELError sent = qelOSCARSwitchPresence(context, true);
    qelProxyIMLog(context, 4, 37, oscar->im.ownScreenName);
    qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_Resumed, oscar->im.ownScreenName,
                          nullptr, oscar->sessionCount);
    return sent == kQELError_NoErr ? 2 : kQELError_NoErr;
}

} // namespace

QELError sHandleSystemMessage(QELProxyContext* context, const u8* text, u32 length,
                              QELProxyOSCARTlv* tlvs)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const QELProxyOSCARTlv* counts = qelOSCARFindTlv(tlvs, 0x11);
    if (sContains(text, length, kSignedInElsewhere)) {
        for (std::string_view phrase : kSignedInPhrases) {
            if (sContains(text, length, phrase)) {
                qelProxyIMLog(context, 4, 36, oscar->im.ownScreenName);
                break;
            }
        }
        u32 count = 0;
        if (sCountedNumber(counts, 1, count))
            oscar->sessionCount = count;
        qelOSCARSwitchPresence(context, false);
        QELError result = kQELError_NoErr;
        if (oscar->im.buddyList != nullptr)
            result = qelClearBuddyList(oscar->im.buddyList);
        qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_Suspended,
                              oscar->im.ownScreenName, nullptr, oscar->sessionCount);
        return result;
    }
    if (oscar->keysUsable == 0 && sContains(text, length, kSignedOnFrom)) {
        u32 count = 0;
        const bool read = sCountedNumber(counts, 0, count);
        if (read)
            oscar->sessionCount = count;
        // Other sessions remain, or no count: the message stays the proxy's.
        return read && count == 1 ? sResume(context) : 2;
    }
    if (oscar->keysUsable == 0 && sContains(text, length, kOthersSignedOff)) {
        oscar->sessionCount = 1;
        return sResume(context);
    }
    return kQELError_NoErr;
}
