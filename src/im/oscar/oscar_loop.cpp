// The command loop: one call asks the host which side to read and which
// options hold, reads one frame from that side, recognises its framing, lets
// the handlers inspect and rewrite it, and forwards it unless consumed.
#include "im/oscar/oscar_loop.h"

#include <algorithm>
#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/text/byte_order.h"
#include "im/buddy/buddy_list.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_records.h"
#include "im/oscar/oscar_test_seams.h"

namespace {

// Peers choose these lengths: a direct-IM payload holds typed text and
// inline images; a protected file frame holds at most one Data message of
// the largest chunk the loop reads.
constexpr u32 kMaxDirectIMPayload = 8 * 1024 * 1024;
constexpr u32 kMaxFileChunk = 0x20000;
constexpr u32 kMaxProtectedFileFrame = 0x20005 + 25;
constexpr u32 kODC2MinHeader = 32;
constexpr u32 kOFT2MinHeader = 6;
constexpr u32 kUnknownStreamLength = 55;

struct CommandGuard {
    QELProxyOSCARCmd* command = nullptr;
    ~CommandGuard() { sFreeOscarCmd(&command); }
};

QELProxyOFT2Data* sFileRecord(QELProxyOSCARContext* oscar)
{
    return oscar->kind == kOSCARKind_FileTransfer
               ? static_cast<QELProxyOFT2Data*>(oscar->connectionRecord)
               : nullptr;
}

// Step 2: the host names the side and the flags; protection switched on a
// BOS connection rewrites the user's presence, switched off also clears the
// buddy list.
QELError sPoll(QELProxyContext* context, u8& side)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMPoll;
    event.context = context;
    event.data.imPoll.optionFlags = oscar->optionFlags;
    const QELError answer =
        QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    const u32 flags = event.data.imPoll.optionFlags;
    const bool wasOn = (oscar->optionFlags & kOSCAROption_Protection) != 0;
    const bool isOn = (flags & kOSCAROption_Protection) != 0;
    QELError result = answer;
    if (answer == kQELError_NoErr && oscar->kind == kOSCARKind_BOS && isOn != wasOn) {
        oscar->optionFlags = flags;
        if (isOn) {
            if (flags & kOSCAROption_ProfileBanner)
                sSetUserInfo(context, true);
            if (flags & kOSCAROption_StatusText)
                sSetStatus(context, true);
        } else {
            sSetUserInfo(context, false);
            if (flags & kOSCAROption_StatusText)
                sSetStatus(context, false);
            if (oscar->im.buddyList != nullptr)
                result = qelClearBuddyList(oscar->im.buddyList);
        }
    }
    oscar->optionFlags = flags;
    if (result != kQELError_NoErr)
        return result;
    side = event.data.imPoll.side;
    // Only the two sides can be read.
    if (side != kQELProxyDirection_FromClient && side != kQELProxyDirection_FromServer)
        return kQELError_BadParameters;
    return kQELError_NoErr;
}

// Grows the command's bytes to `length` (zero-filled) and reads them from `from`.
QELError sGrowAndRead(QELProxyContext* context, QELProxyOSCARCmd* command, u32 length, u32 from)
{
    QELByteStream* stream = command->bytes;
    if (length > stream->length) {
        void* bytes = stream->bytes;
        if (const QELError err = QELReallocData(&bytes, length))
            return err;
        stream->bytes = static_cast<u8*>(bytes);
    }
    stream->length = length;
    stream->position = std::min(from, length);
    const QELError err = sReadFixedLength(context, stream, command->direction, command->streamKind);
    stream->position = 0;
    return err;
}

// Bytes read beyond a short frame start the next command of that side.
QELError sKeepSurplus(QELProxyContext* context, QELProxyOSCARCmd* command, u32 frameLength)
{
    QELByteStream* stream = command->bytes;
    if (frameLength >= stream->length)
        return kQELError_NoErr;
    const QELError err = qelOSCARPushBack(context, command->direction, stream->bytes + frameLength,
                                          stream->length - frameLength);
    stream->length = frameLength;
    return err;
}

// Rule f: the first bytes are passed on and filtering ends with 2.
QELError sUnknownStream(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    command->streamKind = kOSCARStream_Other;
    const u8 to = command->direction == kQELProxyDirection_FromClient ? kQELProxyDirection_ToServer
                                                                       : kQELProxyDirection_ToClient;
    if (const QELError err = sWriteOscarCmd(context, command, to))
        return err;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMUnknownStream;
    event.context = context;
    QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    return 2;
}

// Step 4: the frame's kind by rules a-g, and the rest of its bytes.
QELError sReadFrame(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    QELProxyOFT2Data* file = sFileRecord(oscar);
    const u8 side = command->direction;
    const bool dataPhase = file != nullptr && side == kQELProxyDirection_FromClient &&
                           file->state == 2 && file->bytesRemaining > 0;
    // In the data phase fewer than 6 file bytes may be all that is left.
    const u32 first = dataPhase ? std::min<u32>(6, file->bytesRemaining) : 6;
    command->bytes = sNewByteStream(context, nullptr, first, 0);
    if (command->bytes == nullptr)
        return kQELError_OutOfMemory;
    if (const QELError err = sReadFixedLength(context, command->bytes, side))
        return err;
    const u8* b = command->bytes->bytes;
    if (dataPhase) { // rule d
        command->streamKind = kOSCARStream_FileTransfer;
        const u32 chunk = file->bytesRemaining > 0x20005 ? kMaxFileChunk : file->bytesRemaining;
        file->bytesRemaining -= chunk;
        return sGrowAndRead(context, command, chunk, first);
    }
    if (b[0] == '*' && oscar->kind != kOSCARKind_DirectIM && oscar->kind != kOSCARKind_FileTransfer) {
        command->streamKind = kOSCARStream_FLAP; // rule a
        if (const QELError err = sLoadFlap(context, command))
            return err;
        const u16 payload = command->flap->payloadLength;
        QELFreeData(command->flap);
        command->flap = nullptr;
        return sGrowAndRead(context, command, kOSCARFlapHeaderSize + payload, 6);
    }
    if (std::memcmp(b, "ODC2", 4) == 0 && oscar->kind != kOSCARKind_FileTransfer) {
        command->streamKind = kOSCARStream_DirectIM; // rule b
        const u16 header = QELEndianToUInt16(0, b + 4);
        if (header < kODC2MinHeader)
            return kQELError_BadParameters;
        if (const QELError err = sGrowAndRead(context, command, header, 6))
            return err;
        const u32 payload = QELEndianToUInt32(0, command->bytes->bytes + 28);
        if (payload > kMaxDirectIMPayload)
            return kQELError_BadParameters;
        return payload == 0 ? kQELError_NoErr
                            : sGrowAndRead(context, command, header + payload, header);
    }
    if (std::memcmp(b, "OFT2", 4) == 0 && (file == nullptr || file->state != 2)) {
        command->streamKind = kOSCARStream_FileTransfer; // rule c
        if (oscar->kind == kOSCARKind_New)
            oscar->kind = kOSCARKind_FileTransfer;
        const u16 header = QELEndianToUInt16(0, b + 4);
        if (oscar->kind != kOSCARKind_FileTransfer || header < kOFT2MinHeader)
            return kQELError_BadParameters;
        return sGrowAndRead(context, command, header, 6);
    }
    if (std::memcmp(b, "QELOFT", 6) == 0 && side == kQELProxyDirection_FromServer) {
        command->streamKind = kOSCARStream_FileTransfer; // rule e
        if (const QELError err = sGrowAndRead(context, command, 11, 6))
            return err;
        const u32 length = QELEndianToUInt32(0, command->bytes->bytes + 7);
        if (length > kMaxProtectedFileFrame)
            return kQELError_BadParameters;
        return length == 0 ? kQELError_NoErr : sGrowAndRead(context, command, 11 + length, 11);
    }
    const u16 length = QELEndianToUInt16(0, b);
    if (length > kUnknownStreamLength)
        return sUnknownStream(context, command); // rule f
    command->streamKind = kOSCARStream_Other; // rule g
    const u32 frame = u32{length} + 2;
    if (frame < 6)
        return sKeepSurplus(context, command, frame);
    return sGrowAndRead(context, command, frame, 6);
}

QELError sDispatch(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    switch (command->streamKind) {
    case kOSCARStream_FLAP: {
        // The header is parsed again over the whole frame.
        command->bytes->position = 0;
        if (const QELError err = sLoadFlap(context, command))
            return err;
        return sParseFLAP(context, command);
    }
    case kOSCARStream_DirectIM: return sParseDirectIMFrame(context, command);
    case kOSCARStream_FileTransfer: return sParseOFT2Packet(context, command);
    default: return kQELError_NoErr;
    }
}

} // namespace

QELError sHandleClientCommand(QELProxyContext* context)
{
    QELError replaced = kQELError_NoErr;
    if (QELimTestHandleClientCommand != nullptr && QELimTestHandleClientCommand(context, &replaced))
        return replaced;
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    CommandGuard guard;
    guard.command = sNewOscarCmd(context);
    if (guard.command == nullptr)
        return kQELError_OutOfMemory;
    // Bytes already pushed back start the next command without a poll: the
    // host would wait for new bytes while those wait here.
    u8 side = 0;
    if (oscar->pushBack[0].length != 0)
        side = kQELProxyDirection_FromClient;
    else if (oscar->pushBack[1].length != 0)
        side = kQELProxyDirection_FromServer;
    else if (const QELError err = sPoll(context, side))
        return err;
    guard.command->direction = side;
    if (const QELError err = sReadFrame(context, guard.command))
        return err;
    const QELError handled = sDispatch(context, guard.command);
    if (handled == 2)
        return kQELError_NoErr; // consumed
    if (handled != kQELError_NoErr)
        return handled;
    const u8 to = side == kQELProxyDirection_FromClient ? kQELProxyDirection_ToServer
                                                         : kQELProxyDirection_ToClient;
    if (const QELError err = sWriteOscarCmd(context, guard.command, to))
        return err;
    return oscar->relayRest ? 2 : kQELError_NoErr;
}
