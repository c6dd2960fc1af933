// Matching a sender's address with the addresses of a key: decides whether
// a signature was made by a key that carries the sender, and which user ID
// of the key names the signer best.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <optional>
#include <string>

// Walks the user IDs of the primary key of `key` (for S/MIME the addresses
// of each user ID's certificate) until one matches exactly.
//
// `exact` is set only when a candidate address equals `address` ignoring
// case, or when a hierarchical (Notes-style) name matches it by the Notes
// rules, its domain required when `address` has one. A candidate that shares
// an ending with `address` from an '@' or '.' on, further forward than its
// last '.', becomes the best user ID with `partial` set; it is never exact
// by that alone ("evilalice@example.com" is not "alice@example.com").
// `lastEmail` receives each candidate examined, ending with the exact match
// or the last one looked at. An address with neither '.' nor '/' matches
// nothing.
//
// -12000 without address or key; otherwise 0 (failures of the crypto layer
// end the walk quietly), -11999 without memory. Every output but `exact` is
// optional.
QELError sMatchEmailToKey(const char* address, QELKeyDBObj* key, u8 smime, u8& exact,
                          QELKeyDBObj** bestUserID, u8* partial,
                          std::optional<std::string>* lastEmail);
