// Filling annotation records from the crypto layer's decryption and
// signature events.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailAnnotation;

// From a signature event (type 12): the signature's outcome, the signing
// key's IDs, algorithm and version, the signer's name, and whether a user ID
// of the key carries `senderAddress` exactly (address_match.h); for S/MIME
// (format 'S') the issuer of the signer's certificate. A key that is not in
// the database gives the signer name "Unknown Key".
// -12000 without record or event, for another event type, or while the
// record's security format is unset; -11999 without memory; else the first
// failure of forming the key ID texts. Other failures of the crypto layer
// leave the fields concerned unset.
QELError QELMailSetAnnotationFromSignatureEvent(QELContext* context, QELEvent* event,
                                                const char* senderAddress,
                                                QELMailAnnotation* annotation);

// From a decryption event (type 23): encrypted, the cipher and the first
// recipient key ID. -12000 as above.
QELError QELMailSetAnnotationFromDecryptEvent(QELContext* context, QELEvent* event,
                                              QELMailAnnotation* annotation);
