// OpenPGP keys and signed texts of the sender tests, committed under
// tests/data/openpgp (made by make_sender_keys.sh), brought into the crypto
// layer by importing their armored text.
#pragma once

#include "QELsdk.h"

#include <string>

namespace qeltest {

// The bytes of tests/data/openpgp/<name>; "" when it cannot be read.
std::string ReadOpenPGPFixture(const std::string& name);
// A database with the keys of an armored block; null on failure.
QELKeyDB* ImportArmored(QELContext* context, const std::string& armored);
// The primary key with this fingerprint (borrowed), or null.
QELKeyDBObj* FindKeyByFingerprint(QELKeyDB* db, const std::string& fingerprint);
// The fingerprint of the first key that has the user ID `userID`, or "".
std::string FingerprintOfUserID(QELKeyDB* db, const std::string& userID);

} // namespace qeltest
