// Key ID records (36 bytes, zero where unused).
#pragma once

#include <span>

#include "QELsdk.h"

namespace qel::sdk {

// An OpenPGP key ID from its 8 wire bytes and, optionally, a 20-byte
// fingerprint.
QELKeyID OpenPGPKeyID(std::span<const u8, 8> keyID, const u8* fingerprint = nullptr) noexcept;
// The OpenPGP ID of a key or subkey object (key ID and fingerprint).
QELKeyID KeyIDOfObject(const QELKeyDBObj* key) noexcept;

}  // namespace qel::sdk
