// An independent reader for what the layer encodes: a plain rnp FFI loaded
// with fixture keys, used to decrypt, verify and list packets.
#pragma once

#include <string>
#include <vector>

#include "sdk/helpers.h"

namespace sdktest {

struct RnpOpened {
    int result = -1;          // rnp result of the verify operation
    std::string plaintext;
    std::vector<int> signatureStatuses;
    std::string fileName;
};

// Decrypts and/or verifies with the secret keys of the fixtures; the
// passphrase answers any key or symmetric prompt. For a detached signature
// give the signed data.
RnpOpened RnpOpen(const Bytes& message, const std::vector<std::string>& fixtures,
                  const std::string& passphrase = "", const Bytes* signedData = nullptr);

// rnp's JSON listing of the packets.
std::string RnpPackets(const Bytes& message);

}  // namespace sdktest
