// Fuzz target for the presence, profile and buddy-icon handlers: a BOS
// connection with protection on, keys usable, icons on and a list of two
// buddies ("bob" with icon information, "carol" without) gets one SNAC
// built from the input, from the server or the client, or hands an icon
// rendezvous to the icon handler. The input's first byte picks the path,
// the next two the length of the host's replacement icon; the rest is the
// FLAP payload. A rewritten command must keep its FLAP and TLV lengths in
// agreement with its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

namespace {

void sCheck(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

struct Host {
    u32 replacementLength = 0;
};

QELError sHost(QELProxyEvent* event, void* user)
{
    auto* host = static_cast<Host*>(user);
    if (event->type == kQELProxyEvent_IMBuddyIcon && host->replacementLength != 0) {
        // 1 stands for length 0; the largest value for one past 16 bits.
        const u32 length = host->replacementLength == 0xFFFF ? 0x10000 : host->replacementLength - 1;
        auto* icon = static_cast<u8*>(QELNewData(QELProxyPeekMemoryMgr(event->context), length + 1));
        sCheck(icon != nullptr);
        event->data.imBuddyIcon.icon = icon;
        event->data.imBuddyIcon.iconLength = length;
    }
    return 0;
}

// True when the TLVs from `at` fill [at, end) exactly.
bool sTlvsFill(const u8* bytes, size_t at, size_t end)
{
    while (at < end) {
        if (end - at < 4)
            return false;
        const size_t length = QELEndianToUInt16(0, bytes + at + 2);
        if (end - at - 4 < length)
            return false;
        at += 4 + length;
    }
    return at == end;
}

// A rendezvous SNAC (0x0004, 0x0007): cookie, channel, name, warning
// level, count, then TLVs; every length agrees with the bytes, TLV 5's
// inner chain included.
bool sRendezvousConsistent(const QELByteStream* stream)
{
    const u8* b = stream->bytes;
    if (stream->length < 16 + 11 || QELEndianToUInt16(0, b + 4) + 6u != stream->length)
        return false;
    const size_t name = b[16 + 10];
    size_t at = 16 + 11 + name + 4;
    if (at > stream->length || !sTlvsFill(b, at, stream->length))
        return false;
    while (at < stream->length) {
        const size_t length = QELEndianToUInt16(0, b + at + 2);
        if (QELEndianToUInt16(0, b + at) == 5 && (length < 26 || !sTlvsFill(b, at + 4 + 26, at + 4 + length)))
            return false;
        at += 4 + length;
    }
    return true;
}

void sBuddies(QELProxyContext* context)
{
    QELProxyIMBuddyList* list = nullptr;
    sCheck(qelNewBuddyList(&list) == 0);
    sCheck(qelAttachBuddyList(context, list) == 0);
    sCheck(qelReleaseBuddyList(list) == 0);
    void* info = QELNewData(QELPeekContextMemoryMgr(list->sdkContext), sizeof(AIMUserInfo));
    sCheck(info != nullptr);
    std::memset(info, 0x5A, sizeof(AIMUserInfo));
    sCheck(qelAddBuddyToList(list, "bob", info, qelProxyOSCARFreeAIMUserInfo) == 0);
    sCheck(qelAddBuddyToList(list, "carol", nullptr, qelProxyOSCARFreeAIMUserInfo) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QELContext* sdk = [] {
        QELContext* context = nullptr;
        sCheck(QELNewContext(kQELAPIVersion, &context) == 0);
        sCheck(QELProxyLibInit() == 0);
        return context;
    }();
    if (size < 3 || size > 3 + 0xFFFF)
        return 0;
    const u8 path = data[0] % 3;
    Host host;
    host.replacementLength = QELEndianToUInt16(0, data + 1);
    std::string frame("*\x02\x00\x00", 4);
    frame += static_cast<char>((size - 3) >> 8);
    frame += static_cast<char>((size - 3) & 0xFF);
    frame.append(reinterpret_cast<const char*>(data) + 3, size - 3);

    QELProxyContextRef context = nullptr;
    sCheck(QELProxyNewContext(sdk, kQELProxyService_OSCAR, sHost, &host, &context) == 0);
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    oscar->kind = kOSCARKind_BOS;
    oscar->keysUsable = 1;
    oscar->optionFlags = kOSCAROption_Default;
    oscar->sessionCount = 2;
    std::strcpy(oscar->im.ownScreenName, "alice");
    sBuddies(context);

    QELProxyOSCARCmd* command = sNewOscarCmd(context);
    sCheck(command != nullptr);
    command->streamKind = kOSCARStream_FLAP;
    command->direction = path == 1 ? kQELProxyDirection_FromClient : kQELProxyDirection_FromServer;
    command->bytes = sNewByteStream(context, reinterpret_cast<const u8*>(frame.data()),
                                    static_cast<u32>(frame.size()), 0);
    sCheck(command->bytes != nullptr);
    if (sLoadFlap(context, command) == 0 && sLoadSnac(context, command) == 0) {
        if (path == 2) {
            const bool consistent = sRendezvousConsistent(command->bytes);
            const u32 name = command->bytes->length > 26 ? command->bytes->bytes[26] : 0;
            if (qelOSCARLoadTlvs(context, command, 16 + 11 + name + 4, 0xFFFF) == 0) {
                const QELProxyOSCARTlv* tlv5 = qelOSCARFindTlv(command->tlvs, 5);
                const QELError result = sHandleIconRendezvous(context, command, tlv5, "Bob");
                sCheck(result != 0 || !consistent || sRendezvousConsistent(command->bytes));
            }
        } else if (const u16 family = command->snac->family;
                   (family < 1 || family > 4) && family != 0x10) {
            // Only the families of presence, profile, system messages and icons.
        } else if (sParseSNAC(context, command) == 0) {
            const QELByteStream* stream = command->bytes;
            sCheck(QELEndianToUInt16(0, stream->bytes + 4) + 6u == stream->length);
        }
    }
    sFreeOscarCmd(&command);
    QELProxyFreeContext(context);
    return 0;
}
