// The one key database every connection shares: each key file of [keys] is
// imported into a database of its own (the crypto layer makes one per
// input) and its keys are copied into the shared one.
#pragma once

#include <string>
#include <vector>

#include "qelhost/host_config.h"
#include "qelhost/key_queries.h"
#include "qelhost/secure_buffer.h"
#include "qelhost/sdk_handles.h"

namespace qelhost {

// Loads every key file into `db`; each failure is one message naming the
// policy file's line and the key file.
void LoadKeyFiles(QELContext* sdk, QELKeyDB* db, const HostConfig& config,
                  const SecureBuffer* passphrase, std::vector<std::string>& errors);

} // namespace qelhost
