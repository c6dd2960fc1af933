// Securing one part of the mail tree in a whole-part format: OpenPGP/MIME
// (RFC 3156), S/MIME, and the entry point of the partitioned format. Each
// replaces the part in its tree by the secured structure and points *part
// at it. Option lists: `options` goes first into every encode and
// `signingOptions` inside the sign-with-key option; a missing one is the
// empty option. The key set, when given, must hold keys: the crypto layer
// refuses to encrypt to an empty set. A failing encode leaves the tree as
// it was before that pass. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;

// Sign only: multipart/signed of the part as it was signed and "QEL.sig".
// Encrypt (and sign inside the OpenPGP data): multipart/encrypted of
// "Version.txt" and "Message.qel"; the old part is freed.
QELError QELMailEncryptAndSignPartQELMIME(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                          QELOptionList* options, QELOptionList* signingOptions,
                                          QELMailPart** part);

// Signs first (multipart/signed with "SMIME.p7s"), then envelopes what is
// there into "Message.p7m". `smimeSigner` is the certificate sent with the
// signature when it is not the signing key's own.
QELError QELMailEncryptAndSignPartSMIME(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                        QELKeyDBObj* smimeSigner, QELOptionList* options,
                                        QELOptionList* signingOptions, QELMailPart** part);

// The partitioned format secures every part by itself: text bodies become
// armored (or clear-signed) text in place, HTML bodies and other parts
// armored ".qel" parts with their old headers saved, and when only signing
// every attachment gets a ".sig" part at the end of the top multipart/mixed.
// The counters (starting at 0 for a message) number the names across the
// walk; *changed is cleared on entry and set when anything was rewritten.
// A winmail.dat is unpacked and its attachments secured in its place;
// corrupt TNEF data fails the call (-11976).
QELError QELMailEncryptAndSignPartPartitioned(QELContext* context, QELKeySet* keySet, QELKeyDBObj* signingKey,
                                              QELOptionList* options, QELOptionList* signingOptions,
                                              u32* attachmentCount, u32* messageCount, u32* htmlCount,
                                              u8* changed, QELMailPart** part);
