// Decrypting and verifying a whole mail tree in place: the run's records
// and its entry point. The process-message pipeline calls it for every
// message it processes with a decryption key database.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

typedef QELError (*QELMailDecryptEventProcPtr)(QELContext* context, QELEvent* event, void* userValue);

// Filled by the caller, read by the run (which may set skipSpoofDetection).
struct QELMailDecryptAndVerifyOptions {
    QELKeyDB* keyDB;                   // keys for decryption and verification
    QELOptionList* options;            // extra options in front of every decode's own; none: QELONullOption
    u8 stripDecryptedMarker;           // delete every "X-QEL-Tesserand-Decrypted" message header first
    u8 addDecryptedMarker;             // add "X-QEL-Tesserand-Decrypted: TRUE" when the message changed
    u8 skipSpoofDetection;             // decrypted content is not scrubbed for forged annotations
    u8 allow8bit;                      // recorded in the journal only
    QELKeyDBObj* spoofKey;             // verifies (and signs) the message-integrity header
    QELMailDecryptEventProcPtr eventProc;  // sees every crypto-layer event first
    void* userValue;                   // handed to eventProc
    char* senderAddress;               // used instead of the message's own From address
};

// Filled by the run; every field is zeroed at its start.
struct QELMailDecryptAndVerifyResult {
    u8 changed;
    u8 encrypted;
    u8 isSigned;  // the record's "signed" flag ("signed" is a C++ keyword)
    QELError error;
    QELError deferredError;
    u8 sawCrypto;
};

// Decrypts and verifies the message in place. message, options and result
// are required (-12000). When `recipientKeySet` is given it receives the key
// set of the keys the message was encrypted to, or none; the caller owns it.
QELError QELMailDecryptAndVerifyMessage(QELContext* context, QELMailMessage* message,
                                        QELMailDecryptAndVerifyOptions* options, QELKeySet** recipientKeySet,
                                        QELMailDecryptAndVerifyResult* result);
