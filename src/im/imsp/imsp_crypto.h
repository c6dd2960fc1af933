// The crypto layer's steps of IMSP: the own key block, a peer's key block
// imported and approved by the host, public-key encryption to the peer,
// decryption with the own keys, and blocks owned until handed over.
#pragma once

#include <memory>

#include "QELproxy.h"
#include "QELsdk.h"

struct QELProxyContext;
struct QELProxyIMBuddy;

struct IMSPFreeData {
    void operator()(void* block) const noexcept { QELFreeData(block); }
};
struct IMSPFreeKeyDB {
    void operator()(QELKeyDB* db) const noexcept { QELFreeKeyDB(db); }
};
// An SDK block or key database owned until released into a buddy or a caller.
using IMSPBlock = std::unique_ptr<u8, IMSPFreeData>;
using IMSPKeyDB = std::unique_ptr<QELKeyDB, IMSPFreeKeyDB>;

// A zero-filled block of the buddy's SDK context: secure or ordinary.
IMSPBlock qelIMSPNewBlock(QELProxyIMBuddy* buddy, size_t size, bool secure);
// A copy of the bytes in such a block (none for an empty range with !secure).
IMSPBlock qelIMSPCopy(QELProxyIMBuddy* buddy, const u8* bytes, size_t size, bool secure);
// 64 random bytes in a secure block.
QELError qelIMSPNewNonce(QELProxyIMBuddy* buddy, IMSPBlock& nonce);

// The own key set exported (OpenPGP, public parts). -12000 without a key set.
QELError qelIMSPExportOwnKeyBlock(QELProxyContext* context, QELProxyIMBuddy* buddy, u32 armor,
                                  IMSPBlock& block, u32& length);
// The peer's key block imported (public parts) and approved by the host for
// the buddy's name (event 0x20E): -11306 for a block without a key, -11987
// (and IM log 48) when the host refuses, a handler's non-zero answer as is.
QELError qelIMSPImportPeerKey(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* block,
                              u32 length, IMSPKeyDB& db);
// The plaintext encrypted to the first key of the buddy's peer database.
QELError qelIMSPEncryptToPeer(QELProxyIMBuddy* buddy, const u8* plain, size_t length, u32 armor,
                              IMSPBlock& out, u32& outLength);
// An OpenPGP message decrypted with the own key database, the host asked for
// the passphrase; at most maxLength bytes of plaintext, returned in a secure
// block (none when empty).
QELError qelIMSPDecryptWithOwnKeys(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* in,
                                   u32 length, u32 maxLength, IMSPBlock& plain, u32& plainLength);

// Sets a caller's message and length outputs to none; false when either is
// missing.
bool qelIMSPClearOutputs(u8** out, u32* length);

// Replaces a block field of the buddy, freeing the old block first.
QELError qelIMSPReplace(u8*& field, IMSPBlock block);
