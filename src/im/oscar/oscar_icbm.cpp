// The ICBM family (0x0004): message parameters, the client's messages to
// listed peers (protected through the key-exchange driver) and the server's
// deliveries (system messages, IMSP in rendezvous, plain messages with any
// copy of the conversation banner dotted out); other rendezvous go to their
// dispatch.
#include <cstring>

#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_rendezvous.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr char kSystemSender[] = "aolsystemmsg";

bool sProtecting(const QELProxyOSCARContext* oscar)
{
    return (oscar->optionFlags & kOSCAROption_Protection) != 0;
}

// The fields every ICBM 0x0006 and 0x0007 begins with.
struct MessageHead {
    u32 cookieHigh = 0;
    u32 cookieLow = 0;
    u16 channel = 0;
    const char* name = nullptr;
    u32 nameLength = 0;
    u32 after = 0; // offset of the byte after the name
};

// -12000 for a name length not below the FLAP payload length or a name
// whose bytes are not there.
QELError sReadHead(const QELProxyOSCARCmd* command, MessageHead& head)
{
    if (command->flap == nullptr || command->snac == nullptr)
        return kQELError_BadParameters;
    const u8* bytes = command->bytes->bytes;
    const u32 data = qelOSCARSnacDataOffset(command);
    const u32 end = qelOSCARPayloadEnd(command);
    if (data > end || end - data < 11)
        return kQELError_BadParameters;
    head.cookieHigh = QELEndianToUInt32(0, bytes + data);
    head.cookieLow = QELEndianToUInt32(0, bytes + data + 4);
    head.channel = QELEndianToUInt16(0, bytes + data + 8);
    head.nameLength = bytes[data + 10];
    if (head.nameLength >= command->flap->payloadLength || end - data - 11 < head.nameLength)
        return kQELError_BadParameters;
    head.name = reinterpret_cast<const char*>(bytes + data + 11);
    head.after = data + 11 + head.nameLength;
    return kQELError_NoErr;
}

// The head of the command and its name normalized (none without memory).
QELError sReadNormalizedHead(QELProxyContext* context, const QELProxyOSCARCmd* command,
                             MessageHead& head, OSCARNormalizedName& name)
{
    if (const QELError err = sReadHead(command, head))
        return err;
    name.text = sNormalizeAIMNick(context, head.name, head.nameLength);
    return kQELError_NoErr;
}

u32 sBudget(const QELProxyOSCARCmd* command, u32 nameLength, u32 fixed)
{
    const u32 payload = command->flap->payloadLength;
    return payload > nameLength + fixed ? payload - nameLength - fixed : 0;
}

// A plain message delivered from the server: no copy of the banner reaches
// the client; one that carried a copy, or one from a peer with an
// established session, is reported (a forgery needs no session to mislead).
QELError sPlainIncoming(QELProxyContext* context, QELProxyOSCARCmd* command, const char* sender)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    const u8* fragment = nullptr;
    u32 length = 0;
    if (!qelOSCARMessageFragment(qelOSCARFindTlv(command->tlvs, 2), &fragment, &length))
        return kQELError_NoErr;
    if (std::strcmp(sender, kSystemSender) == 0)
        return length < 4 ? kQELError_NoErr
                          : sHandleSystemMessage(context, fragment + 4, length - 4u, command->tlvs);
    // The fragment lies inside the command's bytes, which are forwarded.
    const u32 copies = qelOSCARDotConversationBanners(const_cast<u8*>(fragment), length);
    bool established = false;
    {
        OSCARBuddyLookup lookup(oscar->im.buddyList, sender);
        established = lookup.get() != nullptr &&
                      lookup.get()->state == kQELProxyIMState_Established;
    }
    if (established || copies > 0)
        qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_ReceivedUnprotected,
                              oscar->im.ownScreenName, sender, 0);
    return kQELError_NoErr;
}

// Channel 2: IMSP goes to its handler, every other rendezvous to the
// dispatch by capability.
QELError sRendezvousIncoming(QELProxyContext* context, QELProxyOSCARCmd* command,
                             const MessageHead& head, const char* sender)
{
    const QELProxyOSCARTlv* tlv = qelOSCARRendezvousTlv(command->tlvs);
    if (tlv == nullptr)
        return kQELError_NoErr;
    if (!qelOSCARIsOwnIdentifier(tlv->value + 10))
        return sHandlePeerRendezvous(context, command, tlv, {head.name, head.nameLength}, sender);
    return sHandleIncomingIMSPType2Message(context, command, tlv, sender, tlv->value + 2,
                                           QELEndianToUInt16(0, tlv->value));
}

} // namespace

QELError sHandleSetICBMParams(QELProxyContext*, QELProxyOSCARCmd*)
{
    // Channel, flags and the four limits are not acted on; the command is
    // forwarded as it came.
    return kQELError_NoErr;
}

QELError sHandleIncomingMsgFromServer(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (!sProtecting(oscar))
        return kQELError_NoErr;
    MessageHead head;
    OSCARNormalizedName sender;
    if (const QELError err = sReadNormalizedHead(context, command, head, sender))
        return err;
    if (sender.text == nullptr || sender.text[0] == '\0')
        return kQELError_NoErr;
    // Warning level and the count of user-information TLVs are skipped. A
    // chain the proxy cannot read is the client's to judge.
    const QELError loaded = qelOSCARLoadTlvs(context, command, head.after + 4,
                                             sBudget(command, head.nameLength, 15));
    if (loaded == kQELError_OutOfMemory)
        return loaded;
    if (loaded != kQELError_NoErr)
        return kQELError_NoErr;
    if (head.channel == 1)
        return sPlainIncoming(context, command, sender.text);
    if (head.channel == 2)
        return sRendezvousIncoming(context, command, head, sender.text);
    return kQELError_NoErr;
}

QELError sHandleOutgoingMsgFromClient(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (!sProtecting(oscar) || oscar->keysUsable == 0)
        return kQELError_NoErr;
    MessageHead head;
    OSCARNormalizedName peer;
    if (const QELError err = sReadNormalizedHead(context, command, head, peer))
        return err;
    if (peer.text == nullptr)
        return kQELError_OutOfMemory;
    if (peer.text[0] == '\0' || !qelBuddyInList(oscar->im.buddyList, peer.text))
        return kQELError_NoErr;
    if (const QELError err = qelOSCARLoadTlvs(context, command, head.after,
                                              sBudget(command, head.nameLength, 21)))
        return err;
    if (head.channel == 2) {
        const QELProxyOSCARTlv* tlv5 = qelOSCARRendezvousTlv(command->tlvs);
        return tlv5 == nullptr ? kQELError_NoErr
                               : sHandleClientRendezvous(context, command, tlv5,
                                                         {head.name, head.nameLength}, peer.text);
    }
    const u8* fragment = nullptr;
    u32 length = 0;
    if (head.channel != 1 ||
        !qelOSCARMessageFragment(qelOSCARFindTlv(command->tlvs, 2), &fragment, &length))
        return kQELError_NoErr;
    const bool ack = qelOSCARFindTlv(command->tlvs, 3) != nullptr;
    OSCARExchangeOutcome outcome;
    if (const QELError err = sDoKeyExchange(context, command, peer.text, fragment, length,
                                            head.cookieHigh, head.cookieLow, ack, &outcome))
        return err;
    if (outcome.state == kQELProxyIMState_Established && !outcome.withheld)
        return 2;
    if (outcome.withheld) {
        qelProxyIMLog(context, 2, kOSCARLog_MessageWithheld, static_cast<unsigned>(length),
                      peer.text);
        qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_WithheldKeyRefused,
                              oscar->im.ownScreenName, peer.text, 0);
        return 2;
    }
    qelOSCARSessionNotice(context, kOSCARStream_FLAP, kOSCARNotice_SentUnprotected,
                          oscar->im.ownScreenName, peer.text, 0);
    return kQELError_NoErr;
}

QELError sParseICBMService(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    const u32 data = qelOSCARSnacDataOffset(command);
    const u32 end = qelOSCARPayloadEnd(command);
    switch (command->snac->subtype) {
    case 0x0001:
        // An error: its code is read and the command forwarded.
        return kQELError_NoErr;
    case 0x0002:
    case 0x0005:
        if (data <= end && end - data >= 16)
            return sHandleSetICBMParams(context, command);
        return kQELError_NoErr;
    case 0x0006:
        if (command->direction != kQELProxyDirection_FromClient)
            return kQELError_NoErr;
        return sHandleOutgoingMsgFromClient(context, command);
    case 0x0007:
        if (command->direction != kQELProxyDirection_FromServer)
            return kQELError_NoErr;
        return sHandleIncomingMsgFromServer(context, command);
    default: return kQELError_NoErr;
    }
}
