// The key exchange of IMSP: making and reading Initiate, Respond and Finish.
#include <cstring>

#include "core/text/byte_order.h"
#include "im/buddy/buddy_list.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/imsp/imsp_crypto.h"

namespace {

// A new message of `size` bytes whose first byte is its kind.
IMSPBlock sNewMessage(QELProxyIMBuddy* buddy, size_t size, IMSPMessageType kind)
{
    IMSPBlock message = qelIMSPNewBlock(buddy, size, false);
    if (message)
        message.get()[0] = kind;
    return message;
}

void sHandOut(IMSPBlock message, u32 size, u8** out, u32* length)
{
    *out = message.release();
    *length = size;
}

// Keeps a key block as the buddy's initiator or responder block.
QELError sKeepKeyBlock(u8*& field, u32& fieldLength, IMSPBlock block, u32 length)
{
    if (const QELError err = qelIMSPReplace(field, std::move(block)))
        return err;
    fieldLength = length;
    return kQELError_NoErr;
}

// Replaces the buddy's peer key database by an approved one.
QELError sKeepPeerKeyDB(QELProxyIMBuddy* buddy, IMSPKeyDB& db)
{
    if (buddy->peerKeyDB != nullptr) {
        if (const QELError err = QELFreeKeyDB(buddy->peerKeyDB))
            return err;
        buddy->peerKeyDB = nullptr;
    }
    buddy->peerKeyDB = db.release();
    return kQELError_NoErr;
}

} // namespace

QELError qelGenerateIMSPInitiate(QELProxyContext* context, QELProxyIMBuddy* buddy, u8** message,
                                 u32* length, u32 armor, u8 versionMajor, u8 versionMinor)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(message, length) ||
        buddy->state != kQELProxyIMState_None)
        return kQELError_BadParameters;
    IMSPBlock block;
    u32 blockLength = 0;
    if (const QELError err = qelIMSPExportOwnKeyBlock(context, buddy, armor, block, blockLength))
        return err;
    if (blockLength > 0xFFFFFFFFu - 3)
        return kQELError_TooLarge;
    IMSPBlock out = sNewMessage(buddy, size_t{blockLength} + 3, kIMSPMessage_Initiate);
    IMSPBlock kept = qelIMSPCopy(buddy, block.get(), blockLength, false);
    if (!out || !kept)
        return kQELError_OutOfMemory;
    out.get()[1] = versionMajor;
    out.get()[2] = versionMinor;
    std::memcpy(out.get() + 3, block.get(), blockLength);
    if (const QELError err = sKeepKeyBlock(buddy->initiatorKeyBlock,
                                           buddy->initiatorKeyBlockLength, std::move(kept),
                                           blockLength))
        return err;
    buddy->initiator = 1;
    buddy->state = kQELProxyIMState_Initiated;
    sHandOut(std::move(out), blockLength + 3, message, length);
    return kQELError_NoErr;
}

QELError qelDecodeInitiate(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                           u32 length, u8* versionMajor, u8* versionMinor)
{
    if (context == nullptr || buddy == nullptr || body == nullptr || length < 3 ||
        buddy->state != kQELProxyIMState_None)
        return kQELError_BadParameters;
    if (versionMajor != nullptr)
        *versionMajor = body[0];
    if (versionMinor != nullptr)
        *versionMinor = body[1];
    IMSPKeyDB db;
    if (const QELError err = qelIMSPImportPeerKey(context, buddy, body + 2, length - 2, db))
        return err;
    IMSPBlock kept = qelIMSPCopy(buddy, body + 2, length - 2, false);
    if (!kept)
        return kQELError_OutOfMemory;
    if (const QELError err = sKeepPeerKeyDB(buddy, db))
        return err;
    return sKeepKeyBlock(buddy->initiatorKeyBlock, buddy->initiatorKeyBlockLength,
                         std::move(kept), length - 2);
}

QELError qelGenerateIMSPRespond(QELProxyContext* context, QELProxyIMBuddy* buddy, u8** message,
                                u32* length, u32 armor)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(message, length) ||
        buddy->state != kQELProxyIMState_None || buddy->peerKeyDB == nullptr)
        return kQELError_BadParameters;
    IMSPBlock nonce;
    if (const QELError err = qelIMSPNewNonce(buddy, nonce))
        return err;
    // The nonce stays in the buddy from here on, until it is cleared.
    const u8* nonceBytes = nonce.get();
    if (const QELError err = qelIMSPReplace(buddy->responderNonce, std::move(nonce)))
        return err;
    IMSPBlock block;
    u32 blockLength = 0;
    if (const QELError err = qelIMSPExportOwnKeyBlock(context, buddy, armor, block, blockLength))
        return err;
    IMSPBlock encrypted;
    u32 encryptedLength = 0;
    if (const QELError err = qelIMSPEncryptToPeer(buddy, nonceBytes, kIMSPNonceSize, armor,
                                                  encrypted, encryptedLength))
        return err;
    const size_t size = 5 + size_t{encryptedLength} + blockLength;
    if (size > 0xFFFFFFFFu)
        return kQELError_TooLarge;
    IMSPBlock out = sNewMessage(buddy, size, kIMSPMessage_Respond);
    IMSPBlock kept = qelIMSPCopy(buddy, block.get(), blockLength, false);
    if (!out || !kept)
        return kQELError_OutOfMemory;
    QELUInt32ToEndian(encryptedLength, 0, out.get() + 1);
    std::memcpy(out.get() + 5, encrypted.get(), encryptedLength);
    std::memcpy(out.get() + 5 + encryptedLength, block.get(), blockLength);
    if (const QELError err = sKeepKeyBlock(buddy->responderKeyBlock,
                                           buddy->responderKeyBlockLength, std::move(kept),
                                           blockLength))
        return err;
    buddy->initiator = 0;
    buddy->state = kQELProxyIMState_Responded;
    sHandOut(std::move(out), static_cast<u32>(size), message, length);
    return kQELError_NoErr;
}

QELError qelDecodeRespond(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                          u32 length)
{
    if (context == nullptr || buddy == nullptr || body == nullptr || length < 4 ||
        buddy->state != kQELProxyIMState_Initiated)
        return kQELError_BadParameters;
    // In 64 bits: a wire length near 2^32 must not wrap past the check.
    const u64 encryptedLength = QELEndianToUInt32(0, body);
    if (encryptedLength + 4 >= length)
        return kQELError_BadParameters;
    const u32 blockOffset = static_cast<u32>(encryptedLength) + 4;
    IMSPBlock nonce;
    u32 nonceLength = 0;
    if (const QELError err = qelIMSPDecryptWithOwnKeys(context, buddy, body + 4,
                                                       static_cast<u32>(encryptedLength),
                                                       kIMSPNonceSize + 1, nonce, nonceLength))
        return err;
    if (nonceLength != kIMSPNonceSize)
        return kQELError_IMSPIntegrity;
    IMSPKeyDB db;
    if (const QELError err = qelIMSPImportPeerKey(context, buddy, body + blockOffset,
                                                  length - blockOffset, db))
        return err;
    IMSPBlock kept = qelIMSPCopy(buddy, body + blockOffset, length - blockOffset, false);
    if (!kept)
        return kQELError_OutOfMemory;
    if (const QELError err = sKeepPeerKeyDB(buddy, db))
        return err;
    if (const QELError err = qelIMSPReplace(buddy->responderNonce, std::move(nonce)))
        return err;
    if (const QELError err = sKeepKeyBlock(buddy->responderKeyBlock,
                                           buddy->responderKeyBlockLength, std::move(kept),
                                           length - blockOffset))
        return err;
    buddy->peerKey = 1;
    return kQELError_NoErr;
}

QELError qelGenerateIMSPFinish(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* first,
                               u32 firstLength, u8** message, u32* length, u32 armor)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(message, length) ||
        (first == nullptr && firstLength != 0) || buddy->state != kQELProxyIMState_Initiated ||
        buddy->peerKeyDB == nullptr)
        return kQELError_BadParameters;
    IMSPBlock nonce;
    if (const QELError err = qelIMSPNewNonce(buddy, nonce))
        return err;
    IMSPBlock plain = qelIMSPNewBlock(buddy, kIMSPNonceSize + size_t{firstLength}, true);
    if (!plain)
        return kQELError_OutOfMemory;
    std::memcpy(plain.get(), nonce.get(), kIMSPNonceSize);
    if (firstLength != 0)
        std::memcpy(plain.get() + kIMSPNonceSize, first, firstLength);
    if (const QELError err = qelIMSPReplace(buddy->initiatorNonce, std::move(nonce)))
        return err;
    IMSPBlock encrypted;
    u32 encryptedLength = 0;
    if (const QELError err = qelIMSPEncryptToPeer(buddy, plain.get(),
                                                  kIMSPNonceSize + size_t{firstLength}, armor,
                                                  encrypted, encryptedLength))
        return err;
    plain.reset();
    if (encryptedLength > 0xFFFFFFFFu - 1 - kIMSPTagSize)
        return kQELError_TooLarge;
    if (const QELError err = qelGenerateIMSPSharedKeys(context, buddy))
        return err;
    u8* tag = nullptr;
    if (const QELError err = qelGenerateIMSPHMAC(context, buddy, encrypted.get(), encryptedLength,
                                                 kIMSPDirection_I2R, &tag))
        return err;
    IMSPBlock tagBlock(tag);
    const u32 size = encryptedLength + 1 + kIMSPTagSize;
    IMSPBlock out = sNewMessage(buddy, size, kIMSPMessage_Finish);
    if (!out)
        return kQELError_OutOfMemory;
    std::memcpy(out.get() + 1, encrypted.get(), encryptedLength);
    std::memcpy(out.get() + 1 + encryptedLength, tag, kIMSPTagSize);
    buddy->state = kQELProxyIMState_Established;
    sHandOut(std::move(out), size, message, length);
    return kQELError_NoErr;
}

QELError qelDecodeIMSPFinish(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                             u32 length, u8** first, u32* firstLength)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(first, firstLength) ||
        buddy->state != kQELProxyIMState_Responded)
        return kQELError_BadParameters;
    if (body == nullptr || length <= kIMSPTagSize)
        return kQELError_IMSPIntegrity;
    const u32 encryptedLength = length - static_cast<u32>(kIMSPTagSize);
    IMSPBlock plain;
    u32 plainLength = 0;
    if (const QELError err = qelIMSPDecryptWithOwnKeys(context, buddy, body, encryptedLength,
                                                       kIMSPNonceSize + kIMSPMaxFirstMessage,
                                                       plain, plainLength))
        return err;
    if (plainLength < kIMSPNonceSize)
        return kQELError_IMSPIntegrity;
    IMSPBlock nonce = qelIMSPCopy(buddy, plain.get(), kIMSPNonceSize, true);
    const u32 messageLength = plainLength - static_cast<u32>(kIMSPNonceSize);
    IMSPBlock message;
    if (messageLength != 0)
        message = qelIMSPCopy(buddy, plain.get() + kIMSPNonceSize, messageLength, true);
    if (!nonce || (messageLength != 0 && !message))
        return kQELError_OutOfMemory;
    plain.reset();
    if (const QELError err = qelIMSPReplace(buddy->initiatorNonce, std::move(nonce)))
        return err;
    if (const QELError err = qelGenerateIMSPSharedKeys(context, buddy))
        return err;
    buddy->peerKey = 1;
    u8* tag = nullptr;
    if (const QELError err = qelGenerateIMSPHMAC(context, buddy, body, encryptedLength,
                                                 kIMSPDirection_I2R, &tag))
        return err;
    IMSPBlock tagBlock(tag);
    // An unauthenticated first message never reaches the caller.
    if (QELCompareSecret(tag, body + encryptedLength, kIMSPTagSize) != 0)
        return kQELError_IMSPIntegrity;
    buddy->state = kQELProxyIMState_Established;
    sHandOut(std::move(message), messageLength, first, firstLength);
    return kQELError_NoErr;
}
