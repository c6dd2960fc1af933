// What one QELEncode call asks for, read from its options.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sdk/options/option_list.h"

namespace qel::sdk {

constexpr u32 kFormatOpenPGP = 1;
constexpr u32 kFormatSMIME = 12000;

struct EncodeRequest {
    std::span<const u8> input;
    const Option* output = nullptr;
    QELEventHandlerProcPtr handler = nullptr;
    void* userValue = nullptr;
    u32 format = kFormatOpenPGP;
    std::vector<QELKeyDBObj*> recipients;  // primary keys, each once
    QELKeyDBObj* signer = nullptr;          // as named (key or subkey)
    std::vector<std::shared_ptr<const SecretBytes>> signerPassphrases;  // sub-list, then top level
    std::shared_ptr<const SecretBytes> conventional;
    bool detached = false;
    bool clearSign = false;
    bool armor = false;
    bool compress = false;
    u32 cipher = kQELCipherAlgorithm_AES256;
    u32 lineEnd = 0;
    std::string charset;
    std::string fileName;
    std::vector<QELKeyDB*> databases;  // every database the job uses
};

// Reads and checks the options. Caller keeps the options alive.
QELError ReadEncodeRequest(const std::vector<Option>& options, EncodeRequest& request);

}  // namespace qel::sdk
