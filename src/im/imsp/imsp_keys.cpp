// The direction keys of an exchange and the truncated tags made with them.
#include <cstring>

#include "core/text/byte_order.h"
#include "im/buddy/buddy_list.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"
#include "im/imsp/imsp_crypto.h"

namespace {

struct HashGuard {
    QELHashContext* hash = nullptr;
    ~HashGuard() { QELFreeHashContext(hash); }
};
struct HMACGuard {
    QELHMACContext* hmac = nullptr;
    ~HMACGuard() { QELFreeHMACContext(hmac); }
};

// D = SHA-512 over the nonces and key blocks, into a secure block.
QELError sDerivationSecret(QELProxyIMBuddy* buddy, IMSPBlock& secret)
{
    HashGuard guard;
    if (const QELError err = QELNewHashContext(buddy->sdkContext, kQELHashAlgorithm_SHA512,
                                               &guard.hash))
        return err;
    const struct {
        const u8* bytes;
        size_t length;
    } parts[] = {{buddy->initiatorNonce, kIMSPNonceSize},
                 {buddy->responderNonce, kIMSPNonceSize},
                 {buddy->initiatorKeyBlock, buddy->initiatorKeyBlockLength},
                 {buddy->responderKeyBlock, buddy->responderKeyBlockLength}};
    for (const auto& part : parts) {
        if (const QELError err = QELContinueHash(guard.hash, part.bytes, part.length))
            return err;
    }
    secret = qelIMSPNewBlock(buddy, 64, true);
    if (!secret)
        return kQELError_OutOfMemory;
    return QELFinalizeHash(guard.hash, secret.get());
}

QELError sDirectionKey(QELProxyIMBuddy* buddy, QELHMACContext* hmac, const u8 (&label)[8],
                       IMSPBlock& key)
{
    key = qelIMSPNewBlock(buddy, kIMSPDirectionKeySize, true);
    if (!key)
        return kQELError_OutOfMemory;
    if (const QELError err = QELContinueHMAC(hmac, label, sizeof label))
        return err;
    return QELFinalizeHMAC(hmac, key.get());
}

} // namespace

QELError qelGenerateIMSPSharedKeys(QELProxyContext* context, QELProxyIMBuddy* buddy)
{
    if (context == nullptr || buddy == nullptr)
        return kQELError_BadParameters;
    if (buddy->initiatorNonce == nullptr || buddy->responderNonce == nullptr ||
        buddy->initiatorKeyBlock == nullptr || buddy->responderKeyBlock == nullptr)
        return kQELError_OutOfMemory;
    IMSPBlock secret;
    if (const QELError err = sDerivationSecret(buddy, secret))
        return err;
    HMACGuard guard;
    if (const QELError err = QELNewHMACContext(buddy->sdkContext, kQELHashAlgorithm_SHA512,
                                               secret.get(), 64, &guard.hmac))
        return err;
    IMSPBlock keyI2R;
    IMSPBlock keyR2I;
    if (const QELError err = sDirectionKey(buddy, guard.hmac, kIMSPLabelI2R, keyI2R))
        return err;
    if (const QELError err = QELResetHMAC(guard.hmac))
        return err;
    if (const QELError err = sDirectionKey(buddy, guard.hmac, kIMSPLabelR2I, keyR2I))
        return err;
    // Tag contexts keyed with earlier keys must not outlive them.
    QELFreeHMACContext(buddy->hmacI2R);
    buddy->hmacI2R = nullptr;
    QELFreeHMACContext(buddy->hmacR2I);
    buddy->hmacR2I = nullptr;
    if (const QELError err = qelIMSPReplace(buddy->keyI2R, std::move(keyI2R)))
        return err;
    return qelIMSPReplace(buddy->keyR2I, std::move(keyR2I));
}

QELError qelGenerateIMSPHMAC(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* data,
                             u32 length, u8 direction, u8** tag)
{
    if (tag != nullptr)
        *tag = nullptr;
    if (context == nullptr || buddy == nullptr || tag == nullptr || (data == nullptr && length != 0))
        return kQELError_BadParameters;
    const bool i2r = direction == kIMSPDirection_I2R;
    const u8* key = i2r ? buddy->keyI2R : buddy->keyR2I;
    QELHMACContext*& hmac = i2r ? buddy->hmacI2R : buddy->hmacR2I;
    u64& counter = i2r ? buddy->counterI2R : buddy->counterR2I;
    if (key == nullptr)
        return kQELError_BadParameters;
    const QELError made = hmac == nullptr ? QELNewHMACContext(buddy->sdkContext,
                                                              kQELHashAlgorithm_SHA256, key,
                                                              kIMSPMacKeySize, &hmac)
                                          : QELResetHMAC(hmac);
    if (made != kQELError_NoErr)
        return made;
    u8 counterBytes[8];
    QELUInt64ToEndian(counter, 0, counterBytes);
    IMSPBlock out = qelIMSPNewBlock(buddy, kIMSPMacSize, false);
    if (!out)
        return kQELError_OutOfMemory;
    QELError err = QELContinueHMAC(hmac, counterBytes, sizeof counterBytes);
    if (err == kQELError_NoErr && length != 0)
        err = QELContinueHMAC(hmac, data, length);
    if (err == kQELError_NoErr)
        err = QELFinalizeHMAC(hmac, out.get());
    if (err != kQELError_NoErr)
        return err;
    // Both sides count every tag they compute, sent or checked.
    ++counter;
    *tag = out.release();
    return kQELError_NoErr;
}
