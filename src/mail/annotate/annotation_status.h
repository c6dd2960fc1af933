// The signature status of a result as the annotation lines and the summary
// see it: unsigned, good or bad, and the first problem of the signing key.
// Internal to the library.
#pragma once

#include "QELtypes.h"

struct QELMailAnnotation;

// The status (mask 0x30) and the problem (mask 7) of the flags.
inline constexpr u32 kQELMailSignatureStatusMask = 0x30;
inline constexpr u32 kQELMailSignatureStatusGood = 0x10;
inline constexpr u32 kQELMailSignatureStatusBad = 0x20;
inline constexpr u32 kQELMailSignatureStatusUnsigned = 0x30;
inline constexpr u32 kQELMailSignatureProblemMask = 7;

// Problems, the first that applies in this order: unknown key, revoked,
// expired, validity not complete, sender's address not on the key.
inline constexpr u32 kQELMailSignatureProblemNone = 0;
inline constexpr u32 kQELMailSignatureProblemRevoked = 1;
inline constexpr u32 kQELMailSignatureProblemExpired = 2;
inline constexpr u32 kQELMailSignatureProblemUnverified = 3;  // also a bad signature from another address
inline constexpr u32 kQELMailSignatureProblemMismatched = 4;  // a good signature from another address
inline constexpr u32 kQELMailSignatureProblemUnknownKey = 5;

// 0 for no result, a result without format, or a format-99 result that is
// encrypted or signed; 0x30 for an unsigned result; for a signed one 0x10
// (verified) or 0x20, plus its problem. Problems belong to signed results
// only: an unsigned result has no key to be unknown.
u32 QELMailGetSignatureStatusFlags(const QELMailAnnotation* annotation);
// A bad signature, or a problem of any kind.
bool QELMailIsSignatureStatusImperfect(u32 flags);
