// Fixed values of IMSP that every installation must share byte for byte:
// the direction labels of the key derivation, the Close literal, the version
// this side sends, and the sizes of the message parts.
#pragma once

#include <cstddef>

#include "QELtypes.h"

// Used only in the key derivation: 8 ASCII bytes each, no NUL.
inline constexpr u8 kIMSPLabelI2R[8] = {'I', 'M', 'S', 'P', '-', 'I', '2', 'R'};
inline constexpr u8 kIMSPLabelR2I[8] = {'I', 'M', 'S', 'P', '-', 'R', '2', 'I'};
// The text whose tag a Close carries: 9 ASCII bytes, no NUL.
inline constexpr u8 kIMSPCloseLiteral[9] = {'I', 'M', 'S', 'P', 'C', 'L', 'O', 'S', 'E'};

// The protocol version this side sends in an Initiate.
inline constexpr u8 kIMSPVersionMajor = 1;
inline constexpr u8 kIMSPVersionMinor = 2;

inline constexpr size_t kIMSPNonceSize = 64;
inline constexpr size_t kIMSPDirectionKeySize = 64; // HMAC key, then AES key
inline constexpr size_t kIMSPMacKeySize = 32;
inline constexpr size_t kIMSPAESKeyOffset = 32;
inline constexpr size_t kIMSPTagSize = 8;           // sent: the first 8 bytes of the MAC
inline constexpr size_t kIMSPMacSize = 32;          // HMAC-SHA-256
inline constexpr size_t kIMSPIVSize = 16;
// Kind byte, IV and tag around a Data message's ciphertext.
inline constexpr size_t kIMSPDataOverhead = 1 + kIMSPIVSize + kIMSPTagSize;
// The largest first message a Finish carries (one FLAP's payload).
inline constexpr size_t kIMSPMaxFirstMessage = 0xFFFF;
