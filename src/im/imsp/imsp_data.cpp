// Data messages of an established exchange, the peer's Close, and the size
// of data sent as Data messages.
#include <cstring>

#include "core/log/logging.h"
#include "im/buddy/buddy_list.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/imsp/imsp_crypto.h"

namespace {

struct CFBGuard {
    QELSymmetricCipherContext* cipher = nullptr; // until the CFB context owns it
    QELCFBContext* cfb = nullptr;
    ~CFBGuard()
    {
        if (cfb != nullptr)
            QELFreeCFBContext(cfb);
        else
            QELFreeSymmetricCipherContext(cipher);
    }
};

// A fresh AES-256 CFB-128 context with the direction key's AES half and the IV.
QELError sNewCFB(QELProxyIMBuddy* buddy, const u8* directionKey, const u8* iv, CFBGuard& guard)
{
    if (const QELError err = QELNewSymmetricCipherContext(buddy->sdkContext,
                                                          kQELCipherAlgorithm_AES256,
                                                          &guard.cipher))
        return err;
    if (const QELError err = QELNewCFBContext(guard.cipher, 1, &guard.cfb))
        return err;
    guard.cipher = nullptr;
    return QELInitCFB(guard.cfb, directionKey + kIMSPAESKeyOffset, iv);
}

// The own direction sends, the peer's is checked.
u8 sOwnDirection(const QELProxyIMBuddy* buddy)
{
    return buddy->initiator ? kIMSPDirection_I2R : kIMSPDirection_R2I;
}

u8 sPeerDirection(const QELProxyIMBuddy* buddy)
{
    return buddy->initiator ? kIMSPDirection_R2I : kIMSPDirection_I2R;
}

const u8* sKey(const QELProxyIMBuddy* buddy, u8 direction)
{
    return direction == kIMSPDirection_I2R ? buddy->keyI2R : buddy->keyR2I;
}

// Computes the direction's tag over the bytes and compares its first 8
// bytes with `expected` in constant time: 0, 1638, or the tag's failure.
QELError sCheckTag(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* bytes, u32 length,
                   u8 direction, const u8* expected)
{
    u8* tag = nullptr;
    if (const QELError err = qelGenerateIMSPHMAC(context, buddy, bytes, length, direction, &tag))
        return err;
    IMSPBlock owned(tag);
    return QELCompareSecret(tag, expected, kIMSPTagSize) == 0 ? kQELError_NoErr
                                                               : kQELError_IMSPIntegrity;
}

} // namespace

QELError qelGenerateIMSPSymmetricallyEncryptedMessage(QELProxyContext* context,
                                                      QELProxyIMBuddy* buddy, const u8* data,
                                                      u32 length, u8** message,
                                                      u32* messageLength)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(message, messageLength) ||
        (data == nullptr && length != 0) || buddy->state != kQELProxyIMState_Established)
        return kQELError_BadParameters;
    const u8 direction = sOwnDirection(buddy);
    const u8* key = sKey(buddy, direction);
    if (key == nullptr || length > 0xFFFFFFFFu - kIMSPDataOverhead)
        return kQELError_BadParameters;
    const u32 size = length + static_cast<u32>(kIMSPDataOverhead);
    IMSPBlock out = qelIMSPNewBlock(buddy, size, false);
    if (!out)
        return kQELError_OutOfMemory;
    u8* iv = out.get() + 1;
    u8* ciphertext = iv + kIMSPIVSize;
    out.get()[0] = kIMSPMessage_Data;
    if (const QELError err = QELContextGetRandomBytes(buddy->sdkContext, iv, kIMSPIVSize))
        return err;
    CFBGuard guard;
    if (const QELError err = sNewCFB(buddy, key, iv, guard))
        return err;
    if (length != 0) {
        if (const QELError err = QELCFBEncrypt(guard.cfb, data, length, ciphertext))
            return err;
    }
    u8* tag = nullptr;
    if (const QELError err = qelGenerateIMSPHMAC(context, buddy, iv, kIMSPIVSize + length,
                                                 direction, &tag))
        return err;
    IMSPBlock owned(tag);
    std::memcpy(ciphertext + length, tag, kIMSPTagSize);
    *message = out.release();
    *messageLength = size;
    return kQELError_NoErr;
}

QELError qelDecodeIMSPSymmetricallyEncryptedMessage(QELProxyContext* context,
                                                    QELProxyIMBuddy* buddy, const u8* body,
                                                    u32 length, u8** data, u32* dataLength)
{
    if (context == nullptr || buddy == nullptr || !qelIMSPClearOutputs(data, dataLength) ||
        buddy->state != kQELProxyIMState_Established)
        return kQELError_BadParameters;
    if (body == nullptr || length <= kIMSPTagSize)
        return kQELError_IMSPIntegrity;
    const u8 direction = sPeerDirection(buddy);
    const u32 checked = length - static_cast<u32>(kIMSPTagSize);
    if (const QELError err = sCheckTag(context, buddy, body, checked, direction, body + checked))
        return err;
    if (checked < kIMSPIVSize)
        return kQELError_IMSPIntegrity;
    const u32 plainLength = checked - static_cast<u32>(kIMSPIVSize);
    if (plainLength == 0)
        return kQELError_NoErr;
    IMSPBlock plain = qelIMSPNewBlock(buddy, plainLength, false);
    if (!plain)
        return kQELError_OutOfMemory;
    CFBGuard guard;
    if (const QELError err = sNewCFB(buddy, sKey(buddy, direction), body, guard))
        return err;
    if (const QELError err = QELCFBDecrypt(guard.cfb, body + kIMSPIVSize, plainLength, plain.get()))
        return err;
    *data = plain.release();
    *dataLength = plainLength;
    return kQELError_NoErr;
}

QELError qelDecodeIMSPClose(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                            u32 length)
{
    if (context == nullptr || buddy == nullptr)
        return kQELError_BadParameters;
    if (body == nullptr || length < kIMSPTagSize)
        return kQELError_IMSPIntegrity;
    const QELError checked = sCheckTag(context, buddy, kIMSPCloseLiteral,
                                       sizeof kIMSPCloseLiteral, sPeerDirection(buddy), body);
    // No direction key yet is a failed check too.
    if (checked != kQELError_NoErr)
        return kQELError_IMSPIntegrity;
    return qelClearBuddy(buddy);
}

u64 qelGetEncryptedDataSize(u64 n, u32 chunkSize)
{
    if (chunkSize == 0) {
        _qelProxyLogCritical(nullptr, "IMSP: encrypted size asked with a chunk size of 0");
        return 0;
    }
    const u64 chunks = n / chunkSize + (n % chunkSize != 0 ? 1 : 0);
    return n + kIMSPDataOverhead * chunks;
}
