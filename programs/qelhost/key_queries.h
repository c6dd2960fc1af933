// Questions qelhost asks its key database: every primary key in turn, how
// many keys of each kind it holds, which key an address signs with and which
// keys mail to an address is encrypted to.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
// The first such key, or null.
QELKeyDBObj* FindSecretKeyFor(QELKeyDB* db, const std::string& address, bool smime);

// Every key of that kind for `address` that can encrypt and is not revoked,
// expired or disabled, in the database's order.
std::vector<QELKeyDBObj*> FindEncryptionKeysFor(QELKeyDB* db, const std::string& address,
                                                bool smime);

// The OpenPGP primary key whose fingerprint (40 upper-case hex digits) is
// `fingerprint`, or null; `hasSecret` tells whether its secret parts are
// there.
QELKeyDBObj* FindOpenPGPKey(QELKeyDB* db, const std::string& fingerprint, bool& hasSecret);

} // namespace qelhost
