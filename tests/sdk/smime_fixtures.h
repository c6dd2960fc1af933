// Certificates for the S/MIME tests, kept in tests/data/smime (made by its
// make_fixtures.sh): a test CA; Alice (subject "CN=Alice Test,O=Example
// Org,emailAddress=alice@example.com") as RSA issued by the CA, as P-256
// self-signed and as RSA self-signed; Bob (P-256, three SAN addresses);
// an expired certificate of the CA; Alice's RSA pair as PKCS#12 ("secret")
// and her P-256 key as encrypted PKCS#8 ("pass8").
#pragma once

#include <string>
#include <vector>

#include "QELsdk.h"
#include "sdk/helpers.h"
#include "sdk/openpgp_fixtures.h"

namespace sdktest {

Bytes ReadSMIMEFixture(const std::string& name);
Bytes Concat(const std::vector<Bytes>& parts);

// A database of the bytes imported as S/MIME (null and a test failure when
// the import fails).
QELKeyDB* ImportSMIME(QELContext* context, const Bytes& data, bool secret,
                      const char* passphrase = nullptr);
// A database of certificate fixtures, each with its ".key" when secret.
QELKeyDB* ImportCertificates(QELContext* context, const std::vector<std::string>& names, bool secret);

// The n-th primary key of a database, in insertion order (borrowed).
QELKeyDBObj* KeyAt(QELKeyDB* db, u32 index);

}  // namespace sdktest
