// QELImport of S/MIME material and copies of certificates between databases.
#pragma once

#include <vector>

#include "sdk/keys/key_db.h"
#include "sdk/options/option_list.h"

namespace qel::sdk {

// QELImport with input format 12000: a new database with the certificates
// (and, with QELOImportSecretKeys(1), their private keys).
QELError RunX509Import(QELContext* context, QELKeyDB** outNewDB, const std::vector<Option>& options);

// Puts the certificate (with its private key when held) into dest. Caller
// holds both locks.
QELError CopyX509Key(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** copy);

}  // namespace qel::sdk
