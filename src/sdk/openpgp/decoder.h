// The state of one QELDecode: its job, request, database, the sections
// raised so far and the outputs. Sections are decoded whole (decrypt, check
// integrity, cap) before any of their bytes or the Decryption event reach
// the caller, so tampered or unprotected data never produces output.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sdk/armor/armor.h"
#include "sdk/options/decode_request.h"
#include "sdk/options/job.h"
#include "sdk/keys/key_db.h"
#include "sdk/openpgp/packet_walk.h"

namespace qel::sdk {

struct Decoder {
    QELJob job;
    DecodeRequest& r;
    QELKeyDB* db = nullptr;
    u32 sectionNumber = 0;
    u32 recognised = 0;            // sections that were not plain text
    QELError firstError = kQELError_NoErr;
    QELError aborted = kQELError_NoErr;  // a handler ended the job with this code
    u64 produced = 0;              // bytes handed out, against the context's cap
    std::vector<u8> topOutput;     // sections without their own output block

    // Passphrase state of the current rnp run.
    std::map<const QELKeyDBObj*, bool> keyExhausted;
    size_t nextSymmetric = 0;
    u32 symmetricAttempts = 0;
    bool symmetricExhausted = false;
    std::vector<std::shared_ptr<const SecretBytes>> addedSymmetric;

    Decoder(QELJob j, DecodeRequest& request, QELKeyDB* keys) : job(std::move(j)), r(request), db(keys) {}
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    u64 RemainingCap() const noexcept;
};

// What the section driver knows of one section before its work starts.
struct Section {
    u64 offset = 0;
    u32 type = kQELSection_Plain;
    std::span<const u8> raw;        // the section's bytes in the input
    ArmorHeaders headers;           // in order (clear-signed: cleartext block first)
    std::string charset;            // the block's "Charset" header
    std::vector<u8> binary;         // decoded armor, or the packets themselves
    bool armorDamaged = false;
    bool truncated = false;         // binary packets cut short
    bool clearSigned = false;
};

// Output event data of a section's bytes.
struct OutputInfo {
    std::string fileName;
    bool hasFileName = false;
    bool forYourEyesOnly = false;
    u32 typeCode = 0;
};

// Raises an event; a non-zero answer ends the job (recorded in aborted).
bool Raise(Decoder& d, u32 type, QELEvent& event);

// BeginLex of the next section; [Error and] EndLex of the current one. Both
// return false when the job ended.
bool BeginSection(Decoder& d, u64 offset);
bool EndSection(Decoder& d, QELError error);

// An S/MIME input: one section (smime_decoder.cpp). Returns false when the
// job ended.
bool DecodeSMIMEInput(Decoder& d);

// Runs one section through its events. Returns false when the job ended.
// skipped is set when the handler answered kQELError_SkipSection at Analyze.
bool RunSection(Decoder& d, Section& section, bool& skipped);
// A plain-text section (pass-through).
bool RunPlainSection(Decoder& d, u64 offset, std::span<const u8> bytes);

// The work of an OpenPGP section after its armor headers (decode_rnp.cpp).
QELError DecodeMessage(Decoder& d, Section& section);
QELError DecodeDetached(Decoder& d, Section& section);

// Hands a section's bytes to the caller (Output event first).
QELError DeliverSectionOutput(Decoder& d, std::span<const u8> bytes, const OutputInfo& info);

// The bytes as the caller wants them: line ends normalised for text. The
// bytes themselves when nothing changes, else a converted copy held in
// `converted` (which the caller wipes).
std::span<const u8> NormaliseText(const Decoder& d, std::span<const u8> bytes, bool isText,
                                  std::vector<u8>& converted);

}  // namespace qel::sdk
