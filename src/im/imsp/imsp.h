// IMSP, the protocol by which the proxies of two users protect their chats:
// the six message kinds, the per-peer key exchange (Initiate, Respond,
// Finish), the derivation of the two direction keys, the truncated tags and
// the symmetric protection of data.
//
// Every operation works on one buddy of the calling connection's list and
// runs while the caller holds that list's mutex; none takes a lock. The
// context is the connection's proxy context (its IM part follows the core
// header). Out-messages are blocks of the buddy's SDK context manager and
// belong to the caller (QELFreeData); received bodies are passed without the
// kind byte. Integrity failures give the positive code 1638
// (kQELError_IMSPIntegrity), so callers test results for non-zero.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"

struct QELProxyContext;
struct QELProxyIMBuddy;

// The first byte of every IMSP message.
using IMSPMessageType = u8;
enum : u8 {
    kIMSPMessage_Initiate = 0, // major, minor, initiator key block
    kIMSPMessage_Respond = 1,  // u32 L, L bytes nonce encrypted to the initiator, responder key block
    kIMSPMessage_Finish = 2,   // initiator nonce and first message encrypted to the responder, tag
    kIMSPMessage_Data = 3,     // IV, ciphertext, tag
    kIMSPMessage_Close = 4,    // tag over the Close literal (only received)
    kIMSPMessage_Reset = 5     // nothing more
};

// Direction of a tag.
enum : u8 {
    kIMSPDirection_R2I = 0,
    kIMSPDirection_I2R = 1
};

// State 0 and an own key set (else -12000). Message 0, major, minor, own key
// block; sets the initiator flag, keeps the block, state 1.
QELError qelGenerateIMSPInitiate(QELProxyContext* context, QELProxyIMBuddy* buddy, u8** message,
                                 u32* length, u32 armor, u8 versionMajor, u8 versionMinor);
// State 0 and a body of at least 3 bytes (else -12000). Hands out the version
// bytes (either pointer may be null), imports the key block and asks the host
// to approve its first key (event 0x20E); keeps the database and the block
// only when approved. A database without a key: -11306; refused: -11987 and
// IM log 48; a handler's non-zero answer as it is. The state stays.
QELError qelDecodeInitiate(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                           u32 length, u8* versionMajor, u8* versionMinor);
// State 0, a peer key database and an own key set (else -12000). Makes the
// responder nonce and sends it encrypted to the peer's first key with the own
// key block; clears the initiator flag, keeps the block, state 2.
QELError qelGenerateIMSPRespond(QELProxyContext* context, QELProxyIMBuddy* buddy, u8** message,
                                u32* length, u32 armor);
// State 1 and L + 4 < length (else -12000). Decrypts the responder nonce
// (exactly 64 bytes, else 1638), imports and approves the peer's key block
// as qelDecodeInitiate does; on approval keeps nonce, database and block and
// sets the peer-key flag. The state stays.
QELError qelDecodeRespond(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                          u32 length);
// State 1 and a peer key database (else -12000). Makes the initiator nonce,
// encrypts it and the first message to the peer's first key, derives the
// direction keys and tags the encryption (I2R). Message length: encryption + 9.
// State 3.
QELError qelGenerateIMSPFinish(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* first,
                               u32 firstLength, u8** message, u32* length, u32 armor);
// State 2 (else -12000); a body of more than 8 bytes (else 1638). Decrypts the
// initiator nonce and first message (at least 64 bytes, else 1638), derives
// the direction keys, sets the peer-key flag and checks the I2R tag: a match
// gives state 3 and the first message (a secure block, none when empty); a
// mismatch 1638, state 2 and no first message.
QELError qelDecodeIMSPFinish(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                             u32 length, u8** first, u32* firstLength);
// State 3 (else -12000). Message 3, a fresh random IV, the data encrypted
// with the own direction's AES key (CFB-128), the own direction's tag over IV
// and ciphertext: length + 25 bytes.
QELError qelGenerateIMSPSymmetricallyEncryptedMessage(QELProxyContext* context,
                                                      QELProxyIMBuddy* buddy, const u8* data,
                                                      u32 length, u8** message,
                                                      u32* messageLength);
// State 3 (else -12000). Checks the peer direction's tag (a body of 8 bytes
// or less: 1638 without a tag), then decrypts (a checked body under 24 bytes:
// 1638). The data is none for an empty text.
QELError qelDecodeIMSPSymmetricallyEncryptedMessage(QELProxyContext* context,
                                                    QELProxyIMBuddy* buddy, const u8* body,
                                                    u32 length, u8** data, u32* dataLength);
// The peer's Close: the peer direction's tag over the Close literal compared
// with the first 8 body bytes. Equal clears the buddy (its result returned);
// a different tag, no direction key yet or a body under 8 bytes: 1638.
QELError qelDecodeIMSPClose(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* body,
                            u32 length);

// The 32-byte HMAC-SHA-256 of (the direction's counter as 8 big-endian bytes,
// then the data) keyed with bytes 0-31 of the direction key; a new block in
// *tag. The direction's counter then goes up by 1. -12000 without that key.
QELError qelGenerateIMSPHMAC(QELProxyContext* context, QELProxyIMBuddy* buddy, const u8* data,
                             u32 length, u8 direction, u8** tag);
// D = SHA-512(initiator nonce, responder nonce, initiator key block,
// responder key block); I2R key = HMAC-SHA-512(D, I2R label), R2I key =
// HMAC-SHA-512(D, R2I label). -11999 and no key when an input is missing.
QELError qelGenerateIMSPSharedKeys(QELProxyContext* context, QELProxyIMBuddy* buddy);

// Bytes of n bytes sent as Data messages of at most chunkSize plaintext
// bytes: n + 25 x ceil(n / chunkSize); 0 for n = 0. Chunk size 0 gives 0 and
// a critical log entry.
u64 qelGetEncryptedDataSize(u64 n, u32 chunkSize);
