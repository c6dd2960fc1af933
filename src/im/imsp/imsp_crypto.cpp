// Key blocks, peer keys, encryption and decryption for IMSP.
#include "im/imsp/imsp_crypto.h"

#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"
#include "im/buddy/im_log.h"
#include "im/buddy/key_text.h"
#include "im/buddy/passphrase_handler.h"
#include "im/imsp/imsp_constants.h"

namespace {

QELMemoryMgr* sManager(QELProxyIMBuddy* buddy)
{
    return QELPeekContextMemoryMgr(buddy->sdkContext);
}

// Event 0x20E: the host says whether this key may speak for the buddy.
QELError sApprove(QELProxyContext* context, QELProxyIMBuddy* buddy, QELKeyDBObj* key)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMPeerKey;
    event.context = context;
    event.data.imPeerKey.ownScreenName = QELProxyIMPart(context)->ownScreenName;
    event.data.imPeerKey.peerScreenName = buddy->name;
    event.data.imPeerKey.key = key;
    event.data.imPeerKey.verdict = 0;
    if (const QELError answer =
            QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event))
        return answer;
    if (event.data.imPeerKey.verdict == 1)
        return kQELError_NoErr;
    char keyID[128];
    qelKeyIDText(key, keyID);
    qelProxyIMLog(context, 1, kQELProxyIMLog_PeerKeyRefused, buddy->name, keyID);
    return kQELError_UserAbort;
}

} // namespace

IMSPBlock qelIMSPNewBlock(QELProxyIMBuddy* buddy, size_t size, bool secure)
{
    void* block = secure ? QELNewSecureData(sManager(buddy), size, 0) : QELNewData(sManager(buddy), size);
    return IMSPBlock(static_cast<u8*>(block));
}

IMSPBlock qelIMSPCopy(QELProxyIMBuddy* buddy, const u8* bytes, size_t size, bool secure)
{
    IMSPBlock block = qelIMSPNewBlock(buddy, size == 0 ? 1 : size, secure);
    if (block && size != 0)
        std::memcpy(block.get(), bytes, size);
    return block;
}

QELError qelIMSPNewNonce(QELProxyIMBuddy* buddy, IMSPBlock& nonce)
{
    nonce = qelIMSPNewBlock(buddy, kIMSPNonceSize, true);
    if (!nonce)
        return kQELError_OutOfMemory;
    const QELError err = QELContextGetRandomBytes(buddy->sdkContext, nonce.get(), kIMSPNonceSize);
    if (err != kQELError_NoErr)
        nonce.reset();
    return err;
}

QELError qelIMSPExportOwnKeyBlock(QELProxyContext* context, QELProxyIMBuddy* buddy, u32 armor,
                                  IMSPBlock& block, u32& length)
{
    QELKeySet* own = QELProxyIMPart(context)->ownKeySet;
    if (own == nullptr)
        return kQELError_BadParameters;
    void* out = nullptr;
    length = 0;
    const QELError err = QELExport(buddy->sdkContext, QELOExportKeySet(own), QELOExportFormat(1),
                                   QELOArmorOutput(armor),
                                   QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                                   QELOLastOption);
    block.reset(static_cast<u8*>(out));
    if (err == kQELError_NoErr && !block)
        return kQELError_OutOfMemory;
    return err;
}

QELError qelIMSPImportPeerKey(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* block,
                              u32 length, IMSPKeyDB& db)
{
    QELKeyDB* imported = nullptr;
    const QELError err = QELImport(buddy->sdkContext, &imported, QELOInputBuffer(block, length),
                                   QELOInputFormat(1), QELOLastOption);
    db.reset(imported);
    if (err != kQELError_NoErr)
        return err;
    QELKeyDBObj* key = qelFirstKeyOfKeyDB(db.get());
    const QELError verdict = key == nullptr ? kQELError_KeyUnusable : sApprove(context, buddy, key);
    if (verdict != kQELError_NoErr)
        db.reset();
    return verdict;
}

QELError qelIMSPEncryptToPeer(QELProxyIMBuddy* buddy, const u8* plain, size_t length, u32 armor,
                              IMSPBlock& out, u32& outLength)
{
    QELKeyDBObj* key = qelFirstKeyOfKeyDB(buddy->peerKeyDB);
    if (key == nullptr)
        return kQELError_BadParameters;
    if (length > 0xFFFFFFFFu)
        return kQELError_BadParameters;
    void* encrypted = nullptr;
    outLength = 0;
    const QELError err = QELEncode(buddy->sdkContext,
                                   QELOInputBuffer(plain, static_cast<u32>(length)),
                                   QELOEncryptToKeyDBObj(key), QELOArmorOutput(armor),
                                   QELOOutputFormat(1),
                                   QELOAllocatedOutputBuffer(&encrypted, 0xFFFFFFFFu, &outLength),
                                   QELOLastOption);
    out.reset(static_cast<u8*>(encrypted));
    if (err == kQELError_NoErr && !out)
        return kQELError_OutOfMemory;
    return err;
}

QELError qelIMSPDecryptWithOwnKeys(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* in,
                                   u32 length, u32 maxLength, IMSPBlock& plain, u32& plainLength)
{
    void* decrypted = nullptr;
    u32 decryptedLength = 0;
    plainLength = 0;
    const QELError err = QELDecode(
        buddy->sdkContext, QELOInputBuffer(in, length), QELOInputFormat(1),
        QELOKeyDBRef(QELProxyIMPart(context)->ownKeyDB), QELOEventHandler(sEventHandler, context),
        QELOAllocatedOutputBuffer(&decrypted, maxLength, &decryptedLength), QELOLastOption);
    // The layer hands out ordinary memory: move the secret into a secure
    // block at once (the ordinary one is wiped when freed).
    IMSPBlock ordinary(static_cast<u8*>(decrypted));
    if (err != kQELError_NoErr)
        return err;
    if (decryptedLength == 0) {
        plain.reset();
        return kQELError_NoErr;
    }
    plain = qelIMSPCopy(buddy, ordinary.get(), decryptedLength, true);
    if (!plain)
        return kQELError_OutOfMemory;
    plainLength = decryptedLength;
    return kQELError_NoErr;
}

bool qelIMSPClearOutputs(u8** out, u32* length)
{
    if (out == nullptr || length == nullptr)
        return false;
    *out = nullptr;
    *length = 0;
    return true;
}

QELError qelIMSPReplace(u8*& field, IMSPBlock block)
{
    if (const QELError err = QELFreeData(field))
        return err;
    field = block.release();
    return kQELError_NoErr;
}
