// S/MIME decodes: CMS enveloped and auth-enveloped data, signed data with
// and without content, and certificate bundles, in DER, BER or PEM. The
// decode raises the same events, in the same order, as an OpenPGP section.
// Only certificates of the decode's database count: for recipients and
// signers alike, matched by issuer and serial and/or subject key identifier.
#pragma once

#include <optional>
#include <span>

#include "QELsdk.h"

namespace qel::sdk {

// What the running decode lends an S/MIME section.
class SMIMEDecodeJob {
public:
    virtual ~SMIMEDecodeJob() = default;
    // Raises an event of the job; the answer is the handler's (0 without one).
    virtual QELError Raise(u32 type, QELEvent& event) = 0;
    // The signed data of a detached signature: the handler's QELODetachedSig
    // from the event just raised, else the call's own; nothing without one.
    virtual std::optional<std::span<const u8>> SignedData() = 0;
    // Raises Output and hands over the section's content. Returns the
    // section's error; ended is set when the handler's answer ended the job
    // (the error is then that answer).
    virtual QELError Output(std::span<const u8> content, bool& ended) = 0;
};

struct SMIMEDecodeSettings {
    QELKeyDB* db = nullptr;  // none: no certificate matches
    u32 criterion = 3;       // bit 1 issuer and serial, bit 2 subject key identifier
    bool sendEventIfKeyFound = false;
    bool requireEncryption = false;  // signed data alone fails with kQELError_NotEncrypted
    u64 maxOutput = u64{256} << 20;  // cap on the input and on the content
};

struct SMIMESectionResult {
    QELError error = kQELError_NoErr;  // the section's failure
    bool endedByHandler = false;       // error is a handler's answer that ends the job
    bool skipped = false;              // the handler skipped the section at Analyze
    bool unknownSigner = false;        // signed, but by no certificate of the database
};

// One section, from Analyze up to (not including) the Error event that a
// failed section gets. The caller raises BeginLex, Error and EndLex.
SMIMESectionResult DecodeSMIMESection(std::span<const u8> input, const SMIMEDecodeSettings& settings,
                                      SMIMEDecodeJob& job);

}  // namespace qel::sdk
