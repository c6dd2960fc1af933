// Direct-IM frames ("ODC2"): the connection finds its pending proposal by
// the frame's cookie, and the payloads between two users of the product are
// protected as IMSP Data messages.
#include <cstring>

#include "core/log/locks.h"
#include "core/service/event_dispatch.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/imsp/imsp.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_peer_session.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr u32 kCookieOffset = 12;
constexpr u32 kPayloadLengthOffset = 28;

// Step 1: the proposal with this cookie becomes the connection's record.
// One that another connection took is not found again. Without a record the
// connection is not ours to protect: the host relays it unchanged.
QELError sTakeProposal(QELProxyContext* context, const u8* cookie)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (qelOSCARLockChain(&s_mutexODC2Data) != 0)
        return kQELError_LockFailed;
    QELProxyODC2Data* record = qelOSCARFindUntaken(odc2DataChain, cookie);
    QELError err = kQELError_NoErr;
    if (record == nullptr)
        oscar->relayRest = 1;
    else {
        record->taken = 1;
        oscar->kind = kOSCARKind_DirectIM;
        oscar->connectionRecord = record;
        oscar->peerProtected = record->startedProtected;
        qelOSCARSetOwnName(context, record->ownScreenName, 63);
        if (oscar->keysUsable && (oscar->optionFlags & kOSCAROption_Protection))
            qelOSCARSessionNotice(context, kQELProxyService_OSCARDC, kOSCARNotice_Begins,
                                  oscar->im.ownScreenName, record->peerScreenName, 0);
        err = oscar->im.buddyList == nullptr && record->buddyList != nullptr
                  ? qelAttachBuddyList(context, record->buddyList)
                  : kQELError_NoErr;
    }
    if (qelOSCARUnlockChain(&s_mutexODC2Data) != 0 && err == kQELError_NoErr)
        err = kQELError_LockFailed;
    return err;
}

// Step 3: the host may drop the peer's first frame.
QELError sFirstPeerFrame(QELProxyContext* context, const u8* cookie)
{
    auto* record = static_cast<QELProxyODC2Data*>(QELProxyOSCARPart(context)->connectionRecord);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMDirectConnectPacket;
    event.context = context;
    if (qelOSCARLockChain(&s_mutexODC2Data) != 0)
        return kQELError_LockFailed;
    event.data.imDirectConnect.address = record->address;
    event.data.imDirectConnect.port = record->port;
    qelOSCARUnlockChain(&s_mutexODC2Data);
    std::memcpy(event.data.imDirectConnect.cookie, cookie, 8);
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

// Replaces the payload after the header by new bytes.
QELError sReplacePayload(QELProxyContext* context, QELProxyOSCARCmd* command, u32 header,
                         const u8* payload, u32 length)
{
    QELByteStream* stream = command->bytes;
    if (length > 0xFFFFFFFFu - header)
        return kQELError_TooLarge;
    auto* bytes = static_cast<u8*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), size_t{header} + length));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(bytes, stream->bytes, header);
    if (length != 0)
        std::memcpy(bytes + header, payload, length);
    QELUInt32ToEndian(length, 0, bytes + kPayloadLengthOffset);
    QELFreeData(stream->bytes);
    stream->bytes = bytes;
    stream->length = header + length;
    stream->position = 0;
    return kQELError_NoErr;
}

// Step 5, with the list's mutex held.
QELError sProtect(QELProxyContext* context, QELProxyOSCARCmd* command, QELProxyIMBuddy* buddy,
                  const char* peer)
{
    QELByteStream* stream = command->bytes;
    const u32 header = QELEndianToUInt16(0, stream->bytes + 4);
    const u32 payload = stream->length - header;
    u8* out = nullptr;
    u32 outLength = 0;
    QELError err;
    if (command->direction == kQELProxyDirection_FromClient) {
        err = qelGenerateIMSPSymmetricallyEncryptedMessage(context, buddy, stream->bytes + header,
                                                           payload, &out, &outLength);
        if (err == kQELError_NoErr)
            err = sReplacePayload(context, command, header, out, outLength);
        if (err == kQELError_NoErr)
            qelProxyIMLog(context, 8, 13, outLength, peer);
    } else {
        err = qelDecodeIMSPSymmetricallyEncryptedMessage(context, buddy, stream->bytes + header + 1,
                                                         payload - 1, &out, &outLength);
        if (err == kQELError_IMSPIntegrity) {
            qelProxyIMLog(context, 1, 15, peer);
            return kQELError_NoErr; // forwarded as it arrived
        }
        if (err == kQELError_NoErr)
            err = sReplacePayload(context, command, header, out, outLength);
        if (err == kQELError_NoErr)
            qelProxyIMLog(context, 8, 14, outLength, peer);
    }
    QELFreeData(out); // wiped
    if (err == kQELError_NoErr)
        qelOSCARMarkPeerProtected(context);
    return err;
}

} // namespace

QELError sParseDirectIMFrame(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELByteStream* stream = command->bytes;
    const u8* cookie = stream->bytes + kCookieOffset;
    static const u8 kNoCookie[8] = {};
    bool justFound = false;
    if (oscar->connectionRecord == nullptr && std::memcmp(cookie, kNoCookie, 8) != 0) {
        if (const QELError err = sTakeProposal(context, cookie))
            return err;
        justFound = true;
    }
    auto* record = static_cast<QELProxyODC2Data*>(oscar->connectionRecord);
    if (record == nullptr || oscar->kind != kOSCARKind_DirectIM)
        return kQELError_NoErr;
    if (justFound && command->direction == kQELProxyDirection_FromServer) {
        u8 cookieCopy[8];
        std::memcpy(cookieCopy, cookie, 8);
        if (const QELError answer = sFirstPeerFrame(context, cookieCopy))
            return answer; // 2 drops the frame
    }
    // A protected connection without a peer to check passes nothing.
    if (record->peerScreenName == nullptr)
        return oscar->peerProtected ? kQELError_BadParameters : kQELError_NoErr;
    if (qelOSCARLockChain(&s_mutexODC2Data) != 0)
        return kQELError_LockFailed;
    char* nick = sNormalizeAIMNick(context, record->peerScreenName, 0xFFFFFFFFu);
    qelOSCARUnlockChain(&s_mutexODC2Data);
    if (nick == nullptr)
        return kQELError_OutOfMemory;
    QELProxyIMBuddyList* list = oscar->im.buddyList;
    const bool locked = list != nullptr && nick[0] != '\0';
    QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, nick);
    const u32 header = QELEndianToUInt16(0, stream->bytes + 4);
    const u32 payload = QELEndianToUInt32(0, stream->bytes + kPayloadLengthOffset);
    const bool lost = qelOSCARSessionLost(context, buddy);
    QELError err = kQELError_NoErr;
    if (!lost && buddy != nullptr && buddy->peerKey && payload != 0 && stream->length > header)
        err = sProtect(context, command, buddy, record->peerScreenName);
    if (locked)
        QELMutexUnlock(&list->mutex);
    QELFreeData(nick);
    if (lost)
        return qelOSCARStopPeerConnection(context, kQELProxyService_OSCARDC,
                                          kOSCARLog_DirectIMSessionLost, record->peerScreenName);
    return err;
}
