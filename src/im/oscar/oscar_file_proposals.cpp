// File-transfer proposals: the client's is recorded for its later
// connection, given the host's port and its invitation protected; the
// peer's is recorded and a protected invitation restored for the client.
#include <cstring>

#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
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

constexpr u32 kFileChunk = 0x20000;
// The text of a protected invitation is followed by a zero byte and the
// file's size before protection.
constexpr u32 kInvitationTrailer = 5;

QELError sAppend(QELProxyOFT2Data* record)
{
    const QELError err = sInsertOFT2Data(record);
    if (err != kQELError_NoErr)
        qelFreeOFT2Data(record);
    return err;
}

// `protectedNow`: the session with the peer protects as the proposal passes.
QELError sRecord(QELProxyContext* context, const u8* cookie, std::string_view peer,
                 const QELProxyOSCARTlv* info, u32 address, u16 port, bool proxied,
                 bool protectedNow)
{
    QELProxyOFT2Data* record = nullptr;
    if (const QELError err =
            qelOSCARNewFileRecord(context, cookie, peer, info, address, port, proxied, &record))
        return err;
    record->startedProtected = protectedNow ? 1 : 0;
    return sAppend(record);
}

void sNotice(QELProxyContext* context, u32 code, const char* peer)
{
    qelOSCARSessionNotice(context, kOSCARStream_FLAP, code,
                          QELProxyOSCARPart(context)->im.ownScreenName, peer, 0);
}

// The invitation's plaintext when it is a protected one in a live session.
// A plain invitation (not a Data message) is left alone; a protected one
// outside an established session is reported, and answered with a Reset
// when this side holds no session, so the peer re-keys.
QELError sOpenInvitation(QELProxyContext* context, const char* sender,
                         const QELProxyOSCARTlv* invitation, OSCARSdkBlock& plain, bool& opened)
{
    opened = false;
    if (invitation->length == 0 || invitation->value[0] != kIMSPMessage_Data)
        return kQELError_NoErr;
    OSCARBuddyLookup lookup(QELProxyOSCARPart(context)->im.buddyList, sender);
    QELProxyIMBuddy* buddy = lookup.get();
    if (buddy == nullptr)
        return kQELError_NoErr;
    const QELProxyIMState state = buddy->state;
    if (state != kQELProxyIMState_Established) {
        lookup.Release();
        qelProxyIMLog(context, 2, kOSCARLog_MessageNotAllowed, sender,
                      static_cast<int>(kIMSPMessage_Data), static_cast<int>(state));
        if (state == kQELProxyIMState_None || state == kQELProxyIMState_PeerReset)
            return qelOSCARSendReset(context, sender);
        return kQELError_NoErr;
    }
    if (const QELError err = qelDecodeIMSPSymmetricallyEncryptedMessage(
            context, buddy, invitation->value + 1, invitation->length - 1u, &plain.bytes,
            &plain.length))
        return err;
    opened = true;
    return kQELError_NoErr;
}

// The client sees the text, and the file's size before protection.
void sRestoreInvitation(const OSCARSdkBlock& plain, QELProxyOSCARTlv* invitation,
                        QELProxyOSCARTlv* info, u32 expected)
{
    const u8* trailer = plain.bytes + plain.length - kInvitationTrailer;
    const u32 size = QELEndianToUInt32(0, trailer + 1);
    if (trailer[0] == 0 && size != 0 && size != expected && info != nullptr)
        QELUInt32ToEndian(size, 0, info->value + 4);
    if (invitation->length >= plain.length) {
        std::memset(invitation->value, 0, invitation->length);
        std::memcpy(invitation->value, plain.bytes, plain.length);
    }
}

// The rebuilt proposal: TLV 0x0C's value replaced by one Data message of
// text, a zero byte and `size`, with the FLAP, TLV 5 and TLV 0x0C lengths
// following. One that would not fit goes as the client wrote it.
QELError sProtectInvitation(QELProxyContext* context, QELProxyOSCARCmd* command, const char* peer,
                            const QELProxyOSCARTlv* tlv5, QELProxyOSCARTlv* invitation,
                            QELProxyOSCARTlv* info, u32 size)
{
    u8* bytes = command->bytes->bytes;
    const u32 tlv5At = static_cast<u32>(tlv5->value - bytes);
    const u32 invitationAt = static_cast<u32>(invitation->value - bytes);
    const u32 plainLength = invitation->length + kInvitationTrailer;
    const u32 messageLength = plainLength + static_cast<u32>(kIMSPDataOverhead);
    const long long delta = static_cast<long long>(messageLength) - invitation->length;
    if (!qelOSCARLengthFieldsFit(bytes, {4, tlv5At - 2, invitationAt - 2}, delta)) {
        sNotice(context, kOSCARNotice_SentUnprotected, peer);
        return kQELError_NoErr; // the file data is still protected
    }
    OSCARSdkBlock plain;
    plain.bytes = static_cast<u8*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), plainLength));
    if (plain.bytes == nullptr)
        return kQELError_OutOfMemory;
    plain.length = plainLength;
    std::memcpy(plain.bytes, invitation->value, invitation->length);
    QELUInt32ToEndian(size, 0, plain.bytes + invitation->length + 1);
    OSCARSdkBlock message;
    {
        OSCARBuddyLookup lookup(QELProxyOSCARPart(context)->im.buddyList, peer);
        QELProxyIMBuddy* buddy = lookup.get();
        if (buddy == nullptr)
            return kQELError_NoErr;
        if (const QELError err = qelGenerateIMSPSymmetricallyEncryptedMessage(
                context, buddy, plain.bytes, plain.length, &message.bytes, &message.length))
            return err;
    }
    if (size != 0) {
        // Sent through a proxy server: it relays the protected size. A size
        // that would leave 32 bits stays, and the peer's proxy keeps it.
        const u64 grown = qelGetEncryptedDataSize(size, kFileChunk);
        if (grown <= 0xFFFFFFFFu)
            QELUInt32ToEndian(static_cast<u32>(grown), 0, info->value + 4);
    }
    QELError err = kQELError_NoErr;
    qelOSCARReplaceSpan(context, command, invitationAt, invitation->length, message.bytes,
                        message.length, {4, tlv5At - 2, invitationAt - 2}, err);
    return err;
}

} // namespace

const QELProxyOSCARTlv* qelOSCARRendezvousTlv(const QELProxyOSCARTlv* chain)
{
    for (const QELProxyOSCARTlv* tlv = chain; tlv != nullptr; tlv = tlv->next) {
        if (tlv->type == 5 && tlv->length >= kOSCARRendezvousHeader)
            return tlv;
    }
    return nullptr;
}

QELError sHandleOutgoingFile(QELProxyContext* context, QELProxyOSCARCmd* command,
                             std::string_view peerScreenName, const u8* cookie, u16 requestType)
{
    OSCARNormalizedName peer;
    if (!peerScreenName.empty())
        peer.text = sNormalizeAIMNick(context, peerScreenName.data(),
                                      static_cast<u32>(peerScreenName.size()));
    if (peer.text == nullptr || peer.text[0] == '\0')
        return kQELError_BadParameters;
    const QELProxyOSCARTlv* tlv5 = qelOSCARRendezvousTlv(command->tlvs);
    if (requestType != kOSCARRendezvous_Propose || tlv5 == nullptr)
        return kQELError_NoErr;
    OSCARInnerChain inner;
    const QELError loaded = qelOSCARLoadRendezvousChain(context, command, tlv5, &inner.tlvs);
    if (loaded == kQELError_OutOfMemory)
        return loaded;
    if (loaded != kQELError_NoErr || !qelOSCARRendezvousTlvsSound(inner.tlvs))
        return kQELError_NoErr; // malformed: passed on as it is
    const std::string_view notice = qelOSCARFileTransferNotice();
    OSCARExchangeOutcome outcome;
    if (const QELError err = sDoKeyExchange(context, command, peer.text,
                                            reinterpret_cast<const u8*>(notice.data()),
                                            static_cast<u32>(notice.size()), 0, 0, false, &outcome))
        return err;
    if (outcome.state != kQELProxyIMState_Established || outcome.withheld) {
        sNotice(context, kOSCARNotice_SentUnprotected, peer.text);
        return kQELError_NoErr;
    }
    const bool proxied = qelOSCARFindTlv(inner.tlvs, 0x10) != nullptr;
    u32 address = 0;
    u16 port = 0;
    if (!proxied) {
        if (const QELError err = sFixupODC2PortAndIP(context, cookie, inner.tlvs, &address, &port))
            return err;
    }
    QELProxyOSCARTlv* info = qelOSCARFindTlv(inner.tlvs, 0x2711);
    u32 size = 0;
    if (info != nullptr) {
        if (const QELError err =
                sRecord(context, cookie, peerScreenName, info, address, port, proxied, true))
            return err;
        size = proxied ? QELEndianToUInt32(0, info->value + 4) : 0;
    }
    QELProxyOSCARTlv* invitation = qelOSCARFindTlv(inner.tlvs, 0x0C);
    if (invitation == nullptr)
        return kQELError_NoErr;
    return sProtectInvitation(context, command, peer.text, tlv5, invitation, info, size);
}

QELError sHandlePeerFileProposal(QELProxyContext* context, QELProxyOSCARCmd* command,
                                 const QELProxyOSCARTlv* tlv5, std::string_view senderAsSent,
                                 const char* sender)
{
    OSCARInnerChain inner;
    const QELError loaded = qelOSCARLoadRendezvousChain(context, command, tlv5, &inner.tlvs);
    if (loaded == kQELError_OutOfMemory)
        return loaded;
    if (loaded != kQELError_NoErr || !qelOSCARRendezvousTlvsSound(inner.tlvs))
        return kQELError_NoErr;
    const bool proxied = qelOSCARFindTlv(inner.tlvs, 0x10) != nullptr;
    QELProxyOSCARTlv* info = qelOSCARFindTlv(inner.tlvs, 0x2711);
    QELProxyOSCARTlv* invitation = qelOSCARFindTlv(inner.tlvs, 0x0C);
    // The invitation is opened first, so a malformed one leaves nothing
    // recorded; the list's lock is never held while a chain's is taken.
    OSCARSdkBlock plain;
    bool opened = false;
    if (invitation != nullptr) {
        if (const QELError err = sOpenInvitation(context, sender, invitation, plain, opened))
            return err;
        if (opened && plain.length < kInvitationTrailer)
            return kQELError_NoErr;
    }
    u32 expected = 0;
    if (info != nullptr) {
        const u8* cookie = tlv5->value + 2;
        const bool protectedNow =
            opened || qelOSCARPeerProtected(QELProxyOSCARPart(context)->im.buddyList, sender);
        if (const QELError err =
                sRecord(context, cookie, senderAsSent, info, 0, 0, proxied, protectedNow))
            return err;
        expected = proxied ? QELEndianToUInt32(0, info->value + 4) : 0;
    }
    if (opened)
        sRestoreInvitation(plain, invitation, info, expected);
    return kQELError_NoErr;
}
