// The dispatch of rendezvous proposals by capability in both directions,
// direct-IM proposals, and the row-25 proposals whose addresses the host is
// told and which are pointed at the local host.
#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_peer_session.h"
#include "im/oscar/oscar_port_fixup.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_records.h"
#include "im/oscar/oscar_rendezvous.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr u32 kNoRow = ~0u;

// One proposal: its TLV 5, request type, cookie and the other party.
struct Proposal {
    QELProxyContext* context;
    QELProxyOSCARCmd* command;
    const QELProxyOSCARTlv* tlv5;
    u16 requestType;
    const u8* cookie;
    std::string_view partyAsSent; // the peer's or the sender's name as on the wire
    const char* party;            // normalized
};

bool sOption(const QELProxyContext* context, u32 flag)
{
    return (QELProxyOSCARPart(const_cast<QELProxyContext*>(context))->optionFlags & flag) != 0;
}

// The first of the rows whose identifier the proposal carries.
template <size_t N>
u32 sRowOf(const QELProxyOSCARTlv* tlv5, const u32 (&rows)[N])
{
    for (u32 row : rows) {
        if (std::memcmp(tlv5->value + 10, sOSCARCaps[row].identifier, 16) == 0)
            return row;
    }
    return kNoRow;
}

// The inner chain, when it and the TLVs used are sound; false passes the
// proposal on unchanged (`err` set only when memory ran out).
bool sReadInner(Proposal& p, OSCARInnerChain& inner, QELError& err)
{
    const QELError loaded = qelOSCARLoadRendezvousChain(p.context, p.command, p.tlv5, &inner.tlvs);
    err = loaded == kQELError_OutOfMemory ? loaded : kQELError_NoErr;
    return loaded == kQELError_NoErr && qelOSCARRendezvousTlvsSound(inner.tlvs);
}

QELError sAppend(QELProxyODC2Data* record)
{
    const QELError err = sInsertODC2Data(record);
    if (err != kQELError_NoErr)
        qelFreeODC2Data(record);
    return err;
}

QELError sNotice13(Proposal& p)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(p.context);
    qelOSCARSessionNotice(p.context, kOSCARStream_FLAP, kOSCARNotice_SentUnprotected,
                          oscar->im.ownScreenName, p.party, 0);
    return kQELError_NoErr;
}

// A cancel removes the pending record; a failure of the chain's mutex ends
// the connection, a context without a record has none to remove.
QELError sCancel(Proposal& p, QELProxyDirection direction)
{
    const QELError removed = sRemoveODC2DataByCookie(p.context, p.cookie);
    qelOSCARRaiseDirectConnect(p.context, kQELProxyEvent_IMDirectConnectCancel, direction,
                               p.cookie, 0, 0);
    return removed == kQELError_LockFailed ? removed : kQELError_NoErr;
}

QELError sClientDirectIMProposal(Proposal& p)
{
    OSCARInnerChain inner;
    QELError unreadable = kQELError_NoErr;
    if (!sReadInner(p, inner, unreadable))
        return unreadable;
    const std::string_view notice = qelOSCARDirectIMNotice();
    OSCARExchangeOutcome outcome;
    if (const QELError err = sDoKeyExchange(p.context, p.command, p.party,
                                            reinterpret_cast<const u8*>(notice.data()),
                                            static_cast<u32>(notice.size()), 0, 0, false, &outcome))
        return err;
    if (outcome.state != kQELProxyIMState_Established || outcome.withheld)
        return sNotice13(p); // the connection that follows is not protected
    qelProxyIMLog(p.context, 4, kOSCARLog_ClientDirectIMProposed, p.party);
    u32 address = 0;
    u16 port = 0;
    if (qelOSCARFindTlv(inner.tlvs, 0x10) == nullptr) {
        if (const QELError err = sFixupODC2PortAndIP(p.context, p.cookie, inner.tlvs, &address, &port))
            return err;
    }
    QELProxyODC2Data* record = nullptr;
    if (const QELError err =
            qelOSCARNewDirectIMRecord(p.context, p.cookie, p.partyAsSent, address, port, &record))
        return err;
    record->startedProtected = 1;
    return sAppend(record);
}

// A cancel or an accept: the same from either side but for the log code
// and the direction byte.
QELError sCancelOrAccept(Proposal& p, QELProxyDirection direction, u32 cancelLog, u32 acceptLog)
{
    if (p.requestType == kOSCARRendezvous_Cancel) {
        qelProxyIMLog(p.context, 4, cancelLog, p.party);
        return sCancel(p, direction);
    }
    if (p.requestType == kOSCARRendezvous_Accept) {
        qelProxyIMLog(p.context, 4, acceptLog, p.party);
        qelOSCARRaiseDirectConnect(p.context, kQELProxyEvent_IMDirectConnectAccept, direction,
                                   p.cookie, 0, 0);
    }
    return kQELError_NoErr;
}

// The peer's proposal is recorded without address and port: its client
// connects to the peer through the host, which finds it by the cookie.
QELError sPeerDirectIMProposal(Proposal& p)
{
    OSCARInnerChain inner;
    QELError unreadable = kQELError_NoErr;
    if (!sReadInner(p, inner, unreadable))
        return unreadable;
    QELProxyODC2Data* record = nullptr;
    if (const QELError err =
            qelOSCARNewDirectIMRecord(p.context, p.cookie, p.partyAsSent, 0, 0, &record))
        return err;
    record->startedProtected =
        qelOSCARPeerProtected(QELProxyOSCARPart(p.context)->im.buddyList, p.party) ? 1 : 0;
    if (const QELError err = sAppend(record))
        return err;
    qelProxyIMLog(p.context, 4, kOSCARLog_PeerDirectIMProposed, p.party);
    qelOSCARRaiseDirectConnect(p.context, kQELProxyEvent_IMDirectConnectPort,
                               kQELProxyDirection_FromServer, p.cookie, 0, 0);
    return kQELError_NoErr;
}

QELError sDirectIM(Proposal& p, bool fromPeer)
{
    if (p.requestType == kOSCARRendezvous_Propose)
        return fromPeer ? sPeerDirectIMProposal(p) : sClientDirectIMProposal(p);
    if (fromPeer)
        return sCancelOrAccept(p, kQELProxyDirection_FromServer, kOSCARLog_PeerDirectIMCancelled,
                               kOSCARLog_PeerDirectIMAccepted);
    return sCancelOrAccept(p, kQELProxyDirection_FromClient, kOSCARLog_ClientDirectIMCancelled,
                           kOSCARLog_ClientDirectIMAccepted);
}

void sPut32(QELProxyOSCARTlv* tlv, u32 value)
{
    if (tlv != nullptr)
        QELUInt32ToEndian(value, 0, tlv->value);
}

void sPut16(QELProxyOSCARTlv* tlv, u16 value)
{
    if (tlv != nullptr)
        QELUInt16ToEndian(value, 0, tlv->value);
}

// Row 25 from either side: the connection keeps the side's address and
// port; the peer's proposal is pointed at the local host.
QELError sRow25(Proposal& p, bool fromPeer)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(p.context);
    OSCARInnerChain inner;
    QELError unreadable = kQELError_NoErr;
    if (!sReadInner(p, inner, unreadable))
        return unreadable;
    QELProxyOSCARTlv* number = qelOSCARFindTlv(inner.tlvs, 0x0A);
    if (number == nullptr)
        return kQELError_NoErr;
    {
        OSCARBuddyLookup lookup(oscar->im.buddyList, p.party);
        const QELProxyIMBuddy* buddy = lookup.get();
        if (buddy == nullptr || buddy->peerVersionMajor == 0 || buddy->peerVersionMinor < 2)
            return kQELError_NoErr;
    }
    const u16 request = QELEndianToUInt16(0, number->value);
    if (request == 1) {
        oscar->peerRendezvousAddress = oscar->clientRendezvousAddress = 0;
        oscar->peerRendezvousPort = oscar->clientRendezvousPort = 0;
        return kQELError_NoErr;
    }
    if (request != 2 && request != 3)
        return kQELError_NoErr;
    QELProxyOSCARTlv* address = qelOSCARFindTlv(inner.tlvs, 3);
    QELProxyOSCARTlv* port = qelOSCARFindTlv(inner.tlvs, 5);
    u32& sideAddress = fromPeer ? oscar->peerRendezvousAddress : oscar->clientRendezvousAddress;
    u16& sidePort = fromPeer ? oscar->peerRendezvousPort : oscar->clientRendezvousPort;
    if (address != nullptr)
        sideAddress = QELEndianToUInt32(0, address->value);
    if (port != nullptr)
        sidePort = QELEndianToUInt16(0, port->value);
    if (request == 3) {
        QELProxyEvent event{};
        event.type = kQELProxyEvent_IMRendezvous;
        event.context = p.context;
        event.data.imRendezvous.peerAddress = oscar->peerRendezvousAddress;
        event.data.imRendezvous.peerPort = oscar->peerRendezvousPort;
        event.data.imRendezvous.clientAddress = oscar->clientRendezvousAddress;
        event.data.imRendezvous.clientPort = oscar->clientRendezvousPort;
        QELProxyLibCallEventHandler(p.context, p.context->handler, p.context->userValue, &event);
    }
    if (fromPeer) {
        // The client connects to the host, which reaches the peer.
        sPut16(port, kOSCARLocalRendezvousPort);
        sPut32(address, kOSCARLoopbackAddress);
        sPut32(qelOSCARFindTlv(inner.tlvs, 2), kOSCARLoopbackAddress);
        sPut32(qelOSCARFindTlv(inner.tlvs, 4), kOSCARLoopbackAddress);
        sPut32(qelOSCARFindTlv(inner.tlvs, 0x16), ~kOSCARLoopbackAddress);
        sPut16(qelOSCARFindTlv(inner.tlvs, 0x17), static_cast<u16>(~kOSCARLocalRendezvousPort));
    }
    return kQELError_NoErr;
}

QELError sLogged(Proposal& p, u32 category, u32 code)
{
    qelProxyIMLog(p.context, category, code, p.party);
    return kQELError_NoErr;
}

Proposal sProposal(QELProxyContext* context, QELProxyOSCARCmd* command,
                   const QELProxyOSCARTlv* tlv5, std::string_view asSent, const char* party)
{
    return {context,  command, tlv5, QELEndianToUInt16(0, tlv5->value), tlv5->value + 2,
            asSent, party};
}

} // namespace

QELError sHandleClientRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                                 const QELProxyOSCARTlv* tlv5, std::string_view peerAsSent,
                                 const char* peer)
{
    if (tlv5 == nullptr || tlv5->length < kOSCARRendezvousHeader || peer == nullptr)
        return kQELError_NoErr;
    if (peer[0] == '\0')
        return kQELError_BadParameters;
    static constexpr u32 kOrder[] = {kOSCARCapRow_DirectIM, kOSCARCapRow_Logged,
                                     kOSCARCapRow_FileTransfer, kOSCARCapRow_Passed,
                                     kOSCARCapRow_OtherEncryption, kOSCARCapRow_SecureIM,
                                     kOSCARCapRow_Reported};
    Proposal p = sProposal(context, command, tlv5, peerAsSent, peer);
    const bool direct = sOption(context, kOSCAROption_DirectConnections);
    switch (sRowOf(tlv5, kOrder)) {
    case kOSCARCapRow_DirectIM: return direct ? sDirectIM(p, false) : kQELError_NoErr;
    case kOSCARCapRow_Logged: return sLogged(p, 2, kOSCARLog_ClientLoggedCapability);
    case kOSCARCapRow_FileTransfer:
        return direct ? sHandleOutgoingFile(context, command, peerAsSent, p.cookie, p.requestType)
                      : kQELError_NoErr;
    case kOSCARCapRow_OtherEncryption: return sLogged(p, 8, kOSCARLog_ClientOtherEncryption);
    case kOSCARCapRow_SecureIM: return sLogged(p, 8, kOSCARLog_ClientSecureIM);
    case kOSCARCapRow_Reported: return sRow25(p, false);
    default: return kQELError_NoErr;
    }
}

QELError sHandlePeerRendezvous(QELProxyContext* context, QELProxyOSCARCmd* command,
                               const QELProxyOSCARTlv* tlv5, std::string_view senderAsSent,
                               const char* sender)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (tlv5 == nullptr || tlv5->length < kOSCARRendezvousHeader || sender == nullptr ||
        sender[0] == '\0' || !sOption(context, kOSCAROption_Protection))
        return kQELError_NoErr;
    static constexpr u32 kOrder[] = {kOSCARCapRow_DirectIM,     kOSCARCapRow_FileTransfer,
                                     kOSCARCapRow_Passed,       kOSCARCapRow_BuddyIcon,
                                     kOSCARCapRow_OtherEncryption, kOSCARCapRow_SecureIM,
                                     kOSCARCapRow_Reported};
    Proposal p = sProposal(context, command, tlv5, senderAsSent, sender);
    const bool direct = sOption(context, kOSCAROption_DirectConnections);
    const bool keys = oscar->keysUsable != 0;
    switch (sRowOf(tlv5, kOrder)) {
    case kOSCARCapRow_DirectIM:
        if (!direct || !keys || !qelBuddyInList(oscar->im.buddyList, sender))
            return kQELError_NoErr;
        return sDirectIM(p, true);
    case kOSCARCapRow_FileTransfer:
        if (!direct || !keys || p.requestType != kOSCARRendezvous_Propose ||
            !qelBuddyInList(oscar->im.buddyList, sender))
            return kQELError_NoErr;
        return sHandlePeerFileProposal(context, command, tlv5, senderAsSent, sender);
    case kOSCARCapRow_BuddyIcon:
        // Option 0x080, the listed sender and the request type are its own.
        return sHandleIconRendezvous(context, command, tlv5, sender);
    case kOSCARCapRow_OtherEncryption: return sLogged(p, 8, kOSCARLog_PeerOtherEncryption);
    case kOSCARCapRow_SecureIM: return sLogged(p, 8, kOSCARLog_PeerSecureIM);
    case kOSCARCapRow_Reported:
        if (!keys || !qelBuddyInList(oscar->im.buddyList, sender))
            return kQELError_NoErr;
        return sRow25(p, true);
    default: return kQELError_NoErr;
    }
}
