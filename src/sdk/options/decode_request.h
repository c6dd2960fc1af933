// What one QELDecode call asks for, read from its options.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "sdk/options/option_list.h"

namespace qel::sdk {

struct DecodeRequest {
    std::span<const u8> input;
    const Option* output = nullptr;         // the job's top-level output
    QELEventHandlerProcPtr handler = nullptr;
    void* userValue = nullptr;
    QELKeyDB* db = nullptr;                  // none: an empty database
    bool passThrough = false;
    bool sendKeyEvents = false;
    bool text = false;                       // QELODataIsASCII
    u32 lineEnd = 0;
    bool requireEncryption = false;
    std::span<const u8> signedData;          // top-level QELODetachedSig
    bool haveSignedData = false;
    std::vector<std::shared_ptr<const SecretBytes>> passphrases;
    u32 format = 1;           // QELOInputFormat: 1 OpenPGP, 12000 S/MIME
    u32 smimeCriterion = 3;   // QELOSMIMEMatchCriterion
};

QELError ReadDecodeRequest(const std::vector<Option>& options, DecodeRequest& request);

}  // namespace qel::sdk
