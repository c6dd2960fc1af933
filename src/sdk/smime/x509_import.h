// Import of X.509 material: DER or PEM certificates (one or several),
// certificate bundles (CMS certs-only), PKCS#8 private keys (encrypted ones
// opened with the passphrases given) and PKCS#12 bundles.
#pragma once

#include <span>
#include <vector>

#include "sdk/keys/key_db.h"
#include "sdk/options/option_list.h"

namespace qel::sdk {

// Adds the certificates of data to the database. With keepSecret, private
// keys are decrypted now and attached to the certificate they match; keys
// without a certificate are dropped. No certificate: kQELError_CorruptData.
// Caller holds the lock.
QELError ImportX509Data(QELKeyDB* db, std::span<const u8> data, bool keepSecret,
                        const std::vector<const SecretBytes*>& passphrases);

}  // namespace qel::sdk
