// The process-message pipeline: the one road through the mail library. A
// whole message goes in as bytes; out come the bytes to send on, after
// decryption, encryption, annotation, footers and re-encoding in one pass,
// with every log line, crypto-layer event and the final annotation summary
// reported through one callback. A message that needs nothing comes back
// as the caller's own bytes, by reference. The caller's bytes are never
// written: every step that rewrites bytes writes into a buffer of its own.
// Internal to the library (the mail proxies reach it through the mail
// layer's hand-off); nothing here is exported.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "core/buffers/iovec.h"

struct QELMailAnnotationSummary;  // opaque here; the summary step defines it
struct QELMailEvent;

typedef QELError (*QELMailEventProcPtr)(QELMailEvent* event, void* userValue);

// What the pipeline does, filled by the caller. Ownership:
// - owned (released by QELMailClearProcessMessageOptions): decryptKeyDB,
//   encodeOptions, decodeOptions, encryptKeySet, the key database of each
//   of signingKey, smimeSigner and micKey (one reference each), textFooter
//   and htmlFooter (standard allocator);
// - borrowed: userValue, senderAddress, extraEncodeOptions,
//   extraDecodeOptions.
// A caller that only lends the owned fields (the mail layer's hand-off
// does) releases the record with free() alone and never calls the clear
// function. Option lists must be persistent lists (QELBuildOptionList):
// the pipeline reads them and never consumes them.
struct QELMailProcessMessageOptions {
    QELMailEventProcPtr eventProc;   // required: receives every event of the run
    void* userValue;                 // handed back to eventProc
    u32 annotationLevel;             // verbosity of the annotation step
    QELKeyDB* decryptKeyDB;          // none: no decrypt step
    char* senderAddress;             // sender override for the decrypt step
    QELOptionList* extraEncodeOptions;
    QELOptionList* encodeOptions;
    QELOptionList* extraDecodeOptions;
    QELOptionList* decodeOptions;
    u32 encodeFormat;                // 'L' partitioned, 'M' OpenPGP/MIME, 'S' S/MIME
    QELKeySet* encryptKeySet;        // recipients' keys
    QELKeyDBObj* signingKey;         // none: no signing
    QELKeyDBObj* smimeSigner;        // S/MIME signing certificate
    QELKeyDBObj* micKey;             // verifies the message-integrity header
    u32 addFooter;                   // non-zero: append the footers
    char* textFooter;
    u32 textFooterLength;
    char* htmlFooter;
    u32 htmlFooterLength;
    u8 wantRecipientKeys;            // the result receives the recipients' key set
    u8 skipSpoofDetection;           // the decrypt step does not scrub forged annotations
    u8 setFromToSigner;              // after signing, From agrees with the signing key
};

// What a run did; made by the pipeline, freed with
// QELMailFreeProcessMessageResult (also after a failure).
// `unparseable` means that nothing at all was done to the message: it failed
// to parse, the output holds nothing of it and the call returned the parse
// error. Such a message has been neither decrypted nor encrypted nor signed,
// so a caller that asked for encryption or signing must not send it on as
// received.
struct QELMailProcessMessageResult {
    u8 unparseable;
    u8 changed;                  // the output is a rewritten message
    QELKeySet* recipientKeySet;  // the caller's once filled (wantRecipientKeys)
    u8 decryptChanged;
    u8 encryptChanged;
    u8 footerAdded;
    u8 sawCrypto;                // the decrypt step met encrypted or signed content
};

enum : u32 {
    kQELMailEvent_Log = 1,       // callback answer ignored
    kQELMailEvent_SDKEvent = 2,  // answer goes back to the crypto layer's decoder
    kQELMailEvent_Summary = 3    // a non-zero answer fails the call with it
};

enum : u32 {
    kQELMailLogSeverity_Ordinary = 1,
    kQELMailLogSeverity_Critical = 2
};

// The record handed to eventProc, lent for the call.
struct QELMailEvent {
    u32 kind;
    QELContext* context;  // the crypto layer's context of the run
    union {
        struct {
            char* text;    // formatted, NUL-terminated
            u32 length;    // without the terminator
            u32 severity;  // 2 critical, 1 ordinary
            QELError error;
        } log;
        struct {
            QELEvent* event;  // the crypto layer's event, lent
        } sdkEvent;
        struct {
            QELMailAnnotationSummary* summary;  // none when no decryption ran
        } summary;
    } data;
};

// Processes one message. context, data, output and options (with its
// eventProc) are required, and result when wantRecipientKeys is set: else
// -12000 before anything is allocated or raised. *result is set to none
// first and then to the run's record. The output is appended to `output`
// last: an unchanged message as one segment that refers to `data` (which
// must then outlive the output), a rewritten one as one owned copy. On a
// failure the output holds nothing of this call, except that a failing
// answer to the summary event leaves the appended output in place.
QELError QELMailProcessMessage(QELContext* context, const u8* data, u32 length, QELIOVec* output,
                               QELMailProcessMessageOptions* options, QELMailProcessMessageResult** result);

// The same run into a fresh vector whose bytes are handed over as one
// buffer to release with free() (QELMailFree); *outBuffer and *outLength
// are set to none and 0 first. context, data, options, outBuffer and
// outLength are required (-12000); -11999 when the vector cannot be made.
QELError QELMailProcessMessageBuffer(QELContext* context, const u8* data, u32 length, u8** outBuffer,
                                     u32* outLength, QELMailProcessMessageOptions* options,
                                     QELMailProcessMessageResult** result);

// A zeroed record; -12000 without `out`, -11999 without memory.
QELError QELMailNewProcessMessageOptions(QELMailProcessMessageOptions** out);
// Releases the owned fields and sets each to none (the footer lengths to 0),
// so clearing twice, or clearing and then freeing, releases nothing twice.
// Null is ignored.
void QELMailClearProcessMessageOptions(QELMailProcessMessageOptions* options);
// Clears, then frees the record; null is ignored.
void QELMailFreeProcessMessageOptions(QELMailProcessMessageOptions* options);
// Frees the record; its recipient key set stays the caller's. Null ignored.
void QELMailFreeProcessMessageResult(QELMailProcessMessageResult* result);
// Releases a buffer the mail library handed out from the standard allocator.
void QELMailFree(void* data);
