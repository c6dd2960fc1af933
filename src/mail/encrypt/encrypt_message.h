// Encrypting and signing an outgoing mail tree in place: the driver's
// records and its entry point. The process-message pipeline is its caller.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Given by the caller.
struct QELMailEncryptAndSignOptions {
    u32 encodeFormat;             // 'L' partitioned, 'M' OpenPGP/MIME, 'S' S/MIME
    QELKeySet* keySet;            // encrypt to these keys; none or empty: no encryption
    QELKeyDBObj* signingKey;      // none: no signing
    QELKeyDBObj* smimeSigner;     // S/MIME signer certificate given with the signing key
    u8 deleteDecryptedMarker;     // delete every "X-QEL-Tesserand-Decrypted" header first
    u8 skipIfSecured;             // leave a message whose content is already secured alone
    u8 allow8bit;                 // for the final transfer-encoding pass
    // Extra options of every encode; none: QELONullOption. No event handler
    // is given to the encodes and each works on private copies of the keys,
    // so a protected OpenPGP signing key is unlocked afresh every time: the
    // host puts QELOPassphraseBuffer (or QELOEventHandler answering the
    // passphrase event) here, or uses a key without passphrase. S/MIME keys
    // are decrypted at import and need nothing.
    QELOptionList* options;
    QELOptionList* signingOptions;  // inside the sign-with-key option; none: QELONullOption
};

// Filled by the driver; cleared on entry.
struct QELMailEncryptAndSignResult {
    u8 changed;
    u8 encrypted;  // what was applied, set only when changed
    u8 isSigned;   // the record's "signed" flag ("signed" is a C++ keyword)
    QELError error;
};

// Encrypts when the key set holds keys, signs when a signing key is given,
// in format 'M' or 'S' ('L' content that already holds secured parts is
// secured whole as 'M'; other 'L' content is secured part by part).
// Already secured content is left alone
// with skipIfSecured, unless an unsecured alternative was pruned from it.
// -12000 when the message, options or result is missing, or when there is
// something to do and the message has no top part or the format is
// unknown. A failing encode is returned and nothing falls back to weaker
// protection; the message is then not to be sent.
QELError QELMailEncryptAndSignMessage(QELContext* context, QELMailMessage* message,
                                      const QELMailEncryptAndSignOptions* options,
                                      QELMailEncryptAndSignResult* result);
