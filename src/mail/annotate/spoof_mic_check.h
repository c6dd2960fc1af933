// The signature check behind QELMailAlreadySpoofDetected, apart from the
// message, so that tests can give it any bytes and see what the crypto
// layer raised. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

// What the check's event handler saw during one decode.
struct SpoofDetectSigVerifyData {
    u8 seen = 0;                          // a signature event came
    QELEventSignatureData signature{};    // the last one; its pointers are not used afterwards
    u32 sections = 0;                     // analyzed sections
    u32 otherSections = 0;                // of them not a detached signature (skipped)
    u8 inDetachedSignature = 0;           // the current section's detached-signature event came
    u32 goodSignatures = 0;               // verified, inside a detached-signature section
    u32 otherSignatures = 0;              // any other signature event
    u32 eventTypes = 0;                   // bit 1 << type for every event type below 32
};

// Decodes `signature` as detached signatures over `text` with only a copy
// of `key` in the key database. *verified is 1 only when the decode
// succeeded, every section was a detached signature, at least one
// signature came in one and every signature verified. `record` (optional)
// receives what the handler saw.
QELError QELMailVerifySpoofSignatureInt(QELContext* context, const u8* signature, u32 signatureLength,
                                        const u8* text, u32 textLength, QELKeyDBObj* key, u8* verified,
                                        SpoofDetectSigVerifyData* record);
