// Questions qelhost asks its key database: every primary key in turn, how
// many keys of each kind it holds, and whether an address has a secret key.
#pragma once

#include <functional>
#include <string>

#include "QELsdk.h"

namespace qelhost {

struct KeyCounts {
    u32 openpgp = 0;
    u32 openpgpSecret = 0;
    u32 certificates = 0;
    u32 certificatesWithKey = 0;
};

void ForEachKey(QELKeyDB* db, const std::function<void(QELKeyDBObj*)>& visit);

KeyCounts CountKeys(QELKeyDB* db);

// Whether the database holds a secret key of that kind (an S/MIME
// certificate with its private key, or an OpenPGP secret key) for `address`
// (compared without regard to case).
bool HasSecretKeyFor(QELKeyDB* db, const std::string& address, bool smime);

// The OpenPGP primary key whose fingerprint (40 upper-case hex digits) is
// `fingerprint`, or null; `hasSecret` tells whether its secret parts are
// there.
QELKeyDBObj* FindOpenPGPKey(QELKeyDB* db, const std::string& fingerprint, bool& hasSecret);

} // namespace qelhost
