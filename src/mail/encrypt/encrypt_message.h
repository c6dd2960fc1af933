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
    QELOptionList* options;       // extra options of every encode; none: QELONullOption
    QELOptionList* signingOptions;  // inside the sign-with-key option; none: QELONullOption
};

// Filled by the driver; cleared on entry.
struct QELMailEncryptAndSignResult {
    u8 changed;
    u8 encrypted;  // what was applied, set only when changed
    u8 isSigned;   // the record's "signed" flag ("signed" is a C++ keyword)
    QELError error;
};

// -12000 when the message, options or result is missing, or when there is
// something to do and the message has no top part.
QELError QELMailEncryptAndSignMessage(QELContext* context, QELMailMessage* message,
                                      const QELMailEncryptAndSignOptions* options,
                                      QELMailEncryptAndSignResult* result);
