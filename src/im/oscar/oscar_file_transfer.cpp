// File-transfer units ("OFT2" headers, file data, "QELOFT2" frames): the
// connection takes its file record by cookie, follows the transfer's state
// from the headers, and between two users of the product carries the file
// data as IMSP Data messages.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/buddy/im_log.h"
#include "im/imsp/imsp.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_peer_session.h"
#include "im/oscar/oscar_service.h"

namespace {

constexpr u32 kCookieOffset = 8;
constexpr u32 kIdentifyBytes = 16;   // magic, length, type, cookie
constexpr u32 kHeaderFields = 64;    // the fields read through "bytes already received"
constexpr u32 kFileNameOffset = 192;
constexpr u32 kFileNameLimit = 255;
constexpr u32 kFrameHeader = 11;     // "QELOFT2" and the length
constexpr u8 kDataKind = 3;
// The service number file-transfer connections give their session notices.
constexpr u16 kOSCARFileTransferNoticeService = 4444;

bool sBegins(const QELByteStream* stream, const char* magic, u32 length)
{
    return stream->length >= length && std::memcmp(stream->bytes, magic, length) == 0;
}

// Step 1: the untaken record with the header's cookie becomes this
// connection's, and from then on only its. A connection that no record
// explains is relayed unchanged by the host.
QELError sTakeFileRecord(QELProxyContext* context, const u8* cookie)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    if (qelOSCARLockChain(&s_mutexOFT2Data) != 0)
        return kQELError_LockFailed;
    QELProxyOFT2Data* record = qelOSCARFindUntaken(oft2DataChain, cookie);
    if (record != nullptr)
        record->taken = 1;
    if (qelOSCARUnlockChain(&s_mutexOFT2Data) != 0) {
        if (record != nullptr)
            record->taken = 0;
        return kQELError_LockFailed;
    }
    if (record == nullptr) {
        oscar->relayRest = 1;
        return kQELError_NoErr;
    }
    oscar->kind = kOSCARKind_FileTransfer;
    oscar->connectionRecord = record;
    oscar->peerProtected = record->startedProtected;
    // The record's own copies: the main connection may already be gone.
    qelOSCARSetOwnName(context, record->ownScreenName, 63);
    if (oscar->keysUsable && (oscar->optionFlags & kOSCAROption_Protection))
        qelOSCARSessionNotice(context, kOSCARFileTransferNoticeService, kOSCARNotice_Begins,
                              oscar->im.ownScreenName, record->peerScreenName, 0);
    if (oscar->im.buddyList == nullptr && record->buddyList != nullptr)
        return qelAttachBuddyList(context, record->buddyList);
    return kQELError_NoErr;
}

// The header's file name, bounded by the unit (it need not end with a NUL);
// the record's when the header has none.
std::string sFileName(const QELByteStream* stream, const QELProxyOFT2Data* record)
{
    if (stream->length <= kFileNameOffset)
        return record->fileName != nullptr ? record->fileName : "";
    const char* name = reinterpret_cast<const char*>(stream->bytes + kFileNameOffset);
    const size_t room = std::min<size_t>(stream->length - kFileNameOffset, kFileNameLimit);
    return std::string(name, strnlen(name, room));
}

// The unit's bytes replaced by `length` bytes (the old block is wiped).
QELError sReplaceUnit(QELProxyContext* context, QELByteStream* stream, const u8* head,
                      u32 headLength, const u8* body, u32 bodyLength)
{
    const size_t total = size_t{headLength} + bodyLength;
    auto* bytes = static_cast<u8*>(
        QELNewSecureData(QELPeekContextMemoryMgr(context->sdkContext), total == 0 ? 1 : total, 0));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    if (headLength != 0)
        std::memcpy(bytes, head, headLength);
    if (bodyLength != 0)
        std::memcpy(bytes + headLength, body, bodyLength);
    QELFreeData(stream->bytes);
    stream->bytes = bytes;
    stream->length = static_cast<u32>(total);
    stream->position = 0;
    return kQELError_NoErr;
}

// Step 4, file data in the data phase: one Data message in a "QELOFT2" frame.
QELError sProtectChunk(QELProxyContext* context, QELByteStream* stream, QELProxyIMBuddy* buddy,
                       QELProxyOFT2Data* record)
{
    u8* message = nullptr;
    u32 length = 0;
    QELError err = qelGenerateIMSPSymmetricallyEncryptedMessage(context, buddy, stream->bytes,
                                                                stream->length, &message, &length);
    if (err == kQELError_NoErr) {
        u8 head[kFrameHeader] = {'Q', 'E', 'L', 'O', 'F', 'T', '2'};
        QELUInt32ToEndian(length, 0, head + 7);
        err = sReplaceUnit(context, stream, head, kFrameHeader, message, length);
    }
    QELFreeData(message); // wiped
    if (err == kQELError_NoErr)
        qelOSCARMarkPeerProtected(context);
    if (err == kQELError_NoErr && record->bytesRemaining == 0)
        record->state = 1;
    return err;
}

// Step 5, a peer's "QELOFT2" frame: its Data message decoded in place. A
// frame without a whole message is an integrity failure, never read past.
QELError sDecodeFrame(QELProxyContext* context, QELByteStream* stream, QELProxyIMBuddy* buddy)
{
    if (stream->length <= kFrameHeader || stream->bytes[kFrameHeader] != kDataKind)
        return kQELError_IMSPIntegrity;
    u8* text = nullptr;
    u32 length = 0;
    QELError err = qelDecodeIMSPSymmetricallyEncryptedMessage(
        context, buddy, stream->bytes + kFrameHeader + 1, stream->length - kFrameHeader - 1, &text,
        &length);
    if (err == kQELError_NoErr) {
        qelOSCARMarkPeerProtected(context);
        err = length == 0 ? 2 // nothing to deliver
                          : sReplaceUnit(context, stream, nullptr, 0, text, length);
    }
    QELFreeData(text); // wiped
    return err;
}

void sClientHeader(QELProxyContext* context, const QELByteStream* stream,
                   const QELProxyOFT2Data* record)
{
    u32 code = 0;
    switch (QELEndianToUInt16(0, stream->bytes + 6)) {
    case 0x0106: code = 2; break;
    case 0x0205: code = 3; break;
    case 0x0207: code = 4; break;
    case 0x0101: code = 5; break;
    case 0x0202: code = 6; break;
    case 0x0204: code = 7; break;
    default: return;
    }
    const std::string file = sFileName(stream, record);
    qelProxyIMLog(context, 8, code, file.c_str(), record->peerScreenName);
}

void sPeerHeader(QELProxyContext* context, const QELByteStream* stream, QELProxyOFT2Data* record)
{
    const u8* b = stream->bytes;
    const u16 type = QELEndianToUInt16(0, b + 6);
    u32 code = 0;
    switch (type) {
    case 0x0202:
    case 0x0207: {
        record->encryption = b[17];
        record->compression = b[19];
        record->fileCount = QELEndianToUInt16(0, b + 20);
        record->filesLeft = QELEndianToUInt16(0, b + 22);
        record->partCount = QELEndianToUInt16(0, b + 24);
        record->partsLeft = QELEndianToUInt16(0, b + 26);
        record->totalSize = QELEndianToUInt32(0, b + 28);
        const u32 size = QELEndianToUInt32(0, b + 32);
        const u32 received = type == 0x0207 ? QELEndianToUInt32(0, b + 60) : 0;
        // A resume past the end leaves nothing to send, not 4 GiB.
        record->bytesRemaining = received < size ? size - received : 0;
        record->state = 2;
        code = 11;
        break;
    }
    case 0x0204: record->state = 1; code = 12; break;
    case 0x0101: code = 10; break;
    case 0x0106: code = 8; break;
    case 0x0205: code = 9; break;
    default: return;
    }
    const std::string file = sFileName(stream, record);
    qelProxyIMLog(context, 8, code, record->peerScreenName, file.c_str());
}

// Steps 4 and 5 with the list's mutex held.
QELError sHandleUnit(QELProxyContext* context, QELProxyOSCARCmd* command, QELProxyIMBuddy* buddy,
                     QELProxyOFT2Data* record)
{
    QELByteStream* stream = command->bytes;
    if (command->direction == kQELProxyDirection_FromClient) {
        // In the data phase the loop hands out file bytes only.
        if (record->state == 2)
            return sProtectChunk(context, stream, buddy, record);
        if (sBegins(stream, "OFT2", 4) && stream->length >= kHeaderFields)
            sClientHeader(context, stream, record);
        return kQELError_NoErr;
    }
    if (sBegins(stream, "QELOFT2", 7))
        return sDecodeFrame(context, stream, buddy);
    if (sBegins(stream, "OFT2", 4) && stream->length >= kHeaderFields)
        sPeerHeader(context, stream, record);
    return kQELError_NoErr;
}

} // namespace

QELError sParseOFT2Packet(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELByteStream* stream = command->bytes;
    if (stream == nullptr)
        return kQELError_NoErr;
    if (oscar->connectionRecord == nullptr) {
        static const u8 kNoCookie[8] = {};
        if (!sBegins(stream, "OFT2", 4) || stream->length < kIdentifyBytes ||
            std::memcmp(stream->bytes + kCookieOffset, kNoCookie, 8) == 0)
            return kQELError_NoErr;
        if (const QELError err = sTakeFileRecord(context, stream->bytes + kCookieOffset))
            return err;
    }
    if (oscar->kind != kOSCARKind_FileTransfer || oscar->connectionRecord == nullptr)
        return kQELError_NoErr;
    auto* record = static_cast<QELProxyOFT2Data*>(oscar->connectionRecord);
    // A protected connection without a peer to check passes nothing.
    if (record->peerScreenName == nullptr)
        return oscar->peerProtected ? kQELError_BadParameters : kQELError_NoErr;
    char* nick = sNormalizeAIMNick(context, record->peerScreenName, 0xFFFFFFFFu);
    if (nick == nullptr)
        return oscar->peerProtected ? kQELError_OutOfMemory : kQELError_NoErr;
    QELProxyIMBuddyList* list = oscar->im.buddyList;
    const bool locked = list != nullptr && nick[0] != '\0';
    QELProxyIMBuddy* buddy = qelGetBuddyFromList(list, nick);
    const bool lost = qelOSCARSessionLost(context, buddy);
    QELError err = kQELError_NoErr;
    if (!lost && qelOSCARSessionProtects(buddy))
        err = sHandleUnit(context, command, buddy, record);
    if (locked)
        QELMutexUnlock(&list->mutex);
    QELFreeData(nick);
    if (lost)
        return qelOSCARStopPeerConnection(context, kOSCARFileTransferNoticeService,
                                          kOSCARLog_FileTransferSessionLost,
                                          record->peerScreenName);
    return err;
}
